/*
 * Finds list rows by upper-cased text in the stored encoding, either in memory through Matches or
 * in SQL through Condition and SetParam, which belong together.
 */
#include "app/reference/ListFind.h"

#include "app/shell/AppText.h"
#include "platform/KRVCodePage.h"
#include "platform/dataset/KRVParams.h"

namespace {

constexpr char kEscape = '!';

// A character the code page lacks does not survive the round trip.
bool IsStorable(const QString& text) { return AnsiToQString(QStringToAnsi(text)) == text; }

}  // namespace

TListFind::TListFind(const QString& text, TKind kind)
    : FActive(!text.isEmpty()), FStorable(IsStorable(text)), FKind(kind) {
  if (FStorable) FFolded = KRVAnsiUpperCase(QStringToAnsi(text));
}

bool TListFind::Matches(std::string_view stored) const {
  if (!FActive) return true;
  if (!FStorable) return false;
  // The engine reads a text up to a zero byte.
  stored = stored.substr(0, stored.find('\0'));
  const std::string folded = KRVAnsiUpperCase(stored);
  return FKind == TKind::Equals ? folded == FFolded : folded.find(FFolded) != std::string::npos;
}

std::string TListFind::Condition(const std::string& field, const std::string& param) const {
  // No condition means no parameter either, so a caller must not bind one for an empty find.
  if (!FActive) return {};
  if (FKind == TKind::Equals) return "UPPER(" + field + ") = :" + param;
  return "UPPER(" + field + ") LIKE :" + param + " ESCAPE '" + kEscape + "'";
}

std::string TListFind::ParamValue() const {
  if (!FStorable) return {};
  if (FKind == TKind::Equals) return FFolded;
  std::string pattern = "%";
  for (char c : FFolded) {
    // Escapes wildcards so they match literally: a_5% becomes %A!_5!%%.
    if (c == kEscape || c == '%' || c == '_') pattern += kEscape;
    pattern += c;
  }
  return pattern + "%";
}

void TListFind::SetParam(TKRVParam& param) const {
  // A comparison with NULL holds for no row, agreeing with Matches; an empty string could match
  // empty fields.
  if (FStorable) param.SetAsString(ParamValue());
  else param.Clear(ftString);
}
