#include "platform/dataset/KRVDBError.h"

#include "platform/dataset/KRVComponent.h"

std::string KRVDbFormat(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (pattern[i + 1] == 's' && arg != args.end()) {
        out += *arg++;
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

namespace {

std::string Named(std::string_view message, const TKRVComponent* component) {
  if (component && !component->Name().empty()) return component->Name() + ": " + std::string(message);
  return std::string(message);
}

}  // namespace

void KRVDatabaseError(std::string_view message, const TKRVComponent* component) {
  throw EDatabaseError(Named(message, component));
}

void KRVRecordNotFoundError(const TKRVComponent* component) {
  throw ERecordNotFound(Named(krvdb::kBookmarkNotFound, component));
}

void KRVDatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                         const TKRVComponent* component) {
  KRVDatabaseError(KRVDbFormat(pattern, args), component);
}

void KRVFieldValueErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                           const TKRVComponent* component) {
  throw EFieldValueError(Named(KRVDbFormat(pattern, args), component));
}

std::string KRVValueExcerpt(std::string_view text) {
  if (text.size() <= kValueExcerptLength) return std::string(text);
  return std::string(text.substr(0, kValueExcerptLength)) + "...";
}

void KRVAbort() { throw EAbort(); }
