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

// Waits up to 30 s for the child to end and answers its exit code; a child
// still running then is killed and answers -1, as does one ended by a
// signal.
inline int FinishChild(pid_t pid) {
  int status = -1;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace krvtest
