// The rollback journal beside a database file: the before-images of every
// byte range a commit overwrites, so that a commit cut short by a crash can
// be undone by the next opener. docs/file-format.md describes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// "Rollback journal": offsets in the journal's 512-byte header.
namespace KRVJournalField {
inline constexpr char kMagic[9] = "KRVJOURN";
constexpr int kMagicSize = 8;
constexpr int kVersion = 8;              // int32, 1
constexpr int kHeaderSizeField = 12;     // int32, 512
constexpr int kDatabaseHeaderAt = 16;    // int64, H of the database
constexpr int kCommitCounter = 24;       // int32, the database's counter before the commit
constexpr int kPageSize = 28;            // uint16
constexpr int kFileSize = 32;            // int64, database file size before the commit
constexpr int kEntryCount = 40;          // int32
constexpr int kEntriesLength = 48;       // int64, bytes of all entries
constexpr int kEntriesCRC = 56;          // uint32, CRC-32 of all entry bytes
constexpr int kNameLength = 60;          // byte
constexpr int kName = 61;                // up to 255 bytes: the database file's name, no directory
constexpr int kMaxName = 255;
// Version 3: what ties the journal to its database file beyond name, page
// size and counter.
constexpr int kIdentityBefore = 316;     // uint32, CRC-32 of the file's kIdentitySize bytes at H before the change
constexpr int kIdentityAfter = 320;      // uint32, the same bytes as the change leaves them
constexpr int kWitnessAt = 324;          // int64, a page header the change does not write; -1 none
constexpr int kWitnessCRC = 332;         // uint32, CRC-32 of its kWitnessSize bytes
constexpr int kIdentitySize = 376;       // file header, password check block and lock area
constexpr int kWitnessSize = 40;         // a page header
// Version 4: the database header's 76 bytes before and after the change, so
// that a header a cut write left part old, part new is still known as this
// file's.
constexpr int kHeaderBefore = 336;
constexpr int kHeaderAfter = 412;
constexpr int kHeaderImageSize = 76;
constexpr int kHeaderCRC = 508;          // uint32, CRC-32 of bytes 0..507
constexpr int kHeaderSize = 512;
constexpr int32_t kVersionValue = 4;     // written; 1 (no zero entries), 2 (no identity) and 3 (no header images) are still read
constexpr int32_t kFirstVersion = 1;
constexpr int32_t kVersionWithoutIdentity = 2;
constexpr int32_t kVersionWithoutHeaderImages = 3;
constexpr int kEntryHead = 12;           // int64 position, uint32 length word, then the bytes
constexpr uint32_t kZeroEntry = 0x80000000u;  // in the length word: no bytes follow, the file held zeros
constexpr uint32_t kMaxEntryLength = 0x7FFFFFFFu;
}  // namespace KRVJournalField

// What one commit is about to overwrite.
struct TKRVJournalContent {
  struct TEntry {
    int64_t Position = 0;        // absolute offset in the database file
    std::vector<uint8_t> Bytes;  // the bytes there before the commit
    uint32_t Zeros = 0;          // instead of Bytes: that many zero bytes
  };
  int64_t DatabaseHeaderAt = 0;
  int32_t CommitCounter = 0;
  uint16_t PageSize = 0;
  int64_t FileSize = 0;
  // Version 3 (written whenever HasIdentity is set): a journal is played
  // back only into a file whose bytes at H hash to IdentityBefore or
  // IdentityAfter and whose WitnessAt bytes (when not -1) hash to WitnessCRC.
  bool HasIdentity = false;
  uint32_t IdentityBefore = 0;
  uint32_t IdentityAfter = 0;
  int64_t WitnessAt = -1;
  uint32_t WitnessCRC = 0;
  // Version 4 (written whenever HasHeaderImages is set, with HasIdentity):
  // the database header at H as the change found it and as it leaves it.
  bool HasHeaderImages = false;
  std::array<uint8_t, KRVJournalField::kHeaderImageSize> HeaderBefore{};
  std::array<uint8_t, KRVJournalField::kHeaderImageSize> HeaderAfter{};
  // Set by ReadLive alone (never written): the journal records another
  // file name than this database's (the file renamed or copied together
  // with its journal, or named in another letter case), and the end of its
  // furthest entry (0 without entries).
  bool OtherName = false;
  int64_t EntriesEnd = 0;
  std::vector<TEntry> Entries;

  // An entry as a TKRVJournalEntryVisitor is handed it, appended.
  void AddEntry(int64_t position, const uint8_t* bytes, uint32_t count) {
    TEntry& e = Entries.emplace_back();
    e.Position = position;
    if (bytes)
      e.Bytes.assign(bytes, bytes + count);
    else
      e.Zeros = count;
  }
};

// One entry as the writer hands it over: the bytes stay where they are;
// no bytes (nullptr) stand for Length zero bytes, unless FromFile: then the
// bytes are the database file's at Position, read while the journal is
// written (through the reader Write is given).
struct TKRVJournalEntryRef {
  int64_t Position = 0;
  const uint8_t* Bytes = nullptr;
  uint32_t Length = 0;
  bool FromFile = false;
};

// What a journal's header says of its entries.
struct TKRVJournalEntries {
  int32_t Version = 0;
  uint32_t Count = 0;
  uint64_t Length = 0;  // bytes of all entries
  uint32_t Crc = 0;     // their CRC-32
};

// Why a journal whose header is whole cannot be played back.
enum class TKRVJournalDamage { None, Entries, Header };

// The entries of one journal write, one after the other: Restart goes back
// to the first, Next hands over the next one (false after the last). A
// writer goes over them twice (to size its calls, then to write them), so
// a commit of any size needs no list of them.
class TKRVJournalEntrySource {
 public:
  virtual void Restart() = 0;
  virtual bool Next(TKRVJournalEntryRef& entry) = 0;

 protected:
  ~TKRVJournalEntrySource() = default;
};

// Is handed a journal's entries in order: `count` bytes before the commit at
// `position`, as `bytes`; nullptr for that many zero bytes (a zero entry).
// An entry of no bytes comes with `count` 0.
using TKRVJournalEntryVisitor = std::function<void(int64_t position, const uint8_t* bytes, uint32_t count)>;

// Reads `count` bytes of the database file at `position` into `into`, or
// raises.
using TKRVJournalFileReader = std::function<void(int64_t position, uint8_t* into, int64_t count)>;

// The name of the account `uid` ("uid <n>" when it has none).
std::string KRVAccountName(uint32_t uid);

// The journal file of one database file ("<database file>-journal"). It is
// written whole and synced before the first byte of the database changes,
// and spent (its magic zeroed) once the database file holds the new state
// and is synced. The file itself is kept for the next commit.
//
// Writes and syncs pass TKRVDatabaseFile::FaultHook ("write", "flush") so
// tests can cut a commit at any of its file calls.
class TKRVRollbackJournal {
 public:
  explicit TKRVRollbackJournal(const std::string& databaseFileName);
  TKRVRollbackJournal(const TKRVRollbackJournal&) = delete;
  TKRVRollbackJournal& operator=(const TKRVRollbackJournal&) = delete;
  ~TKRVRollbackJournal();

  static std::string JournalFileName(const std::string& databaseFileName);
  // The name the journal stores: the database file's name without directory.
  static std::string StoredName(const std::string& databaseFileName);
  // The CRC-32 the identity fields hold (zlib's, with its inversions).
  static uint32_t Checksum(const uint8_t* data, size_t count);

  // The bytes of a journal for `name`.
  static std::vector<uint8_t> Encode(const TKRVJournalContent& content, const std::string& name);
  // False for a spent, torn, unknown-version or other-name journal.
  static bool Decode(const std::vector<uint8_t>& bytes, const std::string& name, TKRVJournalContent& content);

  // Writes the journal of `head` (its Entries are not looked at) and
  // `entries`, straight from their bytes; with `sync` syncs it (and the
  // directory once per open). The bytes of FromFile entries come through
  // `read`, neighbours with one call, into a buffer this object keeps: at
  // most BatchBytes of them (or one entry, when larger) are held at a time,
  // the journal then written in batches with its header last. 30560 when
  // it cannot write; what `read` raises goes through.
  void Write(const TKRVJournalContent& head, const std::vector<TKRVJournalEntryRef>& entries, bool sync,
             const TKRVJournalFileReader& read = {});
  // The same with the entries from `entries`: the heads of the entries held
  // at a time are all it keeps of them.
  void Write(const TKRVJournalContent& head, TKRVJournalEntrySource& entries, bool sync,
             const TKRVJournalFileReader& read = {});
  void Write(const TKRVJournalContent& content, bool sync);
  // Zeroes the magic and cuts a journal larger than SpentSizeLimit to
  // nothing. A mark that cannot be written is replaced by cutting the
  // journal to nothing; 30560 only when neither works and the journal still
  // starts with its live magic. With `sync` the change is synced too, a
  // failed sync not raised.
  void Spend(bool sync);
  // A journal of this database that is still to be played back; false when
  // there is none or it is spent or torn. One that records another file
  // name is answered too, with OtherName set: only its identity can tie it
  // to this file, and the caller judges that. Its entries are checked
  // (their CRC and layout) but not kept: `content` gets the header alone
  // (Entries empty, EntriesEnd set), and ReadLiveEntries hands them over
  // afterwards. The entries are read a piece at a time, so memory stays
  // bounded whatever the journal's size.
  // With `damage` given, a false answer sets it when the journal starts
  // with the live magic and its header is whole (its CRC) but cannot be
  // played: Entries when they fail their checks (a byte changed, the file
  // cut short, a length or count beyond it, a position no file reaches),
  // Header when it names a version or sizes this program does not play.
  // `content` then gets the header's fields (those of an unknown version:
  // H, counter, page size and file size alone; HasIdentity false).
  bool ReadLive(TKRVJournalContent& content, TKRVJournalDamage* damage = nullptr);
  // The entries of the journal the last ReadLive found live, in order, to
  // `visit`: a stored entry in pieces of at most 1 MB (each piece at its
  // own position), a zero entry whole. The caller holds the database lock
  // from the ReadLive on, so nobody writes the journal between the two.
  // 30560 without such a journal, or when it no longer reads as checked
  // (what `visit` had been handed stands).
  void ReadLiveEntries(const TKRVJournalEntryVisitor& visit);
  // Whether this account may write the journal: it opens it for writing,
  // making it when it is missing, and finds it owned as the database file
  // is. False when it may not open it for writing, or when the journal it
  // made is not owned so (then removed again). Other failures answer true
  // and are met again by the write (30565 for a link or a foreign file).
  bool MayWrite();
  // Whether a journal file exists and starts with the live magic (cheap).
  // With `trustSpent`, a journal this object spent (or found spent) and has
  // not written since is answered from memory: for a caller that knows no
  // other process writes the journal.
  bool LooksLive(bool trustSpent = false);
  void Close();
  const std::string& FileName() const { return FFileName; }

  // The bytes of FromFile entries held at a time (256 KB); tests make it
  // small to cut a journal between its batches.
  static size_t BatchBytes;
  // A spent journal larger than this (1 MB) is cut to nothing.
  static int64_t SpentSizeLimit;
  // The room (64 KB) a journal keeps on the disk beyond its end, taken
  // before its first write through a handle.
  static int64_t KeptRoom;
  // Tests: how many of the `count` bytes a journal write at `at` gets into
  // the file; fewer, and the write then fails with ENOSPC.
  static std::function<int64_t(int64_t at, int64_t count)> WriteCutHook;

 private:
  // Room for `count` bytes of FromFile entries in FBatch, kept between
  // writes.
  uint8_t* BatchBuffer(size_t count);
  // Cuts the journal to `size` bytes (false when it cannot).
  bool CutTo(int64_t size);
  // Whether the journal's first bytes still read as the live magic.
  bool LiveMagic();
  void RaiseIO(const char* what, int error);
  void OpenForWriting();
  // The handle, opened for reading and writing when it can be.
  bool OpenHandle();
  // The journal opened with `flags`, never through a symbolic link: -1
  // with errno when it cannot be opened; 30565 when the name is a link
  // (symbolic, or a file of more than one link) or not a regular file owned
  // as the database file is (nothing is then read from it or written
  // through it, and its mode stays). With O_CREAT a missing journal is made,
  // readable as the database file is and writable by its owner alone; one
  // it made that is not owned as the database file is (this account does
  // not own the file) is removed again and refused with 30569, which names
  // the account that may write the file.
  int OpenGuarded(int flags);
  // Removes the journal this object just made and holds as `fd`, while
  // the name still leads to it.
  void RemoveMade(int fd) const;
  [[noreturn]] void RaiseForeign();
  // Whether the journal's name still leads to the open handle's file.
  bool StillNamed() const;

  std::string FDatabaseFileName;
  std::string FFileName;
  int FHandle = -1;
  bool FHandleWritable = false;
  bool FDirectorySynced = false;
  bool FKnownSpent = false;
  bool FRoomKept = false;  // KeptRoom taken through this handle, not cut since  // spent by this object, or read spent, and not written since
  std::vector<uint8_t> FEntryHeads;         // of the pieces of one call, kept between writes
  std::vector<TKRVJournalEntryRef> FRun;     // a run of entries read with one call
  std::optional<TKRVJournalEntries> FLiveEntries;  // what ReadLive checked
  std::unique_ptr<uint8_t[]> FBatch;
  size_t FBatchSize = 0;
};
