#pragma once
// A small file system of its own (tmpfs) in a scratch folder, mounted for a
// test's life, to meet a full disk for real. Mounted() is false where this
// process may not mount (not root, no mount namespace): the test then skips.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "KRVTestUtil.h"

namespace krvtest {

class TSmallDisk : public TScratchDir {
 public:
  // `size` in the tmpfs option's words ("2m", "8m").
  explicit TSmallDisk(const std::string& size) : Root(Dir() + "/disk") {
    std::filesystem::create_directory(Root);
    const std::string options = "size=" + size + ",mode=0755";
    FMounted = ::mount("tmpfs", Root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~TSmallDisk() {
    if (FMounted) ::umount2(Root.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  // Fills the disk with a file of its own but for `pages` pages of 4 KB;
  // false where the file could not be made or cut. The write is the system
  // call itself, so a test's injected write faults do not stop the filling.
  bool LeaveFree(uint64_t pages) {
    Free();
    const int handle = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (handle < 0) return false;
    const std::string block(4096, 'F');
    off_t size = 0;
    while (::syscall(SYS_write, handle, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
      size += static_cast<off_t>(block.size());
    const bool cut = ::ftruncate(handle, std::max<off_t>(0, size - static_cast<off_t>(pages * 4096))) == 0;
    ::close(handle);
    return cut;
  }
  // Gives back the room LeaveFree took.
  void Free() {
    std::error_code ignored;
    std::filesystem::remove(Filler(), ignored);
  }
  const std::string Root;

 private:
  std::string Filler() const { return Root + "/filler"; }
  bool FMounted = false;
};

}  // namespace krvtest
