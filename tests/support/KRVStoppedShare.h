// A share whose server went away, for real: a tiny FUSE file system of the
// tests' own (one empty folder, the account's), served over /dev/fuse by a
// forked child of the test and mounted on a folder the test chose. Stop()
// stops the server (SIGSTOP) as an NFS, CIFS or sshfs server that went
// away stops answering: from then on every call that reaches the folder
// waits in the kernel (a process waiting there can still be killed, and
// ends with its process). The destructor ends the server, which lets every
// waiting call fail, and takes the mount away.
//
// Mounting needs what the system gives only to an administrator
// (/dev/fuse and the right to mount): where it is refused, Mounted() is
// false and Why() says why, for the test to skip with.
//
// The server speaks the kernel's FUSE protocol itself (linux/fuse.h): it
// answers INIT, the folder's attributes, its opening and listing (empty),
// and refuses the rest. After the fork it makes system calls only.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace krvtest {

class TStoppedShare {
 public:
  // Mounts the share on `folder` (an empty folder of the account's).
  explicit TStoppedShare(const std::string& folder) : FFolder(folder) {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      FWhy = "/dev/fuse cannot be opened (" + std::string(std::strerror(errno)) + ")";
      return;
    }
    char options[128];
    std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=%u,group_id=%u", fd, unsigned(::geteuid()),
                  unsigned(::getegid()));
    if (::mount("ub04test", folder.c_str(), "fuse.ub04test", MS_NOSUID | MS_NODEV, options) != 0) {
      FWhy = "mounting a FUSE file system was refused (" + std::string(std::strerror(errno)) + ")";
      ::close(fd);
      return;
    }
    FServer = ::fork();
    if (FServer == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      Serve(fd);
    }
    ::close(fd);
    if (FServer < 0) {
      FWhy = "no process for the server (" + std::string(std::strerror(errno)) + ")";
      ::umount2(folder.c_str(), MNT_DETACH);
      return;
    }
    // The share answers before it is stopped.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      FWhy = "the share did not answer as a folder of the account's";
      End();
    }
  }
  ~TStoppedShare() { End(); }
  TStoppedShare(const TStoppedShare&) = delete;
  TStoppedShare& operator=(const TStoppedShare&) = delete;

  bool Mounted() const { return FServer > 0; }
  const std::string& Why() const { return FWhy; }
  // The server stops answering (it is stopped, not ended: what it was
  // asked stays asked).
  void Stop() {
    if (FServer <= 0) return;
    ::kill(FServer, SIGSTOP);
    int status = 0;
    ::waitpid(FServer, &status, WUNTRACED);
  }

 private:
  // Ends the server (a stopped one too), so that every call waiting on
  // the share fails at once, then takes the mount away.
  void End() {
    if (FServer <= 0) return;
    ::kill(FServer, SIGKILL);
    ::waitpid(FServer, nullptr, 0);
    FServer = -1;
    ::umount2(FFolder.c_str(), MNT_DETACH);
  }

  static void Reply(int fd, uint64_t unique, int error, const void* body, size_t size) {
    char out[sizeof(fuse_out_header) + 256];
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    std::memcpy(out, &header, sizeof header);
    if (size) std::memcpy(out + sizeof header, body, size);
    if (::write(fd, out, header.len) < 0) {
      // The kernel forgot the request (it was interrupted): nothing to do.
    }
  }

  [[noreturn]] static void Serve(int fd) {
    static char request[128 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, request, sizeof request);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < ssize_t(sizeof(fuse_in_header))) ::_exit(0);  // unmounted
      fuse_in_header in{};
      std::memcpy(&in, request, sizeof in);
      const char* body = request + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in asked{};
          std::memcpy(&asked, body, std::min(sizeof asked, size_t(n) - sizeof in));
          fuse_init_out init{};
          init.major = FUSE_KERNEL_VERSION;
          init.minor = std::min<uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
          init.max_readahead = asked.max_readahead;
          init.max_write = 4096;
          init.time_gran = 1;
          Reply(fd, in.unique, 0, &init, sizeof init);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out attr{};  // valid for no time: every look asks again
          attr.attr.ino = FUSE_ROOT_ID;
          attr.attr.mode = S_IFDIR | 0700;
          attr.attr.nlink = 2;
          attr.attr.uid = ::geteuid();
          attr.attr.gid = ::getegid();
          attr.attr.blksize = 4096;
          Reply(fd, in.unique, 0, &attr, sizeof attr);
          break;
        }
        case FUSE_OPENDIR: {
          fuse_open_out open{};
          open.fh = 1;
          Reply(fd, in.unique, 0, &open, sizeof open);
          break;
        }
        case FUSE_READDIR:  // empty
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
        case FUSE_ACCESS:
          Reply(fd, in.unique, 0, nullptr, 0);
          break;
        case FUSE_LOOKUP:
          Reply(fd, in.unique, ENOENT, nullptr, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // never answered
        default:
          Reply(fd, in.unique, ENOSYS, nullptr, 0);
      }
    }
  }

  std::string FFolder;
  std::string FWhy;
  pid_t FServer = -1;
};

}  // namespace krvtest
