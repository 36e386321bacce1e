#include "KRVUnansweringOpen.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once, never freed: a waiting open may outlive everything static.
struct TUnanswering {
  std::atomic<const char*> Name{nullptr};
  // The opens wait on reading the gate; letting them answer closes its
  // writing end (a new gate is made for the next name; the old one's
  // reading end stays open for an open still leaving it).
  std::atomic<int> Gate{-1};
  int GateEnd = -1;
  std::atomic<int> Waited{0};
  std::vector<std::string> Names;  // every name given, kept for a waiting open
};

TUnanswering& State() {
  static TUnanswering* state = new TUnanswering;
  return *state;
}

void Hold(const char* path) {
  TUnanswering& state = State();
  const char* name = state.Name.load();
  if (!name || !path) return;
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash ? slash + 1 : path, name) != 0) return;
  ++state.Waited;
  char c = 0;
  while (true) {
    const long n = ::syscall(SYS_read, state.Gate.load(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

int Open(int dir, const char* path, int flags, va_list args) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) mode = mode_t(va_arg(args, int));
  const int error = errno;
  Hold(path);
  errno = error;
  return int(::syscall(SYS_openat, dir, path, flags | O_LARGEFILE, mode));
}

// A child copy's name, from its environment (read before any thread runs).
const bool gFromEnvironment = [] {
  if (const char* name = std::getenv(krvtest::kUnansweringVariable); name && *name) krvtest::MakeUnanswering(name);
  return true;
}();

}  // namespace

namespace krvtest {

void MakeUnanswering(const std::string& name) {
  TUnanswering& state = State();
  if (state.GateEnd < 0) {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) std::abort();
    state.Gate.store(gate[0]);
    state.GateEnd = gate[1];
  }
  state.Names.reserve(64);
  if (state.Names.size() == state.Names.capacity()) std::abort();  // a name's text must never move
  state.Names.push_back(name);
  state.Name.store(state.Names.back().c_str());
}

void LetAnswer() {
  TUnanswering& state = State();
  state.Name.store(nullptr);
  if (state.GateEnd >= 0) ::close(state.GateEnd);
  state.GateEnd = -1;
}

int UnansweredOpens() { return State().Waited.load(); }

}  // namespace krvtest

extern "C" {

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = Open(dir, path, flags, args);
  va_end(args);
  return fd;
}

// The same call under its large-file name.
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

}  // extern "C"
