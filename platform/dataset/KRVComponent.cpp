#include "platform/dataset/KRVComponent.h"

#include <algorithm>

#include "platform/KRVNameIndex.h"

TKRVComponent::TKRVComponent(TKRVComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TKRVComponent::~TKRVComponent() {
  while (!FComponents.empty()) {
    TKRVComponent* child = FComponents.back();
    FComponents.pop_back();
    child->FOwner = nullptr;
    delete child;
  }
  if (FOwner) std::erase(FOwner->FComponents, this);
}

TKRVComponent* TKRVComponent::FindComponent(std::string_view name) const {
  for (TKRVComponent* c : FComponents)
    if (!name.empty() && KRVSameName(c->Name(), name)) return c;
  return nullptr;
}

bool KRVSameName(std::string_view a, std::string_view b) { return TKRVNameIndex::Same(a, b); }
