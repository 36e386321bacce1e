// How a repair puts its copy in place of the database file. The repair
// copies every table into "<file>.tmp" (the database component's
// CopyDatabaseTo); only a copy that was written completely, reached the
// disk and passed its check replaces the original, in one atomic rename,
// so that at every moment the file name holds either the old file or the
// whole new one. Any failure leaves the original file where it was, removes
// the copy and says what happened in the error text.
#pragma once

#include <functional>
#include <string>

// The file operations a repair needs, replaceable by tests. Each answers
// false with a readable reason in `error` when it fails.
struct TKRVRepairFileOps {
  // Makes the file's written bytes durable (fsync).
  std::function<bool(const std::string& path, std::string& error)> SyncFile;
  // Puts `from` in place of `to` in one step (rename(2), replacing `to`),
  // then makes the directory entry durable.
  std::function<bool(const std::string& from, const std::string& to, std::string& error)> Replace;
  // Removes a file; a missing file is no failure.
  std::function<void(const std::string& path)> Remove;
  // Copies `from` to `to` (replacing it) and makes the copy durable.
  std::function<bool(const std::string& from, const std::string& to, std::string& error)> Keep;
};

// The operations on the local file system.
TKRVRepairFileOps KRVSystemRepairFileOps();

// The name of the repair copy of `fileName`: `fileName` + ".tmp".
std::string KRVRepairCopyName(const std::string& fileName);

// Repairs `fileName` through a copy:
//   1. `copyTo` (copy name, error text) writes the copy and answers whether
//      it succeeded; when it raises, the copy is removed and the error
//      passes on; when it answers false, the copy is removed and the text
//      it gave (or "Unknown error") is the result.
//   2. The copy is made durable and `checkCopy` (copy name, error text), when
//      given, checks it; a failure of either removes the copy.
//   3. The copy replaces the file; a failure removes the copy.
// Answers true when the file was replaced (`errorText` then holds what the
// copy reported, such as tables it could not copy whole, or nothing);
// otherwise false with `errorText` saying why, and the original file
// untouched.
// A copy that reports problems (tables or records it could not copy) still
// replaces the file, but only after the file as it was has been kept as
// "<file>.bak" (the error text then says so): what the copy lost stays
// there. When it cannot be kept, the file is not replaced.
bool KRVRepairWithCopy(const std::string& fileName,
                       const std::function<bool(const std::string& copyName, std::string& errorText)>& copyTo,
                       const std::function<bool(const std::string& copyName, std::string& errorText)>& checkCopy,
                       const TKRVRepairFileOps& ops, std::string& errorText);
