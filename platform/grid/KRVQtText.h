// The engine's text (Windows-1252 bytes) as a QString for the screens, made
// straight in the string's own memory: one allocation, none when a string
// is reused for many values.
#pragma once

#include <QString>

#include <string_view>

#include "platform/KRVCodePage.h"

// Fills `out` (text.size() characters) from `text`.
inline void KRVAnsiToQChars(std::string_view text, QChar* out) {
  // ASCII is itself in both; only the upper half asks the code page.
  for (const char c : text)
    *out++ = static_cast<unsigned char>(c) < 0x80 ? QChar(static_cast<char16_t>(c)) : QChar(KRVAnsiCharToWide(c));
}

inline void KRVAnsiToQString(std::string_view text, QString& into) {
  if (text.empty()) {
    into.clear();  // a null string, as an empty value always gave
    return;
  }
  into.resize(static_cast<qsizetype>(text.size()));
  KRVAnsiToQChars(text, into.data());
}

// A new string is made at its size at once (growing an empty one by resize
// takes Qt's slower way).
inline QString KRVAnsiToQString(std::string_view text) {
  if (text.empty()) return QString();
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  KRVAnsiToQChars(text, result.data());
  return result;
}
