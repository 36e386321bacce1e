// A forked child process standing for another user of a database file: the
// pipe reads with a bound and the wait for its end that the tests share.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace krvtest {

// One byte from `fd` within `ms` milliseconds.
inline bool ReadByteWithin(int fd, char& c, int ms) {
  struct pollfd p {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

// Forks a child that runs `body` and ends with its answer as exit code (1
// when it throws); the parent gets the child's id, or -1.
inline pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 1;
  try {
    status = body();
  } catch (...) {
  }
  _exit(status);
}

// How long a child may take before FinishChild takes it for hung: far above
// the work of any child whose work does not grow (a second or less, also on a
// busy machine under the sanitizers). A child whose work grows with what the
// test did passes a limit grown with it.
constexpr std::chrono::seconds kChildHangLimit{120};

// Waits for the child to end and answers its exit code; a child still
// running after `limit` is killed and answers -1, as does one ended by a
// signal. The limit only ends a hang.
inline int FinishChild(pid_t pid, std::chrono::seconds limit = kChildHangLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (ended != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace krvtest
