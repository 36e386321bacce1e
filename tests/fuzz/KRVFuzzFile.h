// A database file made of a fuzz input: one scratch file per process,
// rewritten for every input, and a page manager that is closed on every
// path. Lock waits are cut to a few milliseconds: nothing else holds the
// file, so a wait can only mean a fault.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "engine/disk/KRVDiskPageManager.h"

namespace krvfuzz {

inline const std::string& ScratchFile() {
  static const std::string name = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(dir) + "/krvfuzzXXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) Fail("setup", "cannot make a scratch file");
    close(fd);
    TKRVDiskPageManager::DatabaseLockTries = 2;
    TKRVDiskPageManager::DatabaseLockSleepMs = 1;
    return pattern;
  }();
  return name;
}

// The scratch file holding exactly `bytes`; its name.
inline const std::string& WriteScratchFile(std::string_view bytes) {
  const std::string& name = ScratchFile();
  int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) Fail("setup", "cannot write the scratch file");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("setup", "cannot write the scratch file");
    done += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

// Closes the manager's file when it goes, also after a failed open.
struct TCloseGuard {
  TKRVDiskPageManager& Manager;
  ~TCloseGuard() {
    try {
      Manager.CloseDatabase();
    } catch (...) {
    }
  }
};

}  // namespace krvfuzz
