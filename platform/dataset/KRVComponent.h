// Components: named objects with an owner. An owner frees the components it
// owns when it goes (children first, in reverse order of creation); a
// component freed on its own leaves its owner's list. FindComponent looks a
// child up by name, ignoring ASCII case. Not thread-safe.
#pragma once

#include <string>
#include <vector>

class TKRVComponent {
 public:
  explicit TKRVComponent(TKRVComponent* owner = nullptr);
  virtual ~TKRVComponent();
  TKRVComponent(const TKRVComponent&) = delete;
  TKRVComponent& operator=(const TKRVComponent&) = delete;

  TKRVComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TKRVComponent* Component(int index) const { return FComponents.at(static_cast<size_t>(index)); }
  TKRVComponent* FindComponent(std::string_view name) const;

 private:
  TKRVComponent* FOwner;
  std::string FName;
  std::vector<TKRVComponent*> FComponents;
};

// Field, parameter and component names compare ignoring ASCII case.
bool KRVSameName(std::string_view a, std::string_view b);
