#include "engine/foundation/KRVCompression.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/KRVBZip2.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVPpm.h"
#include "engine/foundation/KRVZlib.h"

namespace {

// Model order and model memory (MB) of the PPM coder by level 1..9.
constexpr int32_t kPpmModelOrder[10] = {0, 2, 3, 4, 5, 7, 8, 10, 13, 16};
constexpr int32_t kPpmModelMemoryMB[10] = {0, 2, 3, 7, 16, 22, 25, 40, 100, 100};

constexpr std::string_view kAlgorithmNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};

// The checked helpers share the texts of the streams' own copy errors.
constexpr int32_t kReadTextCode = 10146;
constexpr int32_t kWriteTextCode = 10147;
constexpr int32_t kSeekTextCode = 10080;

// Holds the process-wide PPM lock for one coder call, whatever happens in it.
struct TPpmLockGuard {
  TPpmLockGuard() { EnterPpmLock(); }
  ~TPpmLockGuard() { LeavePpmLock(); }
  TPpmLockGuard(const TPpmLockGuard&) = delete;
  TPpmLockGuard& operator=(const TPpmLockGuard&) = delete;
};

bool PpmCompressBuffer(uint8_t level, const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize) {
  if (level < 1 || level > 9) return false;
  int64_t capacity = static_cast<int64_t>(inSize) + inSize / 20 + 50;
  if (capacity > INT32_MAX) return false;
  TKRVHeapBuffer buf;
  int32_t written = 0;
  {
    TPpmLockGuard lock;
    buf.reset(static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(capacity))));
    if (buf)
      written = PpmCompress(inBuf, inSize, buf.get(), static_cast<int32_t>(capacity), kPpmModelOrder[level],
                            kPpmModelMemoryMB[level]);
  }
  if (written <= 0 || written > capacity) return false;
  outBuf = buf.release();
  outSize = written;
  return true;
}

bool PpmDecompressBuffer(const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize) {
  int32_t expected = outSize;
  outSize = 0;
  if (expected <= 0) return false;
  TKRVHeapBuffer buf;
  int32_t written = 0;
  {
    TPpmLockGuard lock;
    buf.reset(static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(expected))));
    if (buf) written = PpmDecompress(inBuf, inSize, buf.get(), expected);
  }
  if (written <= 0 || written > expected) return false;
  outBuf = buf.release();
  outSize = written;
  return true;
}

// Slice tables of the reflected polynomial: T[0] is the classic byte table;
// T[k][b] is the CRC of byte b followed by k zero bytes, so eight bytes are
// folded per step with the same result as eight single-byte steps.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr auto kCrcTables = MakeCrcTables();

uint32_t CrcBytewise(uint32_t crc, const uint8_t* p, int64_t n) {
  while (n-- > 0) crc = (crc >> 8) ^ kCrcTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t CrcSliced(uint32_t crc, const uint8_t* p, int64_t n) {
  while (n >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    crc = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
          kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFF] ^ kCrcTables[2][(hi >> 8) & 0xFF] ^
          kCrcTables[1][(hi >> 16) & 0xFF] ^ kCrcTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  return CrcBytewise(crc, p, n);
}

#if defined(__x86_64__)
// Carry-less multiplication folding: the register is kept as 128 bits that
// are congruent to the CRC state, and 16 bytes at a time are folded in by
// multiplying with x^k mod P for the distance k they move. Constants are in
// the bit-reflected domain, shifted left by one (33 bits), as the reflected
// CRC needs.
constexpr uint64_t kPoly = 0x104C11DB7;  // P(x), normal bit order

constexpr uint64_t XPowModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kPoly;
  }
  return r;
}

constexpr uint64_t Reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (v & (uint64_t{1} << i)) r |= uint64_t{1} << (bits - 1 - i);
  return r;
}

constexpr uint64_t FoldConstant(int n) { return Reflect(XPowModP(n), 32) << 1; }

// floor(x^64 / P), the Barrett constant.
constexpr uint64_t BarrettMu() {
  unsigned __int128 r = static_cast<unsigned __int128>(1) << 64;
  uint64_t q = 0;
  for (int i = 64; i >= 32; --i) {
    if ((r >> i) & 1) {
      r ^= static_cast<unsigned __int128>(kPoly) << (i - 32);
      q |= uint64_t{1} << (i - 32);
    }
  }
  return q;
}

constexpr uint64_t kFold4Lo = FoldConstant(4 * 128 + 32);  // four lanes of 128 bits ahead
constexpr uint64_t kFold4Hi = FoldConstant(4 * 128 - 32);
constexpr uint64_t kFold1Lo = FoldConstant(128 + 32);  // one lane ahead
constexpr uint64_t kFold1Hi = FoldConstant(128 - 32);
constexpr uint64_t kFold64 = FoldConstant(64);
constexpr uint64_t kBarrettMu = Reflect(BarrettMu(), 33);
constexpr uint64_t kPolyReflected = Reflect(kPoly, 33);
static_assert(kPolyReflected == 0x1DB710641);

__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFinish(__m128i acc, const uint8_t* p, int64_t n);

// `n` >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFolded(uint32_t crc, const uint8_t* p, int64_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i a1 = load(p + 16);
  __m128i a2 = load(p + 32);
  __m128i a3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
  for (; n >= 64; p += 64, n -= 64) {
    a0 = Fold(a0, k4, load(p));
    a1 = Fold(a1, k4, load(p + 16));
    a2 = Fold(a2, k4, load(p + 32));
    a3 = Fold(a3, k4, load(p + 48));
  }
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  __m128i acc = Fold(a0, k1, a1);
  acc = Fold(acc, k1, a2);
  acc = Fold(acc, k1, a3);
  return CrcFinish(acc, p, n);
}

// The lanes folded into `acc`, then the rest of the input (`n` a multiple of
// 16) one lane at a time, reduced to the CRC.
__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFinish(__m128i acc, const uint8_t* p, int64_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  for (; n >= 16; p += 16, n -= 16) acc = Fold(acc, k1, load(p));

  // 128 -> 64 bits: the low half moves 96 bits ahead onto the high half.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k1, 0x10));
  // 64 -> 32 bits ahead of the CRC: the low 32 bits move 64 bits on.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  acc = _mm_xor_si128(_mm_srli_si128(acc, 4), _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), k64, 0x00));
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolyReflected));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(acc, t), 1));
}

// `count` lanes of 128 bits in input order folded into one, then CrcFinish.
__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFinishLanes(const __m128i* lanes, int count, const uint8_t* p,
                                                                  int64_t n) {
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  __m128i acc = lanes[0];
  for (int i = 1; i < count; ++i) acc = Fold(acc, k1, lanes[i]);
  return CrcFinish(acc, p, n);
}

// The same on the 256-bit carry-less multiply: eight lanes of 128 bits
// folded 1024 bits ahead, two to a register. `n` >= 256 and a multiple of 16.
constexpr uint64_t kFold8Lo = FoldConstant(8 * 128 + 32);
constexpr uint64_t kFold8Hi = FoldConstant(8 * 128 - 32);

#define KRV_WIDE_CLMUL __attribute__((target("avx2,pclmul,vpclmulqdq,sse4.1")))

KRV_WIDE_CLMUL inline __m256i LoadWide(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

KRV_WIDE_CLMUL inline __m256i FoldWide(__m256i acc, __m256i k, __m256i next) {
  const __m256i lo = _mm256_clmulepi64_epi128(acc, k, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(acc, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

KRV_WIDE_CLMUL uint32_t CrcFoldedWide(uint32_t crc, const uint8_t* p, int64_t n) {
  const __m256i start = _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0);
  __m256i a0 = _mm256_xor_si256(LoadWide(p), start);
  __m256i a1 = LoadWide(p + 32);
  __m256i a2 = LoadWide(p + 64);
  __m256i a3 = LoadWide(p + 96);
  p += 128;
  n -= 128;
  const __m256i k8 = _mm256_set_epi64x(static_cast<long long>(kFold8Hi), static_cast<long long>(kFold8Lo),
                                       static_cast<long long>(kFold8Hi), static_cast<long long>(kFold8Lo));
  for (; n >= 128; p += 128, n -= 128) {
    a0 = FoldWide(a0, k8, LoadWide(p));
    a1 = FoldWide(a1, k8, LoadWide(p + 32));
    a2 = FoldWide(a2, k8, LoadWide(p + 64));
    a3 = FoldWide(a3, k8, LoadWide(p + 96));
  }
  // The eight lanes in input order, folded into one.
  const __m128i lanes[8] = {_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1),
                            _mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1),
                            _mm256_castsi256_si128(a2), _mm256_extracti128_si256(a2, 1),
                            _mm256_castsi256_si128(a3), _mm256_extracti128_si256(a3, 1)};
  _mm256_zeroupper();
  return CrcFinishLanes(lanes, 8, p, n);
}

#undef KRV_WIDE_CLMUL

// The same on the 512-bit carry-less multiply: sixteen lanes of 128 bits
// folded 2048 bits ahead, four to a register. `n` >= 256 and a multiple of 16.
constexpr uint64_t kFold16Lo = FoldConstant(16 * 128 + 32);
constexpr uint64_t kFold16Hi = FoldConstant(16 * 128 - 32);

#define KRV_WIDEST_CLMUL __attribute__((target("avx512f,pclmul,vpclmulqdq,sse4.1")))

KRV_WIDEST_CLMUL inline __m512i FoldWidest(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// A fold constant pair in each of the four lanes.
KRV_WIDEST_CLMUL inline __m512i FourTimes(uint64_t hi, uint64_t lo) {
  return _mm512_maskz_broadcast_i64x4(0xFF, _mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo),
                                                         static_cast<long long>(hi), static_cast<long long>(lo)));
}

KRV_WIDEST_CLMUL uint32_t CrcFoldedWidest(uint32_t crc, const uint8_t* p, int64_t n) {
  const __m512i start = _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc)));
  __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
  __m512i a1 = _mm512_loadu_si512(p + 64);
  __m512i a2 = _mm512_loadu_si512(p + 128);
  __m512i a3 = _mm512_loadu_si512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k16 = FourTimes(kFold16Hi, kFold16Lo);
  for (; n >= 256; p += 256, n -= 256) {
    a0 = FoldWidest(a0, k16, _mm512_loadu_si512(p));
    a1 = FoldWidest(a1, k16, _mm512_loadu_si512(p + 64));
    a2 = FoldWidest(a2, k16, _mm512_loadu_si512(p + 128));
    a3 = FoldWidest(a3, k16, _mm512_loadu_si512(p + 192));
  }
  // Each register folded four lanes ahead onto the next, then the last
  // one's four lanes in input order into one.
  const __m512i k4 = FourTimes(kFold4Hi, kFold4Lo);
  a1 = FoldWidest(a0, k4, a1);
  a2 = FoldWidest(a1, k4, a2);
  a3 = FoldWidest(a2, k4, a3);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(&lanes[0], a3);
  _mm256_zeroupper();
  return CrcFinishLanes(lanes, 4, p, n);
}

#undef KRV_WIDEST_CLMUL

bool gCrcNo512 = false;

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool HasWideCarrylessMultiply() {
  static const bool has =
      HasCarrylessMultiply() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return has;
}

bool HasWidestCarrylessMultiply() {
  static const bool has =
      HasCarrylessMultiply() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f");
  return has && !gCrcNo512;
}
#endif

}  // namespace

bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* inBuf, int32_t inSize, void*& outBuf,
                    int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize <= 0 || !inBuf) return false;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        ZlibCompressBuf(inBuf, inSize, level, outBuf, outSize);
        break;
      case kCompressionBZip:
        BZip2CompressBuf(inBuf, inSize, level, outBuf, outSize);
        break;
      case kCompressionPPM:
        PpmCompressBuffer(level, inBuf, inSize, outBuf, outSize);
        break;
      default:
        return false;
    }
  } catch (const std::exception&) {
    std::free(outBuf);
    outBuf = nullptr;
    outSize = 0;
    return false;
  }
  if (outSize > 0) return true;
  std::free(outBuf);
  outBuf = nullptr;
  outSize = 0;
  return false;
}

bool DecompressBuffer(uint8_t algorithm, const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  if (inSize <= 0 || !inBuf) return false;
  if (algorithm != kCompressionZlib && algorithm != kCompressionBZip && algorithm != kCompressionPPM) return false;
  int32_t expected = outSize;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        ZlibDecompressBuf(inBuf, inSize, expected, outBuf, outSize);
        break;
      case kCompressionBZip:
        BZip2DecompressBuf(inBuf, inSize, expected, outBuf, outSize);
        break;
      default:
        PpmDecompressBuffer(inBuf, inSize, outBuf, outSize);
        break;
    }
  } catch (const std::exception&) {
    std::free(outBuf);
    outBuf = nullptr;
    outSize = 0;
    return false;
  }
  if (outSize > 0) return true;
  std::free(outBuf);
  outBuf = nullptr;
  outSize = 0;
  return false;
}

void KRVCrcForceNo512(bool on) {
#if defined(__x86_64__)
  gCrcNo512 = on;
#else
  (void)on;
#endif
}

uint32_t CalcCRC32(uint32_t start, const void* data, int32_t size) {
  if (!data || size <= 0) return start;
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  // The widest fold the CPU has and the input is long enough for takes the
  // whole 16-byte lanes; the bytes after them go through the tables.
  uint32_t (*fold)(uint32_t, const uint8_t*, int64_t) = nullptr;
  if (size >= 256 && HasWidestCarrylessMultiply())
    fold = CrcFoldedWidest;
  else if (size >= 256 && HasWideCarrylessMultiply())
    fold = CrcFoldedWide;
  else if (size >= 64 && HasCarrylessMultiply())
    fold = CrcFolded;
  if (fold) {
    const int64_t folded = size & ~int64_t{15};
    return CrcSliced(fold(start, p, folded), p + folded, size - folded);
  }
#endif
  return CrcSliced(start, p, size);
}

int CreateTemporaryFile(std::string& fileName) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = (dir && *dir) ? dir : "/tmp";
  if (name.back() != '/') name += '/';
  name += "KRVXXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) KRVRaise(gFoundationMessages, 10104, {name});
  fileName = buf.data();
  return fd;
}

std::string GetTemporaryFileName() {
  std::string name;
  close(CreateTemporaryFile(name));
  return name;
}

void WriteStreamChecked(const void* buffer, int32_t count, TStream& stream, int32_t errorCode) {
  int64_t position = stream.Position();
  int32_t written = stream.Write(buffer, count);
  if (written < count)
    throw EKRVException::CreateFmt(errorCode, gFoundationMessages.Text(kWriteTextCode),
                                   {position, stream.Size(), count, written});
}

void ReadStreamChecked(void* buffer, int32_t count, TStream& stream, int32_t errorCode) {
  int64_t position = stream.Position();
  int32_t read = stream.Read(buffer, count);
  if (read < count)
    throw EKRVException::CreateFmt(errorCode, gFoundationMessages.Text(kReadTextCode),
                                   {position, stream.Size(), count, read});
}

void SeekStreamChecked(TStream& stream, int32_t errorCode, int64_t position) {
  stream.SetPosition(position);
  int64_t reached = stream.Position();
  if (reached != position)
    throw EKRVException::CreateFmt(errorCode, gFoundationMessages.Text(kSeekTextCode),
                                   {position, reached, stream.Size()});
}

void WriteByteChecked(uint8_t value, TStream& stream, int32_t errorCode) {
  WriteStreamChecked(&value, 1, stream, errorCode);
}

void WriteInt32Checked(int32_t value, TStream& stream, int32_t errorCode) {
  uint8_t bytes[4];
  KRVPutI32LE(bytes, value);
  WriteStreamChecked(bytes, 4, stream, errorCode);
}

void WriteInt64Checked(int64_t value, TStream& stream, int32_t errorCode) {
  uint8_t bytes[8];
  KRVPutU64LE(bytes, static_cast<uint64_t>(value));
  WriteStreamChecked(bytes, 8, stream, errorCode);
}

uint8_t ReadByteChecked(TStream& stream, int32_t errorCode) {
  uint8_t value = 0;
  ReadStreamChecked(&value, 1, stream, errorCode);
  return value;
}

int32_t ReadInt32Checked(TStream& stream, int32_t errorCode) {
  uint8_t bytes[4];
  ReadStreamChecked(bytes, 4, stream, errorCode);
  return KRVGetI32LE(bytes);
}

int64_t ReadInt64Checked(TStream& stream, int32_t errorCode) {
  uint8_t bytes[8];
  ReadStreamChecked(bytes, 8, stream, errorCode);
  return static_cast<int64_t>(KRVGetU64LE(bytes));
}

void RaiseStreamWriteRefused(TStream& stream, int32_t errorCode, int64_t count) {
  throw EKRVException::CreateFmt(errorCode, gFoundationMessages.Text(kWriteTextCode),
                                 {stream.Position(), stream.Size(), count, 0});
}

void RaiseStreamReadRefused(TStream& stream, int32_t errorCode, int64_t count) {
  throw EKRVException::CreateFmt(errorCode, gFoundationMessages.Text(kReadTextCode),
                                 {stream.Position(), stream.Size(), count, 0});
}

uint8_t CompressionAlgorithmFromName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (size_t i = 0; i < std::size(kAlgorithmNames); ++i)
    if (upper == kAlgorithmNames[i]) return static_cast<uint8_t>(i);
  return 0;
}
