#include "engine/client/KRVRepairFile.h"

#include "engine/disk/KRVRollbackJournal.h"
#include "platform/KRVRegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

// `path` opened with `flags` without waiting: a folder as asked (O_DIRECTORY),
// anything else only when it is a regular file.
int OpenWithoutWaiting(const std::string& path, int flags, std::string& error) {
  if ((flags & O_DIRECTORY) != 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) error = SystemError("Cannot open", path, errno);
    return fd;
  }
  const TKRVRegularFile file = KRVOpenRegularFile(path, flags);
  if (file.NotRegular) error = KRVNotRegularFileText(path, "it cannot be repaired.");
  else if (file.Handle < 0) error = SystemError("Cannot open", path, file.Error);
  return file.Handle;
}

bool SyncPath(const std::string& path, int flags, std::string& error) {
  const int fd = OpenWithoutWaiting(path, flags, error);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  if (!ok) error = SystemError("Cannot write to disk", path, errno);
  ::close(fd);
  return ok;
}

// Copies `from` to a new `to` readable by its owner alone (an old `to` is
// removed first; a link there is removed, never written through).
bool CopyPrivate(const std::string& from, const std::string& to, std::string& error) {
  const int in = OpenWithoutWaiting(from, O_RDONLY, error);
  if (in < 0) return false;
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    error = SystemError("Cannot replace", to, errno);
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error = SystemError("Cannot create", to, errno);
    ::close(in);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = SystemError("Cannot read", from, errno);
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = SystemError("Cannot write", to, w < 0 ? errno : EIO);
        ok = false;
      } else {
        done += w;
      }
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    error = SystemError("Cannot write", to, errno);
    ok = false;
  }
  if (!ok) ::unlink(to.c_str());
  return ok;
}

std::string DirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace

TKRVRepairFileOps KRVSystemRepairFileOps() {
  TKRVRepairFileOps ops;
  ops.SyncFile = [](const std::string& path, std::string& error) { return SyncPath(path, O_RDONLY, error); };
  ops.Replace = [](const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      error = SystemError("Cannot rename to", to, errno);
      return false;
    }
    std::string ignored;  // the rename has happened; a directory that cannot be synced changes nothing of that
    SyncPath(DirectoryOf(to), O_RDONLY | O_DIRECTORY, ignored);
    return true;
  };
  ops.Remove = [](const std::string& path) { std::remove(path.c_str()); };
  ops.Keep = [](const std::string& from, const std::string& to, std::string& error) {
    if (!CopyPrivate(from, to, error)) return false;
    return SyncPath(to, O_RDONLY | O_NOFOLLOW, error);
  };
  return ops;
}

std::string KRVRepairCopyName(const std::string& fileName) { return fileName + ".tmp"; }

bool KRVRepairWithCopy(const std::string& fileName,
                       const std::function<bool(const std::string& copyName, std::string& errorText)>& copyTo,
                       const std::function<bool(const std::string& copyName, std::string& errorText)>& checkCopy,
                       const TKRVRepairFileOps& ops, std::string& errorText) {
  errorText.clear();
  const std::string copyName = KRVRepairCopyName(fileName);
  // The copy's rollback journal goes with it, whatever the outcome.
  const std::string copyJournal = TKRVRollbackJournal::JournalFileName(copyName);
  bool copied = false;
  try {
    copied = copyTo(copyName, errorText);
  } catch (...) {
    ops.Remove(copyName);
    ops.Remove(copyJournal);
    throw;
  }
  auto fail = [&](const std::string& text) {
    errorText = text;
    ops.Remove(copyName);
    ops.Remove(copyJournal);
    return false;
  };
  if (!copied) return fail(errorText.empty() ? "Unknown error" : errorText);
  const std::string kept = "; the database file '" + fileName + "' was left as it was";
  std::string error;
  if (!ops.SyncFile(copyName, error)) return fail("The repaired copy was not saved: " + error + kept);
  if (checkCopy && !checkCopy(copyName, error)) return fail("The repaired copy failed its check: " + error + kept);
  if (!errorText.empty() && ops.Keep) {
    const std::string backup = fileName + ".bak";
    if (!ops.Keep(fileName, backup, error))
      return fail("The database file could not be kept before a repair that did not copy everything: " + error + kept);
    if (errorText.size() < 2 || errorText.compare(errorText.size() - 2, 2, "\r\n") != 0) errorText += "\r\n";
    errorText += "The database file as it was before the repair is kept as '" + backup + "'.\r\n";
  }
  if (!ops.Replace(copyName, fileName, error)) {
    return fail("The repaired copy could not replace the database file: " + error + kept);
  }
  ops.Remove(copyJournal);
  return true;  // errorText keeps what the copy reported (tables it could not copy whole)
}
