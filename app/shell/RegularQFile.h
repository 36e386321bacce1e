// A file the program reads through QFile, opened as KRVOpenRegularFile
// opens it: only a regular file, and without waiting on a named pipe or a
// device at the name.
#pragma once

#include <QFile>
#include <QString>

#include "platform/KRVRegularFile.h"

// Opens `fileName` to read into `file`, which then owns the handle. The
// answer is KRVOpenRegularFile's: NotRegular when something else is at the
// name; `file` not open, with Error, when the file could not be opened.
TKRVRegularFile OpenRegularFileToRead(const QString& fileName, QFile& file);
