// The start's sweep of the folders its record lists, where one of them
// does not answer (a share whose server went away): the sweep goes on
// with the other folders and leaves that one in the record for a later
// start, and neither the start nor the process's end waits on it. Each
// case runs in a forked child whose end is waited for with a limit that
// only ends a hang, once on a FUSE share whose server is stopped and once
// on this program's own open that waits (KRVUnansweringOpen.h).
#include "platform/KRVLeftovers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "KRVTestChild.h"
#include "KRVTestUtil.h"
#include "KRVUnansweringFolder.h"

namespace {

namespace fs = std::filesystem;
using krvtest::TUnansweringFolder;
using krvtest::TUnansweringKind;

// Long enough for a folder on this machine's disk to answer, short enough
// for the test.
constexpr std::chrono::milliseconds kFolderWait{300};

// A dead piece (made in an earlier boot of this host) of `folder`; answers
// its path.
std::string PlantDeadPiece(const std::string& folder) {
  TKRVMaker earlierBoot = KRVThisMaker();
  earlierBoot.Boot ^= 1;
  const std::string piece = KRVPieceName(folder + "/b.ubf", earlierBoot, "Ab12Cd");
  std::ofstream(piece) << "Smith,John,1960-01-02,123-45-6789\n";
  ::chmod(piece.c_str(), 0600);
  return piece;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteRecord(const std::string& record, const std::string& text) {
  std::ofstream(record, std::ios::binary) << text;
  ::chmod(record.c_str(), 0600);
}

class KRVRecordSweep : public testing::TestWithParam<TUnansweringKind> {};

// The record lists a folder with a dead piece, the folder that does not
// answer, and another folder with a dead piece. The sweep ends within its
// wait for the folder, both dead pieces go, and the record keeps only the
// folder that did not answer; the child then ends though a worker of its
// still waits on that folder.
TEST_P(KRVRecordSweep, AFolderThatDoesNotAnswerIsLeftInTheRecordForALaterStart) {
  krvtest::TScratchDir dir;
  const std::string base = fs::canonical(dir.Dir()).string(), record = base + "/Pieces.lst";
  const std::string before = base + "/before", after = base + "/after";
  fs::create_directory(before);
  fs::create_directory(after);
  const std::string pieces[] = {PlantDeadPiece(before), PlantDeadPiece(after)};
  TUnansweringFolder share(GetParam(), base + "/ub04-unanswering-share");
  if (!share.Ready()) GTEST_SKIP() << share.Why();
  WriteRecord(record, before + "\n" + share.Path() + "\n" + after + "\n");
  const pid_t child = krvtest::ForkChild([&] {
    KRVSetPieceRecord(record);
    std::string why;
    const int removed = KRVRemoveRecordedDeadPieces(&why, kFolderWait);
    return removed == 2 && why.empty() ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(krvtest::FinishChild(child), 0);
  for (const std::string& piece : pieces) EXPECT_FALSE(fs::exists(piece)) << piece;
  EXPECT_EQ(FileText(record), share.Path() + "\n");
}

// The start only reads the record: the sweep it begins runs on, and the
// program's end stops it without waiting for the folder (the folder's
// wait is a minute here, so the end comes first): the process ends at
// once and the record stays as it was, byte for byte.
TEST_P(KRVRecordSweep, TheStartAndTheProgramsEndWaitOnNoFolder) {
  krvtest::TScratchDir dir;
  const std::string base = fs::canonical(dir.Dir()).string(), record = base + "/Pieces.lst";
  const std::string before = base + "/before";
  fs::create_directory(before);
  TUnansweringFolder share(GetParam(), base + "/ub04-unanswering-share");
  if (!share.Ready()) GTEST_SKIP() << share.Why();
  const std::string text = share.Path() + "\n" + before + "\n";
  WriteRecord(record, text);
  const pid_t child = krvtest::ForkChild([&] {
    KRVSetPieceRecord(record);
    std::string why;
    KRVStartRecordSweep(&why, std::chrono::minutes(1));
    KRVEndRecordSweep();
    return why.empty() ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(krvtest::FinishChild(child), 0);
  EXPECT_EQ(FileText(record), text);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KRVRecordSweep,
                         testing::Values(TUnansweringKind::StoppedShare, TUnansweringKind::WaitingOpen),
                         [](const testing::TestParamInfo<TUnansweringKind>& info) {
                           return std::string(krvtest::KindName(info.param));
                         });

// A piece made in a listed folder after the sweep found that folder empty,
// while the sweep still waits on another folder, keeps the folder in the
// record the sweep writes: the piece's maker could still be killed.
TEST(KRVRecordSweepWaiting, AFolderAPieceWasMadeInMeanwhileStaysInTheRecord) {
  krvtest::TScratchDir dir;
  const std::string base = fs::canonical(dir.Dir()).string(), record = base + "/Pieces.lst";
  const std::string backups = base + "/backups";
  fs::create_directory(backups);
  TUnansweringFolder share(TUnansweringKind::WaitingOpen, base + "/ub04-unanswering-share");
  ASSERT_TRUE(share.Ready());
  WriteRecord(record, backups + "\n" + share.Path() + "\n");
  const pid_t child = krvtest::ForkChild([&] {
    KRVSetPieceRecord(record);
    std::string why;
    KRVStartRecordSweep(&why, kFolderWait);
    // The sweep has passed the backups folder once it waits on the share.
    while (krvtest::UnansweredOpens() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string made;
    const int fd = KRVMakePiece(backups + "/Backup_12182026.ubf", 0600, made);
    const bool ended = KRVRecordSweepEnded(std::chrono::seconds(60));
    return fd >= 0 && ended ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(krvtest::FinishChild(child), 0);
  EXPECT_EQ(FileText(record), backups + "\n" + share.Path() + "\n");
}

}  // namespace
