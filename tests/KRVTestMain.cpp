// Shared main of the test programs: the engine's modules run around the tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/foundation/KRVModules.h"

namespace {

// Scratch files (and those of the programs the tests start) go to a memory
// file system when the machine has one with room to spare and TMPDIR does not
// name a folder already: the tests sync their files after every commit, and
// on a disk those syncs are most of their time. The files behave the same
// there; only the waits go.
void PreferMemoryForScratchFiles() {
  const char* set = getenv("TMPDIR");
  if (set && *set) return;
  const char* memory = "/dev/shm";
  struct statvfs info {};
  if (access(memory, W_OK | X_OK) != 0 || statvfs(memory, &info) != 0) return;
  const unsigned long long freeBytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  if (freeBytes < (2ull << 30)) return;
  setenv("TMPDIR", memory, 0);
}

}  // namespace

int main(int argc, char** argv) {
  PreferMemoryForScratchFiles();
  ::testing::InitGoogleTest(&argc, argv);
  KRVStartEngineModules();
  int result = RUN_ALL_TESTS();
  KRVStopEngineModules();
  return result;
}
