/*
 * Tests the check made before a database file is copied, first with an injected free-byte count so
 * the limit can be hit exactly, then against the real file system in a scratch folder.
 */
#include "engine/client/KRVFreeSpace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "KRVTestUtil.h"

namespace {

TEST(KRVCheckFreeSpaceForCopy, RefusesWhenTheCopyCannotFit) {
  krvtest::TScratchDir dir;
  const std::string source = dir.Dir() + "/ub04.krv";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are in the file
  // before the check needs its size.
  std::ofstream(source, std::ios::binary) << std::string(4096, 'x');
  const std::string dest = dir.Dir() + "/copy.krv";
  // With 4096 bytes to copy, 4095 free is refused and 4096 just fits; -1, which KRVFreeBytesFor
  // gives for a missing folder, refuses nothing.
  const struct {
    int64_t free;
    bool refused;
  } cases[] = {{4095, true}, {0, true}, {4096, false}, {1 << 20, false}, {-1, false}};
  for (const auto& c : cases) {
    std::string asked;
    auto freeBytes = [&](const std::string& path) { return asked = path, c.free; };
    std::string message;
    const int32_t code = krvtest::RaisedCode([&] { KRVCheckFreeSpaceForCopy(source, dest, freeBytes); }, &message);
    EXPECT_EQ(code, c.refused ? 20303 : 0) << c.free;
    if (c.refused) {
      EXPECT_EQ(message,
                "There is not enough free space on drive to perform required operation with the database file. - "
                "Native error: 20303");
    }
    // Space must be asked for at the destination, even when the copy is allowed.
    EXPECT_EQ(asked, dest);
  }
  // A missing source: the copy's own open says what is wrong.
  EXPECT_EQ(krvtest::RaisedCode([&] { KRVCheckFreeSpaceForCopy(dir.Dir() + "/none.krv", dest, [](auto&) { return 0; }); }), 0);
}

TEST(KRVFreeBytesFor, AsksTheFolderOfTheFile) {
  krvtest::TScratchDir dir;
  EXPECT_GT(KRVFreeBytesFor(dir.Dir() + "/not-yet-there.krv"), 0);
  EXPECT_EQ(KRVFreeBytesFor(dir.Dir() + "/no-such-folder/copy.krv"), -1);
  // The real check passes for a small file copied beside itself.
  const std::string source = dir.Dir() + "/small.krv";
  std::ofstream(source) << "abc";
  EXPECT_EQ(krvtest::RaisedCode([&] { KRVCheckFreeSpaceForCopy(source, dir.Dir() + "/copy.krv"); }), 0);
}

}  // namespace
