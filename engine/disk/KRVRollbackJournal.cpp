#include "engine/disk/KRVRollbackJournal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"

namespace {

namespace F = KRVJournalField;

// The platform calls go through the file layer's test hook.
int Hooked(const char* call) {
  return TKRVDatabaseFile::FaultHook ? TKRVDatabaseFile::FaultHook(call) : 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t count, int64_t at, int& error) {
  if (int e = Hooked("write")) {
    error = e;
    return false;
  }
  if (TKRVRollbackJournal::WriteCutHook) {
    // A write that stops short and then meets a full disk.
    const auto reach = static_cast<size_t>(std::clamp<int64_t>(
        TKRVRollbackJournal::WriteCutHook(at, static_cast<int64_t>(count)), 0, static_cast<int64_t>(count)));
    if (reach < count) {
      if (reach > 0 && ::pwrite(fd, data, reach, static_cast<off_t>(at)) < 0) {
        error = errno;
        return false;
      }
      error = ENOSPC;
      return false;
    }
  }
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t count, int64_t at) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, data, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool Sync(int fd, int& error) {
  if (int e = Hooked("flush")) {
    error = e;
    return false;
  }
  if (::fdatasync(fd) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// The standard CRC-32 (zlib's), with its inversions: unlike the pages'
// checksum it also sees leading and trailing zero bytes. `crc` continues a
// running value (start: Crc(0, nullptr, 0) == 0). The same polynomial as
// the pages' checksum, so that routine (which folds with carry-less
// multiplication where the processor has it) does the work between the
// inversions: a commit's journal is the size of the pages it changes.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t count) {
  uint32_t c = ~crc;
  while (count > 0) {
    const size_t step = count > 0x40000000u ? 0x40000000u : count;
    c = CalcCRC32(c, data, static_cast<int32_t>(step));
    data += step;
    count -= step;
  }
  return ~c;
}

uint32_t Crc(const uint8_t* data, size_t count) { return Crc(0, data, count); }

// Writes the pieces in `iov` one after another from `at` (one hooked call,
// as many system calls as it takes).
bool WriteVector(int fd, iovec* iov, int count, int64_t at, int& error) {
  if (int e = Hooked("write")) {
    error = e;
    return false;
  }
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    const ssize_t n = ::pwritev(fd, iov, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    at += n;
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool IsZeroEntry(const TKRVJournalEntryRef& e) { return !e.Bytes && !e.FromFile && e.Length > 0; }

void PutEntryHead(uint8_t* at, const TKRVJournalEntryRef& e) {
  KRVPutU64LE(at, static_cast<uint64_t>(e.Position));
  KRVPutU32LE(at + 8, IsZeroEntry(e) ? (e.Length | F::kZeroEntry) : e.Length);
}

// The bytes an entry stores after its head.
uint32_t StoredLength(const TKRVJournalEntryRef& e) { return IsZeroEntry(e) ? 0 : e.Length; }

TKRVJournalEntryRef RefOf(const TKRVJournalContent::TEntry& e) {
  if (e.Bytes.empty() && e.Zeros > 0) return {e.Position, nullptr, e.Zeros};
  return {e.Position, e.Bytes.data(), static_cast<uint32_t>(e.Bytes.size())};
}

// The 512-byte header of a journal whose entries take `entriesLength`
// bytes with CRC `entriesCrc`.
void EncodeHeader(uint8_t* h, const TKRVJournalContent& head, uint32_t count, uint64_t entriesLength,
                  uint32_t entriesCrc, const std::string& name) {
  std::memset(h, 0, F::kHeaderSize);
  std::memcpy(h, F::kMagic, F::kMagicSize);
  const bool images = head.HasIdentity && head.HasHeaderImages;
  KRVPutI32LE(h + F::kVersion, images             ? F::kVersionValue
                               : head.HasIdentity ? F::kVersionWithoutHeaderImages
                                                  : F::kVersionWithoutIdentity);
  KRVPutI32LE(h + F::kHeaderSizeField, F::kHeaderSize);
  KRVPutU64LE(h + F::kDatabaseHeaderAt, static_cast<uint64_t>(head.DatabaseHeaderAt));
  KRVPutI32LE(h + F::kCommitCounter, head.CommitCounter);
  KRVPutU16LE(h + F::kPageSize, head.PageSize);
  KRVPutU64LE(h + F::kFileSize, static_cast<uint64_t>(head.FileSize));
  KRVPutU32LE(h + F::kEntryCount, count);
  KRVPutU64LE(h + F::kEntriesLength, entriesLength);
  KRVPutU32LE(h + F::kEntriesCRC, entriesCrc);
  const std::string stored = name.substr(0, F::kMaxName);
  h[F::kNameLength] = static_cast<uint8_t>(stored.size());
  std::memcpy(h + F::kName, stored.data(), stored.size());
  if (head.HasIdentity) {
    KRVPutU32LE(h + F::kIdentityBefore, head.IdentityBefore);
    KRVPutU32LE(h + F::kIdentityAfter, head.IdentityAfter);
    KRVPutU64LE(h + F::kWitnessAt, static_cast<uint64_t>(head.WitnessAt));
    KRVPutU32LE(h + F::kWitnessCRC, head.WitnessCRC);
  }
  if (images) {
    std::memcpy(h + F::kHeaderBefore, head.HeaderBefore.data(), F::kHeaderImageSize);
    std::memcpy(h + F::kHeaderAfter, head.HeaderAfter.data(), F::kHeaderImageSize);
  }
  KRVPutU32LE(h + F::kHeaderCRC, Crc(h, F::kHeaderCRC));
}

}  // namespace

size_t TKRVRollbackJournal::BatchBytes = 256 * 1024;
int64_t TKRVRollbackJournal::SpentSizeLimit = 1024 * 1024;
int64_t TKRVRollbackJournal::KeptRoom = 64 * 1024;
std::function<int64_t(int64_t at, int64_t count)> TKRVRollbackJournal::WriteCutHook;

TKRVRollbackJournal::TKRVRollbackJournal(const std::string& databaseFileName)
    : FDatabaseFileName(databaseFileName), FFileName(JournalFileName(databaseFileName)) {}

TKRVRollbackJournal::~TKRVRollbackJournal() { Close(); }

std::string TKRVRollbackJournal::JournalFileName(const std::string& databaseFileName) {
  return databaseFileName + "-journal";
}

uint32_t TKRVRollbackJournal::Checksum(const uint8_t* data, size_t count) { return Crc(data, count); }

std::string TKRVRollbackJournal::StoredName(const std::string& databaseFileName) {
  const size_t slash = databaseFileName.find_last_of('/');
  std::string name = slash == std::string::npos ? databaseFileName : databaseFileName.substr(slash + 1);
  if (name.size() > static_cast<size_t>(F::kMaxName)) name.resize(F::kMaxName);
  return name;
}

void TKRVRollbackJournal::Close() {
  FKnownSpent = false;
  FRoomKept = false;
  FLiveEntries.reset();
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FHandleWritable = false;
}

void TKRVRollbackJournal::RaiseIO(const char* what, int error) {
  KRVRaise(gDiskMessages, 30560, {FFileName, what, error, std::string(std::strerror(error))});
}

std::vector<uint8_t> TKRVRollbackJournal::Encode(const TKRVJournalContent& content, const std::string& name) {
  size_t entriesLength = 0;
  for (const auto& e : content.Entries) entriesLength += F::kEntryHead + StoredLength(RefOf(e));
  std::vector<uint8_t> bytes(F::kHeaderSize + entriesLength, 0);
  uint8_t* at = bytes.data() + F::kHeaderSize;
  for (const auto& e : content.Entries) {
    const TKRVJournalEntryRef ref = RefOf(e);
    PutEntryHead(at, ref);
    if (StoredLength(ref) > 0) std::memcpy(at + F::kEntryHead, ref.Bytes, StoredLength(ref));
    at += F::kEntryHead + StoredLength(ref);
  }
  EncodeHeader(bytes.data(), content, static_cast<uint32_t>(content.Entries.size()), entriesLength,
               Crc(bytes.data() + F::kHeaderSize, entriesLength), name);
  return bytes;
}

namespace {

using TEntriesHead = TKRVJournalEntries;

// What a journal's header reads as.
enum class THeaderRead {
  Unreadable,  // spent, torn (its own CRC fails) or of another name
  Unplayable,  // whole, but a version or sizes this program cannot play
  Playable,
};

// The header's fields into `c` (its Entries untouched) and `head`. An
// unplayable header still gives the fields every version keeps in place
// (H, the counter, the page size, the file size). A header recording
// another name than `name` is unreadable unless `otherName` is given: then
// it is read, and c.OtherName set.
THeaderRead ReadHeader(const uint8_t* h, const std::string& name, TKRVJournalContent& c, TEntriesHead& head,
                       bool otherName = false) {
  if (std::memcmp(h, F::kMagic, F::kMagicSize) != 0) return THeaderRead::Unreadable;
  if (KRVGetU32LE(h + F::kHeaderCRC) != Crc(h, F::kHeaderCRC)) return THeaderRead::Unreadable;
  const std::string stored = name.substr(0, F::kMaxName);
  c.OtherName = h[F::kNameLength] != stored.size() || std::memcmp(h + F::kName, stored.data(), stored.size()) != 0;
  if (c.OtherName && !otherName) return THeaderRead::Unreadable;
  const int32_t version = KRVGetI32LE(h + F::kVersion);
  c.DatabaseHeaderAt = static_cast<int64_t>(KRVGetU64LE(h + F::kDatabaseHeaderAt));
  c.CommitCounter = KRVGetI32LE(h + F::kCommitCounter);
  c.PageSize = KRVGetU16LE(h + F::kPageSize);
  c.FileSize = static_cast<int64_t>(KRVGetU64LE(h + F::kFileSize));
  if (version < F::kFirstVersion || version > F::kVersionValue || KRVGetI32LE(h + F::kHeaderSizeField) != F::kHeaderSize)
    return THeaderRead::Unplayable;
  c.HasIdentity = version >= 3;
  c.IdentityBefore = c.HasIdentity ? KRVGetU32LE(h + F::kIdentityBefore) : 0;
  c.IdentityAfter = c.HasIdentity ? KRVGetU32LE(h + F::kIdentityAfter) : 0;
  c.WitnessAt = c.HasIdentity ? static_cast<int64_t>(KRVGetU64LE(h + F::kWitnessAt)) : -1;
  c.WitnessCRC = c.HasIdentity ? KRVGetU32LE(h + F::kWitnessCRC) : 0;
  c.HasHeaderImages = version >= 4;
  c.HeaderBefore.fill(0);
  c.HeaderAfter.fill(0);
  if (c.HasHeaderImages) {
    std::memcpy(c.HeaderBefore.data(), h + F::kHeaderBefore, F::kHeaderImageSize);
    std::memcpy(c.HeaderAfter.data(), h + F::kHeaderAfter, F::kHeaderImageSize);
  }
  head.Version = version;
  head.Count = KRVGetU32LE(h + F::kEntryCount);
  head.Length = KRVGetU64LE(h + F::kEntriesLength);
  head.Crc = KRVGetU32LE(h + F::kEntriesCRC);
  return c.WitnessAt >= -1 && c.FileSize >= 0 && c.DatabaseHeaderAt >= 0 ? THeaderRead::Playable
                                                                         : THeaderRead::Unplayable;
}

// The next `count` bytes of the entries, or nullptr when they cannot be
// had; `count` is never more than the piece the walk was given.
using TTake = std::function<const uint8_t*(size_t count)>;

// Walks the entries `head` describes, taking their bytes in order, and
// hands each to `visit` (when given): a stored entry in pieces of at most
// `piece` bytes, a zero entry whole (no bytes). False when the entries do
// not fill their length exactly, one is malformed, a take fails, or their
// CRC is not the header's; what `visit` was handed before that stands.
bool WalkEntries(const TEntriesHead& head, const TTake& take, size_t piece, const TKRVJournalEntryVisitor& visit) {
  uint64_t at = 0;
  uint32_t crc = 0;
  auto next = [&](size_t count) -> const uint8_t* {
    const uint8_t* bytes = take(count);
    if (bytes) crc = Crc(crc, bytes, count);
    at += count;
    return bytes;
  };
  for (uint32_t i = 0; i < head.Count; ++i) {
    if (head.Length - at < static_cast<uint64_t>(F::kEntryHead)) return false;
    const uint8_t* entryHead = next(F::kEntryHead);
    if (!entryHead) return false;
    const auto position = static_cast<int64_t>(KRVGetU64LE(entryHead));
    const uint32_t word = KRVGetU32LE(entryHead + 8);
    const bool zeroEntry = head.Version >= 2 && (word & F::kZeroEntry);
    // No file reaches past the largest position (its pieces' positions
    // would not add up).
    const uint32_t length = zeroEntry ? word & F::kMaxEntryLength : word;
    if (position < 0 || position > INT64_MAX - static_cast<int64_t>(length)) return false;
    if (zeroEntry) {
      const uint32_t zeros = length;
      if (zeros == 0) return false;
      if (visit) visit(position, nullptr, zeros);
      continue;
    }
    if (head.Length - at < word) return false;
    if (word == 0) {
      if (visit) visit(position, entryHead, 0);  // an entry of no bytes
      continue;
    }
    for (uint32_t done = 0; done < word;) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(word - done, piece));
      const uint8_t* bytes = next(count);
      if (!bytes) return false;
      if (visit) visit(position + done, bytes, count);
      done += count;
    }
  }
  return at == head.Length && crc == head.Crc;
}

// Reads a journal's entries from its handle in order, through one buffer
// of at most kReadPiece bytes (and never more than the entries hold).
class TEntryReader {
 public:
  static constexpr size_t kReadPiece = 1024 * 1024;
  TEntryReader(int fd, uint64_t length)
      : FHandle(fd),
        FLeft(length),
        FSize(static_cast<size_t>(std::min<uint64_t>(length, kReadPiece))),
        FBuffer(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(FSize, 1))) {}
  const uint8_t* Take(size_t count) {
    if (count > FSize) return nullptr;
    if (FHave - FUsed < count) {
      std::memmove(FBuffer.get(), FBuffer.get() + FUsed, FHave - FUsed);
      FHave -= FUsed;
      FUsed = 0;
      const auto more = static_cast<size_t>(std::min<uint64_t>(FSize - FHave, FLeft));
      if (more < count - FHave || !ReadAll(FHandle, FBuffer.get() + FHave, more, FAt)) return nullptr;
      FAt += static_cast<int64_t>(more);
      FLeft -= more;
      FHave += more;
    }
    const uint8_t* bytes = FBuffer.get() + FUsed;
    FUsed += count;
    return bytes;
  }

 private:
  int FHandle;
  int64_t FAt = F::kHeaderSize;
  uint64_t FLeft;
  size_t FSize;
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FHave = 0;
  size_t FUsed = 0;
};

}  // namespace

bool TKRVRollbackJournal::Decode(const std::vector<uint8_t>& bytes, const std::string& name,
                                 TKRVJournalContent& content) {
  if (bytes.size() < static_cast<size_t>(F::kHeaderSize)) return false;
  TKRVJournalContent c;
  TEntriesHead head;
  if (ReadHeader(bytes.data(), name, c, head) != THeaderRead::Playable || head.Length > bytes.size() - F::kHeaderSize)
    return false;
  size_t at = F::kHeaderSize;
  const bool whole = WalkEntries(
      head,
      [&](size_t count) {
        const uint8_t* taken = bytes.data() + at;
        at += count;
        return taken;
      },
      SIZE_MAX, [&](int64_t position, const uint8_t* piece, uint32_t count) { c.AddEntry(position, piece, count); });
  if (!whole) return false;
  content = std::move(c);
  return true;
}

std::string KRVAccountName(uint32_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0] != '\0')
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

int TKRVRollbackJournal::OpenGuarded(int flags) {
  // Never through a link, and never blocking on a pipe planted under the
  // name. A journal this call makes (O_CREAT: only when none is there, so
  // that it knows it made it) is removed again when it is refused, so a
  // refused write leaves nothing under the name that stops another opener.
  const bool create = (flags & O_CREAT) != 0;
  flags = (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = false;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (create) {
      fd = ::open(FFileName.c_str(), flags | O_CREAT | O_EXCL, 0600);
      made = fd >= 0;
      if (fd >= 0 || errno != EEXIST) break;
    }
    // There already: opened as it is (gone again meanwhile: made anew once).
    fd = ::open(FFileName.c_str(), flags);
    if (fd >= 0 || !create || errno != ENOENT) break;
  }
  if (fd < 0) {
    if (errno == ELOOP) RaiseForeign();
    return -1;
  }
  struct stat journal {}, database {};
  const bool haveDatabase = ::lstat(FDatabaseFileName.c_str(), &database) == 0;
  // One link alone: a second name on the file (another file of the owner
  // hard-linked at the journal's name) would have the journal written into
  // that file and its mode changed.
  const bool regular = ::fstat(fd, &journal) == 0 && S_ISREG(journal.st_mode) && journal.st_nlink == 1;
  const bool owned = regular && journal.st_uid == (haveDatabase ? database.st_uid : ::geteuid());
  if (!owned) {
    if (made) RemoveMade(fd);
    ::close(fd);
    if (regular && made && haveDatabase)
      KRVRaise(gDiskMessages, 30569, {FDatabaseFileName, KRVAccountName(database.st_uid)});
    RaiseForeign();
  }
  // Readable as the database is and by no one more (other accounts that
  // may read the file can then see that a commit was cut short), writable
  // by its owner alone.
  const mode_t mode = 0600 | (haveDatabase ? database.st_mode & 0044 : 0);
  if ((flags & O_ACCMODE) != O_RDONLY && (journal.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
  return fd;
}

bool TKRVRollbackJournal::MayWrite() {
  int fd = -1;
  try {
    fd = OpenGuarded(O_RDWR | O_CREAT);
  } catch (const EKRVException& e) {
    return e.NativeErrorCode() != 30569;
  }
  if (fd < 0) return errno != EACCES && errno != EPERM;
  ::close(fd);
  return true;
}

void TKRVRollbackJournal::RemoveMade(int fd) const {
  // Only while the name still leads to the file this object made.
  struct stat held {}, named {};
  if (::fstat(fd, &held) == 0 && ::lstat(FFileName.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    ::unlink(FFileName.c_str());
}

bool TKRVRollbackJournal::StillNamed() const {
  struct stat held {}, named {};
  return ::fstat(FHandle, &held) == 0 && ::lstat(FFileName.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void TKRVRollbackJournal::RaiseForeign() { KRVRaise(gDiskMessages, 30565, {FFileName}); }

bool TKRVRollbackJournal::OpenHandle() {
  if (FHandle >= 0) return true;
  FHandle = OpenGuarded(O_RDWR);
  FHandleWritable = FHandle >= 0;
  if (FHandle < 0 && (errno == EACCES || errno == EROFS)) FHandle = OpenGuarded(O_RDONLY);
  return FHandle >= 0;
}

void TKRVRollbackJournal::OpenForWriting() {
  // A handle opened for reading only (by ReadLive) is replaced.
  if (FHandle >= 0 && !FHandleWritable) Close();
  // The name must still be this handle's file: one replaced under it (by
  // a link, say) is met afresh, else the commit would be journaled where
  // no opener looks.
  if (FHandle >= 0 && !StillNamed()) Close();
  if (FHandle >= 0) return;
  FHandle = OpenGuarded(O_RDWR | O_CREAT);
  if (FHandle < 0) RaiseIO("open", errno);
  FHandleWritable = true;
}

void TKRVRollbackJournal::Write(const TKRVJournalContent& content, bool sync) {
  std::vector<TKRVJournalEntryRef> entries;
  entries.reserve(content.Entries.size());
  for (const auto& e : content.Entries) entries.push_back(RefOf(e));
  Write(content, entries, sync);
}

uint8_t* TKRVRollbackJournal::BatchBuffer(size_t count) {
  if (FBatchSize < count) {
    FBatch = std::make_unique_for_overwrite<uint8_t[]>(count);
    FBatchSize = count;
  }
  return FBatch.get();
}

void TKRVRollbackJournal::Write(const TKRVJournalContent& head, const std::vector<TKRVJournalEntryRef>& entries,
                                bool sync, const TKRVJournalFileReader& read) {
  struct TListed final : TKRVJournalEntrySource {
    const std::vector<TKRVJournalEntryRef>& List;
    size_t At = 0;
    explicit TListed(const std::vector<TKRVJournalEntryRef>& list) : List(list) {}
    void Restart() override { At = 0; }
    bool Next(TKRVJournalEntryRef& entry) override {
      if (At == List.size()) return false;
      entry = List[At++];
      return true;
    }
  } listed(entries);
  Write(head, listed, sync, read);
}

void TKRVRollbackJournal::Write(const TKRVJournalContent& head, TKRVJournalEntrySource& entries, bool sync,
                                const TKRVJournalFileReader& read) {
  OpenForWriting();
  // The journal keeps room for the small changes that take back a refused
  // one (a rename, a table dropped again), beyond its end, so that those
  // never meet the full disk the refused change left: without that room no
  // change starts.
  if (!FRoomKept) {
    if (::fallocate(FHandle, FALLOC_FL_KEEP_SIZE, 0, KeptRoom) == 0)
      FRoomKept = true;
    else if (errno == ENOSPC)
      RaiseIO("write", ENOSPC);
  }
  FKnownSpent = false;
  FLiveEntries.reset();
  // Straight from the entries' bytes, a batch of pieces per system call.
  // When everything fits one batch, the header goes first in the same call;
  // otherwise the entries go first and the header last. Either way nothing
  // is synced in between, so a header that reached the disk without its
  // entries is told apart by the entries' CRC, not by the order.
  constexpr int kPieces = 1024;  // the system's limit per call
  size_t needed = 1, fromFile = 0, largest = 0, count = 0;
  TKRVJournalEntryRef e;
  for (entries.Restart(); entries.Next(e); ++count) {
    needed += StoredLength(e) > 0 ? 2 : 1;
    if (!e.FromFile) continue;
    fromFile += e.Length;
    largest = std::max<size_t>(largest, e.Length);
  }
  const size_t room = std::max(BatchBytes, largest);
  const bool oneCall = needed <= static_cast<size_t>(kPieces) && fromFile <= room;
  uint8_t* const batch = fromFile > 0 ? BatchBuffer(std::min(fromFile, room)) : nullptr;
  size_t used = 0;  // bytes of `batch` the pieces not yet written hold
  // A head for every piece one call may take: each call's heads are written
  // over by the next's.
  FEntryHeads.resize(static_cast<size_t>(kPieces) * F::kEntryHead);
  size_t heads = 0;
  uint8_t header[F::kHeaderSize];
  iovec iov[kPieces];
  int pieces = oneCall ? 1 : 0;
  int64_t batchAt = oneCall ? 0 : F::kHeaderSize;
  uint64_t entriesLength = 0;
  uint32_t crc = 0;
  int error = 0;
  auto flush = [&] {
    if (pieces == 0) return;
    int64_t length = 0;
    for (int i = 0; i < pieces; ++i) length += static_cast<int64_t>(iov[i].iov_len);
    if (!WriteVector(FHandle, iov, pieces, batchAt, error)) RaiseIO("write", error);
    batchAt += length;
    pieces = 0;
    used = 0;
    heads = 0;
  };
  auto add = [&](const TKRVJournalEntryRef& entry, const uint8_t* bytes) {
    if (pieces + 2 > kPieces) flush();
    uint8_t* entryHead = FEntryHeads.data() + heads++ * F::kEntryHead;
    PutEntryHead(entryHead, entry);
    crc = Crc(crc, entryHead, F::kEntryHead);
    const uint32_t stored = StoredLength(entry);
    crc = Crc(crc, bytes, stored);
    entriesLength += F::kEntryHead + stored;
    iov[pieces++] = {entryHead, static_cast<size_t>(F::kEntryHead)};
    if (stored > 0) iov[pieces++] = {const_cast<uint8_t*>(bytes), stored};
  };
  std::vector<TKRVJournalEntryRef>& run = FRun;
  entries.Restart();
  bool more = entries.Next(e);
  while (more) {
    if (!e.FromFile) {
      add(e, e.Bytes);
      more = entries.Next(e);
      continue;
    }
    // A run of neighbours read from the file with one call: as much of it
    // as a batch takes, and a batch begun is written first when the run
    // does not fit in what it has left, so that a run is split only when
    // longer than a batch.
    const int first = oneCall ? 1 : 0;
    run.assign(1, e);
    int64_t length = e.Length;
    for (;;) {
      more = entries.Next(e);
      if (!more || !e.FromFile || e.Position != run.back().Position + run.back().Length ||
          static_cast<size_t>(length) + e.Length > room || first + 2 * static_cast<int>(run.size() + 1) > kPieces)
        break;
      length += e.Length;
      run.push_back(e);
    }
    if (used + static_cast<size_t>(length) > room || pieces + 2 * static_cast<int>(run.size()) > kPieces) flush();
    uint8_t* at = batch + used;
    read(run[0].Position, at, length);
    used += static_cast<size_t>(length);
    for (const TKRVJournalEntryRef& r : run) {
      // Bytes that read as zeros (pages the file grew by before the commit
      // and nobody wrote since) go as a zero entry: its head alone.
      if (KRVAllZero(at, r.Length))
        add(TKRVJournalEntryRef{r.Position, nullptr, r.Length}, nullptr);
      else
        add(r, at);
      at += r.Length;
    }
  }
  EncodeHeader(header, head, static_cast<uint32_t>(count), entriesLength, crc, StoredName(FDatabaseFileName));
  if (oneCall) {
    iov[0] = {header, static_cast<size_t>(F::kHeaderSize)};
    flush();
  } else {
    flush();
    if (!WriteAll(FHandle, header, F::kHeaderSize, 0, error)) RaiseIO("write", error);
  }
  if (sync && !Sync(FHandle, error)) RaiseIO("write", error);
  if (sync && !FDirectorySynced) {
    // The journal's name must survive a crash together with its bytes
    // (once per open: the file is kept from then on).
    FDirectorySynced = true;
    const size_t slash = FFileName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : FFileName.substr(0, slash));
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      ::fsync(d);
      ::close(d);
    }
  }
}

void TKRVRollbackJournal::Spend(bool sync) {
  FLiveEntries.reset();
  if (FHandle < 0 || !FHandleWritable) {
    Close();
    FHandle = OpenGuarded(O_RDWR);
    if (FHandle < 0) {
      if (errno == ENOENT) return;
      RaiseIO("open", errno);
    }
    FHandleWritable = true;
  }
  const uint8_t zeros[F::kMagicSize] = {};
  int error = 0;
  if (!WriteAll(FHandle, zeros, sizeof zeros, 0, error)) {
    // The mark did not go in whole (a full disk can refuse even these
    // bytes). A journal cut to nothing is spent as well, and a cut needs no
    // room; failing that, one whose magic the short write broke is never
    // played back either. Only a journal that still reads as live is not
    // spent: the caller plays it back, so the file holds its old state.
    if (!CutTo(0) && LiveMagic()) RaiseIO("write", error);
  } else {
    // A spent journal does not keep the room a large change took.
    struct stat st {};
    if (::fstat(FHandle, &st) == 0 && st.st_size > SpentSizeLimit) CutTo(0);
  }
  FKnownSpent = true;
  // A failed sync is not raised: the file it guards is synced already, so
  // the commit stands (reporting it as failed would leave the caller's
  // picture of the file behind the file). Only a power failure before the
  // mark reaches the disk could then play the commit back.
  if (sync) Sync(FHandle, error);
}

bool TKRVRollbackJournal::CutTo(int64_t size) {
  if (Hooked("truncate") != 0) return false;
  FRoomKept = false;
  return ::ftruncate(FHandle, static_cast<off_t>(size)) == 0;
}

bool TKRVRollbackJournal::LiveMagic() {
  uint8_t magic[F::kMagicSize] = {};
  // Unreadable: it may still be live.
  if (!ReadAll(FHandle, magic, sizeof magic, 0)) return true;
  return std::memcmp(magic, F::kMagic, F::kMagicSize) == 0;
}

bool TKRVRollbackJournal::LooksLive(bool trustSpent) {
  if (trustSpent && FKnownSpent) return false;
  if (!OpenHandle()) return false;
  uint8_t magic[F::kMagicSize] = {};
  if (!ReadAll(FHandle, magic, sizeof magic, 0)) return false;
  const bool live = std::memcmp(magic, F::kMagic, F::kMagicSize) == 0;
  FKnownSpent = !live && std::all_of(magic, magic + F::kMagicSize, [](uint8_t b) { return b == 0; });
  return live;
}

bool TKRVRollbackJournal::ReadLive(TKRVJournalContent& content, TKRVJournalDamage* damage) {
  FLiveEntries.reset();
  if (damage) *damage = TKRVJournalDamage::None;
  if (!LooksLive()) return false;
  struct stat st {};
  if (::fstat(FHandle, &st) != 0 || st.st_size < F::kHeaderSize) return false;
  uint8_t header[F::kHeaderSize];
  if (!ReadAll(FHandle, header, sizeof header, 0)) return false;
  TKRVJournalContent c;
  TEntriesHead head;
  const THeaderRead read = ReadHeader(header, StoredName(FDatabaseFileName), c, head, true);
  if (read == THeaderRead::Unreadable) return false;
  // Checked whole before anything is played back, a piece at a time.
  bool whole = read == THeaderRead::Playable && head.Length <= static_cast<uint64_t>(st.st_size) - F::kHeaderSize;
  if (whole) {
    TEntryReader reader(FHandle, head.Length);
    whole = WalkEntries(
        head, [&](size_t count) { return reader.Take(count); }, TEntryReader::kReadPiece,
        [&](int64_t position, const uint8_t*, uint32_t count) {
          c.EntriesEnd = std::max(c.EntriesEnd, position + static_cast<int64_t>(count));
        });
  }
  if (!whole) {
    // A whole header of this database over entries that fail their
    // checks: the caller judges by the header whether the file may
    // already hold some of the commit.
    if (damage) {
      *damage = read == THeaderRead::Playable ? TKRVJournalDamage::Entries : TKRVJournalDamage::Header;
      content = std::move(c);
    }
    return false;
  }
  FLiveEntries = head;
  content = std::move(c);
  return true;
}

void TKRVRollbackJournal::ReadLiveEntries(const TKRVJournalEntryVisitor& visit) {
  if (!FLiveEntries || FHandle < 0) RaiseIO("read", EIO);
  const TEntriesHead head = *FLiveEntries;
  TEntryReader reader(FHandle, head.Length);
  if (!WalkEntries(head, [&](size_t count) { return reader.Take(count); }, TEntryReader::kReadPiece, visit))
    RaiseIO("read", EIO);
}
