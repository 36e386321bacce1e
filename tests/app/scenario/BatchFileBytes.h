// The batch-file scenarios' reading and writing of a whole file, so each
// scenario compares and prepares batch files the same way.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace batchbytes {

// The line that ends each page of a batch file.
inline const QByteArray kFormFeedLine("\x0c\r\n");

// The file's bytes; "<no file>" where it cannot be read, so a missing file
// never compares equal to an empty one.
inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// Makes the file hold exactly `bytes`.
inline void PutFileBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace batchbytes
