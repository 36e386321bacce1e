// What every fuzz target shares: the engine's modules started once, the
// input taken apart from the front, and the one rule of every reader of
// stored or outside bytes: bad input may raise EKRVException with a coded
// error, nothing else. Another exception, or a code of the memory manager
// that means a block was damaged or not its own, stops the run (abort, so
// the fuzzer keeps the input as a crash).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVModules.h"
#include "engine/foundation/KRVStreams.h"
#include "platform/KRVConvertError.h"

namespace krvfuzz {

// The memory manager's codes for a foreign pointer (30001, 30002, 30005)
// and an overwritten guard (30137). ReallocMem and GetMem (30014, 30015)
// carry their cause's whole message, so a wrapped one shows there.
// A message that quotes the input ('...', a filter or statement text) is
// searched outside the quotes only, so an input that spells out such a
// message is not taken for one.
inline bool IsMemoryCorruption(const EKRVException& e) {
  static constexpr int32_t kCodes[] = {30001, 30002, 30005, 30137};
  std::string message = e.Message();
  const size_t open = message.find('\''), close = message.rfind('\'');
  if (open != std::string::npos && close > open) message.erase(open, close - open + 1);
  for (int32_t code : kCodes) {
    if (e.NativeErrorCode() == code) return true;
    if (message.find("Native error: " + std::to_string(code)) != std::string::npos) return true;
  }
  return false;
}

[[noreturn]] inline void Fail(const char* what, const char* message) {
  std::fprintf(stderr, "\n*** %s: %s\n", what, message);
  std::fflush(stderr);
  std::abort();
}

// Runs one input through `body`. `convertErrorIsCoded` admits the
// platform's conversion error too, for readers whose callers expect it.
template <class F>
void Run(F&& body, bool convertErrorIsCoded = false) {
  try {
    body();
  } catch (const EKRVException& e) {
    if (IsMemoryCorruption(e)) Fail("memory manager corruption", e.what());
  } catch (const EKRVConvertError& e) {
    if (!convertErrorIsCoded) Fail("exception other than EKRVException", e.what());
  } catch (const std::exception& e) {
    Fail("exception other than EKRVException", e.what());
  } catch (...) {
    Fail("exception other than EKRVException", "(not a std::exception)");
  }
}

// A property every well-formed input must keep (a round trip, agreement
// with a peer); a broken one stops the run like a crash.
inline void Check(bool ok, const char* what) {
  if (!ok) Fail("check failed", what);
}

// The input taken from the front: fixed-size parameters first, the stored
// bytes last, so a seed is its parameters followed by real stored bytes.
// Past the end every value reads as 0.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t U16() {
    uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // `count` bytes (fewer at the end).
  std::string_view Bytes(size_t count) {
    size_t n = count < FSize - FPos ? count : FSize - FPos;
    std::string_view s(reinterpret_cast<const char*>(FData + FPos), n);
    FPos += n;
    return s;
  }
  std::string_view Rest() { return Bytes(FSize - FPos); }
  size_t Left() const { return FSize - FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// A memory stream holding `bytes`, positioned at 0.
inline void FillStream(TKRVMemoryStream& stream, std::string_view bytes) {
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.Seek(int64_t{0}, TSeekOrigin::soBeginning);
}

}  // namespace krvfuzz

// Every target starts the engine's modules once.
#define KRV_FUZZ_INITIALIZE                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {        \
    KRVStartEngineModules();                                  \
    return 0;                                                 \
  }
