#include "engine/foundation/KRVStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "platform/KRVRegularFile.h"

// ---- TKRVStream ----

void TKRVStream::DoProgress(double percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TKRVStream::SaveToStream(TStream& dest) {
  if (BlockSize == 0) KRVRaise(gFoundationMessages, 10418);
  int64_t ownPosition = Position();
  int64_t destPosition = dest.Position();
  SetPosition(0);
  int64_t copied = 0;
  DoProgress(0);
  int64_t size = Size();
  TKRVMemBlock buffer(BlockSize);
  while (copied < size) {
    int32_t n = BlockSize < size - copied ? BlockSize : static_cast<int32_t>(size - copied);
    int64_t before = Position();
    int32_t got = Read(buffer.Data(), n);
    if (got != n) KRVRaise(gFoundationMessages, 10146, {before, size, n, got});
    before = dest.Position();
    int32_t put = dest.Write(buffer.Data(), n);
    if (put != n) KRVRaise(gFoundationMessages, 10147, {before, dest.Size(), n, put});
    copied += n;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100);
  }
  buffer.Release();
  SetPosition(ownPosition);
  dest.SetPosition(destPosition);
  DoProgress(100);
}

void TKRVStream::LoadFromStream(TStream& source) { LoadFromStreamPart(source, source.Size(), 0); }

void TKRVStream::LoadFromStreamPart(TStream& source, int64_t count, int64_t offset) {
  if (BlockSize == 0) KRVRaise(gFoundationMessages, 10419);
  int64_t ownPosition = Position();
  int64_t sourcePosition = source.Position();
  source.SetPosition(offset);
  SetSize(int64_t{0});
  SetPosition(0);
  DoProgress(0);
  TKRVMemBlock buffer(BlockSize);
  int64_t end = offset + count;
  for (int64_t at = source.Position(); at < end; at = source.Position()) {
    int32_t n = BlockSize >= end - at ? static_cast<int32_t>(end - at) : BlockSize;
    int32_t got = source.Read(buffer.Data(), n);
    if (got != n) KRVRaise(gFoundationMessages, 10148, {at, source.Size(), n, got});
    int64_t before = Position();
    int32_t put = Write(buffer.Data(), n);
    if (put != n) KRVRaise(gFoundationMessages, 10149, {before, Size(), n, put});
    int64_t sourceSize = source.Size();
    DoProgress(sourceSize > 0 ? static_cast<double>(source.Position()) / static_cast<double>(sourceSize) * 100 : 100);
  }
  buffer.Release();
  SetPosition(ownPosition);
  source.SetPosition(sourcePosition);
  DoProgress(100);
}

// ---- TKRVMemoryStream ----

TKRVMemoryStream::TKRVMemoryStream(void* buffer, int32_t initialCapacity) {
  if (buffer) {
    FMemory = static_cast<uint8_t*>(buffer);
    FSize = FCapacity = static_cast<int32_t>(EngineMemoryManager->GetMemSize(buffer));
  } else if (initialCapacity > 0) {
    FMemory = static_cast<uint8_t*>(EngineMemoryManager->GetMem(initialCapacity));
    FCapacity = initialCapacity;
  }
}

TKRVMemoryStream::~TKRVMemoryStream() {
  try {
    SetSize(int64_t{0});
  } catch (...) {
  }
}

void TKRVMemoryStream::Resize(int64_t newSize) {
  if (newSize <= 0) {
    FSize = 0;
    FCapacity = 0;
    if (FMemory) EngineMemoryManager->FreeAndNillMem(FMemory);
  } else if (FCapacity == 0 || !FMemory) {
    FMemory = static_cast<uint8_t*>(EngineMemoryManager->GetMem(newSize));
    FSize = FCapacity = static_cast<int32_t>(newSize);
  } else if (newSize > FCapacity) {
    // Twice the size, but never more than a block can hold.
    int64_t capacity = std::max(newSize, std::min(2 * newSize, TKRVMemoryManager::kMaxBlockSize));
    EngineMemoryManager->ReallocMem(FMemory, false, capacity);
    FCapacity = static_cast<int32_t>(capacity);
    FSize = static_cast<int32_t>(newSize);
  } else {
    FSize = static_cast<int32_t>(newSize);
  }
  if (FPosition > FSize) FPosition = FSize;
}

void TKRVMemoryStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVMemoryStream::SetSize(int64_t newSize) {
  int32_t oldSize = FSize;
  Resize(newSize);
  if (FSize > oldSize) std::memset(FMemory + oldSize, 0, static_cast<size_t>(FSize - oldSize));
}

int32_t TKRVMemoryStream::Read(void* buffer, int32_t count) {
  if (FPosition < 0 || FPosition >= FSize || count < 1) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TKRVMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count < 1 || FPosition > INT64_MAX - count) return 0;
  int64_t end = FPosition + count;
  if (end > FSize) {
    int32_t oldSize = FSize;
    int64_t position = FPosition;
    Resize(end);
    FPosition = position;
    // A write past the end leaves no stale bytes in the gap before it.
    if (FPosition > oldSize) std::memset(FMemory + oldSize, 0, static_cast<size_t>(FPosition - oldSize));
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int32_t TKRVMemoryStream::Seek(int32_t offset, uint16_t origin) {
  if (origin > 2) return static_cast<int32_t>(FPosition);
  return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), static_cast<TSeekOrigin>(origin)));
}

int64_t TKRVMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t position = FPosition;
  bool outside = false;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position = offset;
      break;
    case TSeekOrigin::soCurrent:
      outside = __builtin_add_overflow(FPosition, offset, &position);
      break;
    case TSeekOrigin::soEnd:
      outside = __builtin_add_overflow(int64_t{FSize}, offset, &position);
      break;
  }
  // A target outside the 64-bit range: no move, as a failed seek.
  if (outside) return -1;
  FPosition = position;
  return FPosition;
}

// ---- TKRVFileStream ----

TKRVFileStream::TKRVFileStream(const std::string& fileName, uint16_t mode, bool deleteOnClose)
    : FFileName(fileName), FMode(mode), FDeleteOnClose(deleteOnClose) {
  BlockSize = kKRVFileStreamBlockSize;
  if (mode == kKRVCreateFileMode) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (FHandle < 0) KRVRaise(gFoundationMessages, 10104, {fileName});
    if (deleteOnClose) ::unlink(fileName.c_str());
  } else {
    static constexpr int kAccess[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
    // Never waiting on a named pipe or a device at the name: only a regular
    // file is opened.
    FHandle = KRVOpenRegularFile(fileName, kAccess[mode & 3]).Handle;
    if (FHandle < 0) KRVRaise(gFoundationMessages, 10105, {fileName, static_cast<int>(mode)});
  }
}

TKRVFileStream::TKRVFileStream(int handle, const std::string& fileName)
    : FHandle(handle), FFileName(fileName), FMode(kKRVCreateFileMode), FDeleteOnClose(true) {
  BlockSize = kKRVFileStreamBlockSize;
}

std::unique_ptr<TKRVFileStream> TKRVFileStream::CreateTemporary() {
  std::string name;
  const int handle = CreateTemporaryFile(name);
  ::unlink(name.c_str());
  return std::unique_ptr<TKRVFileStream>(new TKRVFileStream(handle, name));
}

TKRVFileStream::~TKRVFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TKRVFileStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, newSize) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot set the end of file " + FFileName);
  if (FPosition > newSize) FPosition = newSize;
}

int32_t TKRVFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t r = ::pread(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done),
                        FPosition + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<int32_t>(r);
  }
  FPosition += done;
  return done;
}

int32_t TKRVFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t r = ::pwrite(FHandle, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done),
                         FPosition + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<int32_t>(r);
  }
  FPosition += done;
  return done;
}

int32_t TKRVFileStream::Seek(int32_t offset, uint16_t origin) {
  if (origin > 2) return -1;
  return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), static_cast<TSeekOrigin>(origin)));
}

int64_t TKRVFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      break;
    case TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case TSeekOrigin::soEnd: {
      struct stat st{};
      if (::fstat(FHandle, &st) != 0) return -1;
      base = st.st_size;
      break;
    }
    default:
      return -1;
  }
  if (offset > 0 ? base > INT64_MAX - offset : false) return -1;
  int64_t position = base + offset;
  if (position < 0) return -1;
  FPosition = position;
  return FPosition;
}

// ---- TKRVTemporaryStream ----

TKRVTemporaryStream::TKRVTemporaryStream(bool disableTempFiles)
    : FMemoryStream(std::make_unique<TKRVMemoryStream>()), FDisableTempFiles(disableTempFiles) {
  BlockSize = kKRVTemporaryStreamBlockSize;
}

TKRVTemporaryStream::~TKRVTemporaryStream() = default;

TKRVStream& TKRVTemporaryStream::Current() const {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

void TKRVTemporaryStream::SetSize(int32_t newSize) { Current().SetSize(newSize); }
void TKRVTemporaryStream::SetSize(int64_t newSize) { Current().SetSize(newSize); }
int32_t TKRVTemporaryStream::Read(void* buffer, int32_t count) { return Current().Read(buffer, count); }
int32_t TKRVTemporaryStream::Seek(int32_t offset, uint16_t origin) { return Current().Seek(offset, origin); }
int64_t TKRVTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Current().Seek(offset, origin); }

int32_t TKRVTemporaryStream::Write(const void* buffer, int32_t count) {
  if (!FInMemory) return FFileStream->Write(buffer, count);
  if (!FDisableTempFiles && FMemoryStream->Size() + static_cast<int64_t>(count) > MemoryLimit) {
    std::unique_ptr<TKRVFileStream> file = TKRVFileStream::CreateTemporary();
    file->LoadFromStream(*FMemoryStream);
    file->SetPosition(FMemoryStream->Position());
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
    return FFileStream->Write(buffer, count);
  }
  return FMemoryStream->Write(buffer, count);
}
