#include "app/shell/AppText.h"

#include <string_view>

#include "platform/KRVCodePage.h"

// Both run for every box of every claim read or written: each goes straight
// between the two forms, with no intermediate string.
QString AnsiToQString(const std::string& text) {
  if (text.empty()) return QString();
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  char16_t* to = reinterpret_cast<char16_t*>(out.data());
  for (char c : text) *to++ = KRVAnsiCharToWide(c);
  return out;
}

std::string QStringToAnsi(const QString& text) {
  return KRVWideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<size_t>(text.size())));
}
