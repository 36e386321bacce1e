// For tests of code that must never wait on a named pipe: unless the test
// says it is done first, a thread opens the pipe after a few seconds, so
// an open or a read stuck on it goes on and the test always ends. A
// reading end is kept until Done (a writer that was let through does not
// die of a broken pipe); a writing end is opened and closed at once (an
// opener waiting for a writer goes on and then reads the end of the pipe).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace krvtest {

class TPipeRescue {
 public:
  explicit TPipeRescue(std::string fifo, int seconds = 5)
      : FFifo(std::move(fifo)), FThread([this, seconds] { Watch(seconds); }) {}
  ~TPipeRescue() { Done(); }
  TPipeRescue(const TPipeRescue&) = delete;
  TPipeRescue& operator=(const TPipeRescue&) = delete;

  // Stops the watch; answers whether the pipe had to be opened (the code
  // under test waited on it).
  bool Done() {
    {
      const std::lock_guard<std::mutex> hold(FLock);
      FDone = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    if (FReader >= 0) ::close(FReader);
    FReader = -1;
    return FWaited;
  }

 private:
  void Watch(int seconds) {
    std::unique_lock<std::mutex> hold(FLock);
    if (FChanged.wait_for(hold, std::chrono::seconds(seconds), [this] { return FDone; })) return;
    FReader = ::open(FFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(FFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    FWaited = FReader >= 0 || writer >= 0;
  }

  std::string FFifo;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false, FWaited = false;
  int FReader = -1;
  std::thread FThread;
};

}  // namespace krvtest
