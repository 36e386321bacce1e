// Texts between the screens (QString) and the database engine, whose
// strings hold Windows-1252 bytes. Characters outside that code page come
// out as the engine's own replacement.
#pragma once

#include <QString>

#include <string>

QString AnsiToQString(const std::string& text);
// The same into `into`, reusing its memory: for loops over many values.
void AnsiToQString(const std::string& text, QString& into);
std::string QStringToAnsi(const QString& text);
