#include "app/shell/AppText.h"

#include "platform/KRVCodePage.h"
#include "platform/grid/KRVQtText.h"

QString AnsiToQString(const std::string& text) { return KRVAnsiToQString(text); }

void AnsiToQString(const std::string& text, QString& into) { KRVAnsiToQString(text, into); }

std::string QStringToAnsi(const QString& text) { return KRVWideToAnsi(text.toStdU16String()); }
