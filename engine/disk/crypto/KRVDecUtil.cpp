/*
 * Runs data through chained protection objects in pieces, converts bytes to and from text formats,
 * and supplies the byte-level helpers around them. File and string processing both end in
 * ProcessStream, which puts all its chunks between one begin and one end of the action. Strings
 * are decoded from text before deciphering, or encoded to text after any other action. Formats are
 * found by numeric code in one process-wide registry, so a registration affects later conversions
 * everywhere, as a change of the progress handler affects later reports.
 */
#include "engine/disk/crypto/KRVDecUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Plain text replacement of the first %d, not printf: a pattern without one comes back unchanged,
// and other percent signs mean nothing.
std::string FormatInt(const char* pattern, int32_t value) {
  std::string s(pattern);
  auto p = s.find("%d");
  if (p != std::string::npos) s.replace(p, 2, std::to_string(value));
  return s;
}

std::string FormatStr(const char* pattern, const std::string& value) {
  std::string s(pattern);
  auto p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, value);
  return s;
}

// Largest piece given to one ProcessChunk call. It is a multiple of 16, so a full piece holds
// whole 16-byte cipher blocks.
constexpr int32_t kStreamBufferSize = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// TProtection

TProtection::TProtection(TProtection* protection) { SetChainedProtection(protection); }

// Drops the reference this object holds on the next link, which deletes that link if it was the
// last one.
TProtection::~TProtection() { SetChainedProtection(nullptr); }

void AddRefProtection(TProtection* value) {
  if (value != nullptr) ++value->FRefCount;
}

// Deletes the object when its last reference goes. Its destructor releases the next link in turn,
// so a chain nobody else holds unwinds link by link. The caller must not use the pointer
// afterwards.
void ReleaseProtection(TProtection* value) {
  if (value != nullptr && --value->FRefCount == 0) delete value;
}

// Walks the new chain before changing anything, so a refused call leaves the old link in place.
// With A chained to B, chaining B to A finds B on the walk and throws; chaining an object to
// itself throws too.
void TProtection::SetChainedProtection(TProtection* value) {
  if (value == FChainedProtection) return;
  for (TProtection* p = value; p != nullptr; p = p->FChainedProtection)
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  TProtection* old = FChainedProtection;
  FChainedProtection = value;
  // The new link is referenced before the old one is released. With A -> B -> C, setting A's link
  // to C may delete B, and B may hold the only other reference to C.
  AddRefProtection(value);
  ReleaseProtection(old);
}

// The base versions of BeginAction, EndAction and ProcessChunk only pass the call down the chain.
// An override that should still reach the later links has to call the base version or forward by
// itself.
void TProtection::BeginAction(TProtectionAction action) {
  if (FChainedProtection != nullptr) FChainedProtection->BeginAction(action);
}

void TProtection::EndAction(TProtectionAction action) {
  if (FChainedProtection != nullptr) FChainedProtection->EndAction(action);
}

void TProtection::ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action) {
  if (FChainedProtection != nullptr) FChainedProtection->ProcessChunk(buffer, size, action);
}

// EndAction runs exactly once whether ProcessChunk returns or throws. BeginAction stands outside
// the try, so if it throws, EndAction is not called. The return value is `size` as passed in.
int32_t TProtection::ProcessBuffer(uint8_t* buffer, int32_t size, TProtectionAction action) {
  BeginAction(action);
  try {
    ProcessChunk(buffer, size, action);
  } catch (...) {
    EndAction(action);
    throw;
  }
  EndAction(action);
  return size;
}

// A negative size means the whole source from its start; otherwise `size` bytes are taken from the
// current read position. Without a destination, or with the source as destination, the data is
// replaced in place. A size of 10000 goes through as pieces of 4096, 4096 and 1808 bytes.
void TProtection::ProcessStream(std::iostream* source, std::iostream* dest, int64_t size,
                                TProtectionAction action) {
  if (source == nullptr) return;
  bool inPlace = dest == nullptr || dest == source;
  if (dest == nullptr) dest = source;
  // A fail state left by an earlier read to the end would make the position calls below fail.
  source->clear();
  if (size < 0) {
    source->seekg(0, std::ios::end);
    size = static_cast<int64_t>(source->tellg());
    source->seekg(0, std::ios::beg);
    if (size < 0) size = 0;
  }
  const int64_t total = size;
  BeginAction(action);
  ReportProgress(this, 0, total);
  // Shared by the normal and the failing exit. The report of 0 of 0 tells the handler that the
  // work is over.
  auto finish = [&] {
    ReportProgress(this, 0, 0);
    EndAction(action);
  };
  try {
    auto buffer = std::make_unique<uint8_t[]>(kStreamBufferSize);
    std::streamoff sourcePos = source->tellg();
    // In place, writing starts where reading starts, so each piece lands on the bytes it came
    // from.
    std::streamoff destPos = inPlace ? sourcePos : static_cast<std::streamoff>(dest->tellp());
    if (sourcePos < 0) sourcePos = 0;
    if (destPos < 0) destPos = 0;
    char* data = reinterpret_cast<char*>(buffer.get());
    // A digest only reads: the destination is not written, so the source needs no seeking between
    // pieces.
    if (action == ActDigest) {
      while (size > 0) {
        source->read(data, std::min<int64_t>(size, kStreamBufferSize));
        auto n = static_cast<int32_t>(source->gcount());
        if (n <= 0) break;
        ProcessChunk(buffer.get(), n, action);
        size -= n;
        ReportProgress(this, total - size, total);
      }
    } else {
      while (size > 0) {
        // Source and destination may be one stream, and a file stream has a single position for
        // reading and writing. Both offsets are therefore kept here and set again before each read
        // and write.
        source->clear();
        source->seekg(sourcePos);
        source->read(data, std::min<int64_t>(size, kStreamBufferSize));
        auto n = static_cast<int32_t>(source->gcount());
        // A read that hits the end sets the fail state, which would block the write below when the
        // stream is shared. The byte count was taken before, and clear() does not change it.
        source->clear();
        sourcePos += n;
        // A source shorter than `size` ends the loop without an error.
        if (n <= 0) break;
        ProcessChunk(buffer.get(), n, action);
        dest->seekp(destPos);
        dest->write(data, n);
        // Stream errors are silent by default; throwing here stops the loop and still reaches
        // finish() through the catch.
        if (!*dest) throw std::ios_base::failure("stream write failed");
        destPos += n;
        size -= n;
        ReportProgress(this, total - size, total);
      }
      dest->flush();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

namespace {

// Strips blanks and control characters from both ends. The unsigned cast keeps bytes from 0x80 up,
// which would be negative as signed chars and be cut off.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Only a-z is folded, so all other bytes, including those of UTF-8 sequences, must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Binary mode is added to every open, so no newline translation alters the data or its length.
void OpenOrRaise(std::fstream& f, const std::string& name, std::ios::openmode mode) {
  f.open(name, mode | std::ios::binary);
  if (!f.is_open()) throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + name + "\"");
}

}  // namespace

// Works in place when the names match apart from ASCII case, or when the destination is blank and
// the action is not a digest. A digest with differing names opens the source read-only.
void TProtection::ProcessFile(const std::string& sourceName, const std::string& destName, TProtectionAction action) {
  std::fstream source, dest;
  std::iostream* destStream;
  if (!SameTextAscii(sourceName, destName) && (!Trimmed(destName).empty() || action == ActDigest)) {
    OpenOrRaise(source, sourceName, std::ios::in);
    if (action == ActDigest) {
      destStream = &source;
    } else {
      // `trunc` is needed with in | out to create a missing file; it also empties an existing one.
      OpenOrRaise(dest, destName, std::ios::in | std::ios::out | std::ios::trunc);
      destStream = &dest;
    }
  } else {
    // No `trunc` here: the content is still to be read, and the file must already exist.
    OpenOrRaise(source, sourceName, std::ios::in | std::ios::out);
    destStream = &source;
  }
  source.seekg(0, std::ios::end);
  int64_t size = static_cast<int64_t>(source.tellg());
  // ProcessStream gets an explicit size and so starts at the current position, which the measuring
  // moved to the end.
  source.seekg(0, std::ios::beg);
  // A fresh destination is written from its start, so its current position
  // is already its end: nothing is left to cut.
  ProcessStream(&source, destStream, size, action);
}

std::string TProtection::ProcessString(const std::string& source, TProtectionAction action, int32_t formatCode) {
  if (source.empty()) return {};
  // Enciphered strings travel as text, so decoding comes before deciphering; the deciphered bytes
  // are returned raw, and the result of any other action is encoded.
  std::string bytes = action == ActDecrypt ? DecodeFromFormat(source, formatCode) : source;
  std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
  ProcessStream(&stream, &stream, static_cast<int64_t>(bytes.size()), action);
  std::string result = stream.str();
  if (action == ActDecrypt) return result;
  return EncodeToFormat(result, formatCode);
}

// ---------------------------------------------------------------------------
// Text formats

namespace {

// Position is meaning: 0-15 are the digit values, 16 and 17 the prefix marks, and the rest are
// characters that IsValidText accepts beside them.
const char kHexTable[] = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
const char kHexLTable[] = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// In this table and the next two, positions 0-63 are the digit values. Position 64 is the padding
// sign here; what follows is no digit for the decoders.
const char kMime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
const char kUUTable[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
const char kXXTable[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";

// Catches a character lost or added in an edit, since the decoders search fixed counts of 18, 64
// or 65. Two exchanged characters would still pass.
static_assert(sizeof(kHexTable) - 1 == 48 && sizeof(kHexLTable) - 1 == 48);
static_assert(sizeof(kMime64Table) - 1 == 85 && sizeof(kUUTable) - 1 == 68 && sizeof(kXXTable) - 1 == 74);

// Position of `c` among the first `count` characters of `table`, or -1.
int IndexIn(const char* table, int count, char c) {
  for (int i = 0; i < count; ++i)
    if (table[i] == c) return i;
  return -1;
}

// strchr also finds the terminating zero, so without the first test a zero byte would count as
// part of every table.
bool InTable(const char* table, char c) { return c != '\0' && std::strchr(table, c) != nullptr; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// The base format copies in both directions. The length is explicit, so zero bytes are kept.
std::string TStringFormat::TextToBinary(const char* text, int32_t len) const { return std::string(text, len); }
std::string TStringFormat::BinaryToText(const char* data, int32_t len) const { return std::string(data, len); }
std::string TStringFormat::FormatName() const { return "copy Input to Output"; }
int32_t TStringFormat::FormatCode() const { return 1; }
bool TStringFormat::IsValidText(const char*, int32_t, bool) const { return true; }

const char* TStringFormat_HEX::CharTable() const { return kHexTable; }
std::string TStringFormat_HEX::FormatName() const { return "Hexadecimal"; }
int32_t TStringFormat_HEX::FormatCode() const { return 16; }

std::string TStringFormat_HEX::BinaryToText(const char* data, int32_t len) const {
  const char* table = CharTable();
  std::string out;
  out.reserve(static_cast<size_t>(len) * 2);
  for (int32_t i = 0; i < len; ++i) {
    auto b = static_cast<uint8_t>(data[i]);
    out += table[b >> 4];
    out += table[b & 15];
  }
  return out;
}

// Accepts either letter case and skips characters that are neither digit nor prefix. The first X
// or $ discards what was read before it: in "0x41" the 0 is dropped at the x, and the result is
// the single byte 0x41. A digit left without a partner at the end is dropped.
std::string TStringFormat_HEX::TextToBinary(const char* text, int32_t len) const {
  const char* table = CharTable();
  std::string out;
  out.reserve(static_cast<size_t>(len) / 2 + 1);
  bool prefixSeen = false;
  int high = -1;
  for (int32_t i = 0; i < len; ++i) {
    char c = UpperAscii(text[i]);
    int v = -1;
    for (int k = 0; k < 18; ++k)
      if (UpperAscii(table[k]) == c) {
        v = k;
        break;
      }
    if (v < 0) continue;
    if (v >= 16) {  // X or $: a prefix; the first one restarts the output
      if (!prefixSeen) {
        prefixSeen = true;
        out.clear();
        high = -1;
      }
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  return out;
}

// Any binary input can be encoded, so only text is checked, and only for its characters: an odd
// number of digits passes.
bool TStringFormat_HEX::IsValidText(const char* value, int32_t len, bool textInput) const {
  if (!textInput) return true;
  const char* table = CharTable();
  for (int32_t i = 0; i < len; ++i)
    if (!InTable(table, value[i])) return false;
  return true;
}

const char* TStringFormat_HEXL::CharTable() const { return kHexLTable; }
std::string TStringFormat_HEXL::FormatName() const { return "Hexadecimal lowercase"; }
int32_t TStringFormat_HEXL::FormatCode() const { return 1016; }

const char* TStringFormat_MIME64::CharTable() const { return kMime64Table; }
std::string TStringFormat_MIME64::FormatName() const { return "MIME Base 64"; }
int32_t TStringFormat_MIME64::FormatCode() const { return 4196; }

// Three bytes become four digits, without line breaks; a short last group is filled with '='. The
// byte 0x4D gives 19 and 16, so "TQ==".
std::string TStringFormat_MIME64::BinaryToText(const char* data, int32_t len) const {
  const char* table = CharTable();
  std::string out;
  out.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
  for (int32_t i = 0; i < len; i += 3) {
    int32_t n = std::min<int32_t>(3, len - i);
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
    if (n > 2) v |= static_cast<uint8_t>(data[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += n > 1 ? table[(v >> 6) & 63] : '=';
    out += n > 2 ? table[v & 63] : '=';
  }
  return out;
}

std::string TStringFormat_MIME64::TextToBinary(const char* text, int32_t len) const {
  const char* table = CharTable();
  // Reduces the text to digits and '=', then pads it to whole groups of four, so text that lost
  // its padding still decodes: "TQ" becomes "TQ==" and yields one byte.
  std::string kept;
  kept.reserve(static_cast<size_t>(len) + 3);
  for (int32_t i = 0; i < len; ++i)
    if (IndexIn(table, 65, text[i]) >= 0) kept += text[i];
  while (kept.size() % 4 != 0) kept += '=';
  std::string out;
  out.reserve(kept.size() / 4 * 3);
  for (size_t g = 0; g < kept.size(); g += 4) {
    uint32_t v = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      int x = IndexIn(table, 64, kept[g + k]);
      // '=' is outside the first 64 characters, so it lands here, adding six zero bits and taking
      // one byte off the group's output.
      if (x < 0) {
        ++pads;
        x = 0;
      }
      v = (v << 6) | static_cast<uint32_t>(x);
    }
    char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    // A group of four '=' would give -1, which as size_t would be a huge length; the maximum makes
    // it zero.
    out.append(bytes, static_cast<size_t>(std::max(0, 3 - pads)));
  }
  return out;
}

const char* TStringFormat_UU::CharTable() const { return kUUTable; }
std::string TStringFormat_UU::FormatName() const { return "UU Coding"; }
int32_t TStringFormat_UU::FormatCode() const { return 21845; }

// Each line of up to 45 bytes starts with a digit for its byte count, followed by groups of four
// digits; no line break is written. A full line is 'M' and 60 digits. A short last group is still
// written as four digits, its missing bytes as zero bits.
std::string TStringFormat_UU::BinaryToText(const char* data, int32_t len) const {
  const char* table = CharTable();
  std::string out;
  for (int32_t line = 0; line < len; line += 45) {
    int32_t n = std::min<int32_t>(45, len - line);
    out += table[n];
    for (int32_t i = 0; i < n; i += 3) {
      uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[line + i])) << 16;
      if (i + 1 < n) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[line + i + 1])) << 8;
      if (i + 2 < n) v |= static_cast<uint8_t>(data[line + i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
  }
  return out;
}

std::string TStringFormat_UU::TextToBinary(const char* text, int32_t len) const {
  const char* table = CharTable();
  std::string out;
  int32_t i = 0;
  while (i < len) {
    int n = IndexIn(table, 64, text[i++]);
    // The count digit must stand exactly here and be at most 45; the skipping of other characters
    // below applies only inside a line's groups.
    if (n < 0 || n > 45) throw EStringFormat(FormatStr("Input is not an valid %s Format.", FormatName()));
    while (n > 0 && i < len) {
      uint32_t v = 0;
      int got = 0;
      while (got < 4 && i < len) {
        int x = IndexIn(table, 64, text[i++]);
        if (x < 0) continue;
        v = (v << 6) | static_cast<uint32_t>(x);
        ++got;
      }
      // Text that ends inside a group is treated as if zero digits followed, which moves the bits
      // read to the top of the 24.
      v <<= 6 * (4 - got);
      // The line count decides how many of the three bytes are real: with n = 1 a full group
      // yields one byte and its padding is dropped.
      int take = std::min(n, 3);
      char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
      out.append(bytes, static_cast<size_t>(take));
      n -= take;
    }
  }
  return out;
}

bool TStringFormat_UU::IsValidText(const char* value, int32_t len, bool textInput) const {
  if (!textInput) return true;
  const char* table = CharTable();
  for (int32_t i = 0; i < len; ++i)
    if (!InTable(table, value[i])) return false;
  int32_t i = 0;
  while (i < len) {
    int n = IndexIn(table, 64, value[i++]);
    if (n < 0 || n > 45) return false;
    // The fewest digits that can hold n bytes: 2 for one, 3 for two, 60 for 45. BinaryToText
    // writes four for a short last group; the surplus digits are zeros, which the outer loop then
    // accepts as lines of length 0.
    int need = (n * 4 + 2) / 3;
    while (need > 0) {
      if (i >= len) return false;
      if (IndexIn(table, 64, value[i++]) >= 0) --need;
    }
  }
  return true;
}

const char* TStringFormat_XX::CharTable() const { return kXXTable; }
std::string TStringFormat_XX::FormatName() const { return "XX Coding"; }
int32_t TStringFormat_XX::FormatCode() const { return 22616; }

// This and the accessors below each return one function-local object, built on first use, so the
// pointer stays the same for the whole run and must not be deleted.
TStringFormatClass StringFormatClass() {
  static const TStringFormat instance;
  return &instance;
}
TStringFormatClass StringFormat_HEXClass() {
  static const TStringFormat_HEX instance;
  return &instance;
}
TStringFormatClass StringFormat_HEXLClass() {
  static const TStringFormat_HEXL instance;
  return &instance;
}
TStringFormatClass StringFormat_MIME64Class() {
  static const TStringFormat_MIME64 instance;
  return &instance;
}
TStringFormatClass StringFormat_UUClass() {
  static const TStringFormat_UU instance;
  return &instance;
}
TStringFormatClass StringFormat_XXClass() {
  static const TStringFormat_XX instance;
  return &instance;
}

namespace {

// Being a local static, the list exists with its six built-in formats even when the first call
// comes from another file's static initialiser.
std::vector<TStringFormatClass>& Registry() {
  static std::vector<TStringFormatClass> registry = {
      StringFormatClass(),        StringFormat_HEXClass(), StringFormat_HEXLClass(),
      StringFormat_MIME64Class(), StringFormat_UUClass(),  StringFormat_XXClass()};
  return registry;
}

}  // namespace

// This is the live list, not a copy: a later registration can replace entries, or grow it and
// invalidate iterators.
const std::vector<TStringFormatClass>& TextFormatRegistry() { return Registry(); }

// `highIndex` is the last index, not a count, so -1 registers nothing. A class with a known code
// takes over that entry, which lets a caller replace a built-in format. Only the pointers are
// stored, so the objects must outlive their use through the registry.
void RegisterTextFormats(const TStringFormatClass* classes, int32_t highIndex) {
  auto& registry = Registry();
  for (int32_t i = 0; i <= highIndex; ++i) {
    TStringFormatClass c = classes[i];
    // -1 can't be a format's own code because FindTextFormat reads it as a request for the
    // default.
    if (c == nullptr || c->FormatCode() == -1) continue;
    auto it = std::find_if(registry.begin(), registry.end(),
                           [&](TStringFormatClass r) { return r->FormatCode() == c->FormatCode(); });
    if (it != registry.end())
      *it = c;
    else
      registry.push_back(c);
  }
}

TStringFormatClass FindTextFormat(int32_t code) {
  if (code == -1) code = DefaultTextFormatCode;
  for (TStringFormatClass c : Registry())
    if (c->FormatCode() == code) return c;
  return nullptr;
}

namespace {

TStringFormatClass FormatOrRaise(int32_t code) {
  TStringFormatClass c = FindTextFormat(code);
  if (c == nullptr) throw EStringFormat(FormatInt("String Format \"%d\" not exists.", code));
  return c;
}

}  // namespace

// A negative length means zero-terminated data. Null data, code 0 and empty input return an empty
// string before the format is looked up, so an unknown code raises an error only when there is
// something to convert. DecodeFromFormat follows the same order.
std::string EncodeToFormat(const char* data, int32_t len, int32_t code) {
  if (data == nullptr || code == 0) return {};
  if (len < 0) len = static_cast<int32_t>(std::strlen(data));
  if (len == 0) return {};
  TStringFormatClass c = FormatOrRaise(code);
  if (!c->IsValidText(data, len, false))
    throw EStringFormat(FormatStr("Input can not be convert to %s Format.", c->FormatName()));
  return c->BinaryToText(data, len);
}

std::string DecodeFromFormat(const char* text, int32_t len, int32_t code) {
  if (text == nullptr || code == 0) return {};
  if (len < 0) len = static_cast<int32_t>(std::strlen(text));
  if (len == 0) return {};
  TStringFormatClass c = FormatOrRaise(code);
  // The `true` has the input checked as text of this format; EncodeToFormat passes false for
  // binary input.
  if (!c->IsValidText(text, len, true))
    throw EStringFormat(FormatStr("Input is not an valid %s Format.", c->FormatName()));
  return c->TextToBinary(text, len);
}

// ---------------------------------------------------------------------------
// Shared routines

void XorBuffers(const void* a, const void* b, int32_t count, void* dest) {
  if (count <= 0) return;
  auto pa = static_cast<const uint8_t*>(a);
  auto pb = static_cast<const uint8_t*>(b);
  auto pd = static_cast<uint8_t*>(dest);
  int32_t i = 0;
  // Works in 8-byte steps and finishes byte by byte: 20 bytes take two steps and four single
  // bytes. memcpy permits unaligned buffers. Both inputs are read before the write, so `dest` may
  // be the same buffer as `a` or `b`.
  for (; i + 8 <= count; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, pa + i, 8);
    std::memcpy(&y, pb + i, 8);
    x ^= y;
    std::memcpy(pd + i, &x, 8);
  }
  for (; i < count; ++i) pd[i] = pa[i] ^ pb[i];
}

// Orders by the first differing byte, taken as unsigned: 0x01 against 0xFF gives -254. Zero means
// equal, also when count is 0.
int32_t CompareBytes(const void* a, const void* b, int32_t count) {
  auto pa = static_cast<const uint8_t*>(a);
  auto pb = static_cast<const uint8_t*>(b);
  for (int32_t i = 0; i < count; ++i)
    if (pa[i] != pb[i]) return int32_t(pa[i]) - int32_t(pb[i]);
  return 0;
}

void SwapWordArray(const uint32_t* source, uint32_t* dest, int32_t count) {
  // Runs from the last word down, so `dest` may equal `source` or overlap it at a higher word
  // position: a word is read before it is overwritten.
  for (int32_t i = count - 1; i >= 0; --i) dest[i] = SwapBytes32(source[i]);
}

// Mixes the milliseconds since midnight UTC with both halves of the monotonic nanosecond counter,
// so the upper half also affects the result.
uint32_t RandomSeed() {
  timespec now{}, mono{};
  clock_gettime(CLOCK_REALTIME, &now);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  auto msOfDay = static_cast<uint32_t>((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000);
  auto counter = static_cast<uint64_t>(mono.tv_sec) * 1000000000u + static_cast<uint64_t>(mono.tv_nsec);
  return msOfDay ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
}

// A 32-bit linear congruential generator that also mixes in the old content of the buffer, so the
// same seed repeats the same bytes only over the same content. From seed 0 over zeros the state
// goes 1, then 0x08088406, and the bytes are 0x00, 0x08. Passing the returned state to the next
// call continues the sequence as if both buffers were one.
uint32_t RandomFill(uint32_t seed, void* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) return seed;
  auto p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i) {
    seed = (seed ^ p[i]) * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(seed >> 24);
  }
  return seed;
}

const uint8_t* BaseReferenceBlock() {
  static const uint8_t block[32] = {0x4B, 0x52, 0x56, 0x20, 0x63, 0x69, 0x70, 0x68, 0x65, 0x72, 0x20,
                                    0x6C, 0x69, 0x62, 0x72, 0x61, 0x72, 0x79, 0x20, 0x72, 0x65, 0x66,
                                    0x65, 0x72, 0x65, 0x6E, 0x63, 0x65, 0x00, 0x00, 0x00, 0x00};
  return block;
}

// Null means no reports. ProgressContext is handed back to the handler unchanged with every
// report.
TProgressHandler ProgressHandler = nullptr;
void* ProgressContext = nullptr;

void ReportProgress(const void* sender, int64_t current, int64_t total) {
  if (ProgressHandler != nullptr) ProgressHandler(ProgressContext, sender, current, total);
}

int32_t GetCPUFamily() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1 holds the base family in bits 8-11. The extended family is not added, so
  // processors above family 15 also return 15. Where the leaf or the instruction does not exist,
  // the answer is 4.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 4;
  return static_cast<int32_t>((eax >> 8) & 0xF);
#else
  return 4;
#endif
}

// CPUID is executed once, on the first call; later calls return the stored value.
int32_t CPUFamily() {
  static const int32_t family = GetCPUFamily();
  return family;
}
