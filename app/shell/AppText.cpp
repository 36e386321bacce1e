#include "app/shell/AppText.h"

#include <string_view>

#include "platform/KRVCodePage.h"
#include "platform/grid/KRVQtText.h"

QString AnsiToQString(const std::string& text) { return KRVAnsiToQString(text); }

void AnsiToQString(const std::string& text, QString& into) { KRVAnsiToQString(text, into); }

std::string QStringToAnsi(const QString& text) {
  return KRVWideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<size_t>(text.size())));
}
