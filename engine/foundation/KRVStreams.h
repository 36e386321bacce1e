// The engine's byte streams: the base with its lock, copy block size and
// progress callback, and the memory, file and temporary streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/KRVStream.h"

// Default block sizes and limits of the streams.
constexpr int32_t kKRVStreamBlockSize = 102400;
constexpr int32_t kKRVFileStreamBlockSize = 102400;
constexpr int32_t kKRVTemporaryStreamBlockSize = 102400;
constexpr int32_t kKRVTemporaryStreamMemoryLimit = 1048576;

// Base of every engine stream. Adds a lock for callers that share a stream
// between threads (no stream operation takes it by itself), the piece size
// of the whole-stream copies with a progress callback, and the Modified flag
// that the client layer sets and the BLOB managers read.
class TKRVStream : public TStream {
 public:
  using TProgressEvent = std::function<void(TKRVStream* sender, double percent)>;

  TKRVStream() = default;
  TKRVStream(const TKRVStream&) = delete;
  TKRVStream& operator=(const TKRVStream&) = delete;

  virtual void Lock() { FLock.lock(); }
  virtual void Unlock() { FLock.unlock(); }

  // Calls OnProgress with (this, percent) when one is set.
  void DoProgress(double percent);
  // Copies the whole of this stream, in pieces of BlockSize bytes, to `dest`
  // at its position. Both positions are restored afterwards. 10418 for
  // BlockSize 0; a short read raises 10146, a short write to `dest` 10147
  // (what was written stays, positions are not restored).
  void SaveToStream(TStream& dest);
  // LoadFromStreamPart(source, source size, 0).
  void LoadFromStream(TStream& source);
  // Replaces the content of this stream by `count` bytes of `source` from
  // `offset`. Both positions are restored afterwards. 10419 for BlockSize 0;
  // a short read of `source` raises 10148, a short write here 10149.
  void LoadFromStreamPart(TStream& source, int64_t count, int64_t offset);

  int32_t BlockSize = kKRVStreamBlockSize;
  TProgressEvent OnProgress;
  bool Modified = false;

 private:
  std::recursive_mutex FLock;
};

// A stream over one block of the engine memory manager, owned by the stream.
// Growing reserves twice the requested size; shrinking keeps the capacity;
// size 0 frees the block. Bytes between the old end and a larger new size,
// whether reached by SetSize or by a write past the end, read as zeros.
class TKRVMemoryStream : public TKRVStream {
 public:
  // With `buffer` (an engine memory-manager block) the stream adopts it:
  // Size = Capacity = its data size. Otherwise `initialCapacity` > 0 reserves
  // that many bytes with Size 0.
  explicit TKRVMemoryStream(void* buffer = nullptr, int32_t initialCapacity = 0);
  ~TKRVMemoryStream() override;

  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Origins 0, 1, 2; the new position is kept unclamped (reads past the end
  // give 0 bytes, a write there extends the stream). Other origins leave the
  // position unchanged; a target outside the 64-bit range returns -1 without
  // a move.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  uint8_t* Memory() const { return FMemory; }
  int32_t Capacity() const { return FCapacity; }

 private:
  // Makes Size `newSize` without clearing anything.
  void Resize(int64_t newSize);

  uint8_t* FMemory = nullptr;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  int64_t FPosition = 0;
};

// A stream over an operating-system file. Mode kKRVCreateFileMode creates
// (truncates) the file for reading and writing; other modes open an
// existing file with the access in their low two bits (0 read, 1 write,
// 2 read-write; the share bits are not emulated). With DeleteOnClose the
// file's name is removed as soon as it is created, so nothing is left
// behind however the process ends.
class TKRVFileStream : public TKRVStream {
 public:
  static constexpr uint16_t kKRVCreateFileMode = 0xFFFF;

  // Raises 10104 when the file cannot be created, 10105 when it cannot be
  // opened.
  TKRVFileStream(const std::string& fileName, uint16_t mode, bool deleteOnClose);
  ~TKRVFileStream() override;
  // A new temporary file (GetTemporaryFileName's folder and name), opened
  // once by the descriptor that made it and unlinked at once: its data
  // goes with the stream. Raises 10104 when it cannot be made.
  static std::unique_ptr<TKRVFileStream> CreateTemporary();

  // Sets the end of file there (std::system_error on failure) and moves a
  // position beyond it to the new end.
  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  // A failing read or write reports the bytes done so far (0 for none).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // A seek to a negative position fails with -1 and leaves the position.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool DeleteOnClose() const { return FDeleteOnClose; }

 private:
  TKRVFileStream(int handle, const std::string& fileName);

  int FHandle = -1;
  std::string FFileName;
  uint16_t FMode;
  bool FDeleteOnClose;
  int64_t FPosition = 0;
};

// A stream that keeps its data in memory until a write would make it larger
// than MemoryLimit, then moves everything, position included, to a new
// temporary file (deleted when the stream is freed) and stays there. With
// DisableTempFiles it never moves.
class TKRVTemporaryStream : public TKRVStream {
 public:
  explicit TKRVTemporaryStream(bool disableTempFiles);
  ~TKRVTemporaryStream() override;

  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  bool InMemory() const { return FInMemory; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  // The temporary file's name (its directory entry is already gone); empty
  // while in memory.
  const std::string& FileName() const { return FFileName; }

  int32_t MemoryLimit = kKRVTemporaryStreamMemoryLimit;

 private:
  TKRVStream& Current() const;

  std::unique_ptr<TKRVMemoryStream> FMemoryStream;
  std::unique_ptr<TKRVFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
};
