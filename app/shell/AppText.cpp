#include "app/shell/AppText.h"

#include "platform/KRVCodePage.h"

QString AnsiToQString(const std::string& text) { return QString::fromStdU16String(KRVAnsiToWide(text)); }

void AnsiToQString(const std::string& text, QString& into) {
  into.resize(static_cast<qsizetype>(text.size()));
  QChar* out = into.data();
  for (const char c : text) *out++ = QChar(KRVAnsiCharToWide(c));
}

std::string QStringToAnsi(const QString& text) { return KRVWideToAnsi(text.toStdU16String()); }
