// The free-space check before a database file is copied (the database
// component's CopyDatabase, the repair copy): the file system that is to
// hold the copy must have at least the source file's size free for this
// process, or nothing is created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Free bytes this process may use on the file system of `path`'s folder
// (statvfs: available blocks times fragment size); -1 when it cannot be
// told (no such folder).
int64_t KRVFreeBytesFor(const std::string& path);

// Raises EKRVException 20303 "There is not enough free space on drive to
// perform required operation with the database file." when `freeBytes`
// (destFileName) is below the size of `sourceFileName`. A size or free
// space that cannot be told lets the copy go on: its own first step then
// fails with the real reason.
void KRVCheckFreeSpaceForCopy(const std::string& sourceFileName, const std::string& destFileName,
                              const std::function<int64_t(const std::string& path)>& freeBytes = KRVFreeBytesFor);
