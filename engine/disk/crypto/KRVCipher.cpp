/*
 * Carries what the block ciphers share: state blocks, keying from a password, chaining modes, the
 * hooks of a protection object and the registry of classes. The Init of a cipher such as Blowfish
 * calls StartInit, builds its key schedule and ends in FinishInit, which sets the flag that the
 * buffer methods check. EncryptBuffer and DecryptBuffer then run the cipher's block routines and
 * keep the chain block current, so a call goes on where the previous one stopped unless ResetChain
 * comes between. Work block and chain block belong to the object, so calls on one object must not
 * overlap.
 */
#include "engine/disk/crypto/KRVCipher.h"

#include <algorithm>
#include <cstring>

bool StrictKeySize = false;

THashClass StandardHashClass() { return THash_RipeMD256::Class(); }

TCipher::TCipher(TCipherClass cipherClass, TProtection* protection)
    : TProtection(protection),
      FBlockSize(cipherClass->BlockSize),
      FKeySizeLimit(cipherClass->KeySizeLimit),
      FScheduleSize(cipherClass->ScheduleSize),
      FHashClass(StandardHashClass()),
      FWorkBlock(new uint8_t[static_cast<size_t>(cipherClass->BlockSize)]),
      FInitVector(new uint8_t[static_cast<size_t>(cipherClass->BlockSize)]),
      FChainBlock(new uint8_t[static_cast<size_t>(cipherClass->BlockSize)]),
      FKeySchedule(new uint32_t[static_cast<size_t>(cipherClass->ScheduleSize) / 4]) {
  // Inside a constructor the virtual call resolves to this class's Wipe. It gives the fresh
  // arrays, which new leaves unset, their starting values.
  Wipe();
}

TCipher::~TCipher() {
  Wipe();
  ReleaseProtection(FHashObject);
}

std::unique_ptr<TCipher> CreateCipher(TCipherClass cipherClass, const std::string& password,
                                      TProtection* protection) {
  return std::unique_ptr<TCipher>(cipherClass->Create(password, protection));
}

const uint8_t* TCipher::ReferenceBlock() const { return BaseReferenceBlock(); }

void TCipher::Wipe() {
  // Bit 1 marks the cipher as usable, bit 0 as keyed from a password. Other bits are kept.
  FStateFlags &= ~uint32_t{3};
  const auto n = static_cast<size_t>(FBlockSize);
  const auto s = static_cast<size_t>(FScheduleSize);
  auto* schedule = reinterpret_cast<uint8_t*>(FKeySchedule.get());
  for (uint8_t fill : {uint8_t{0xAA}, uint8_t{0x55}}) {
    std::memset(FInitVector.get(), fill, n);
    std::memset(FChainBlock.get(), fill, n);
    std::memset(FWorkBlock.get(), fill, n);
    std::memset(schedule, fill, s);
  }
  std::memset(FWorkBlock.get(), 0, n);
  std::memset(schedule, 0, s);
  // FinishInit relies on this fill: with a null iv it encrypts the vector as Wipe left it.
  std::memset(FInitVector.get(), kCipherInitVectorFill, n);
  std::memset(FChainBlock.get(), kCipherInitVectorFill, n);
  // Keep the compiler from dropping the fills of memory about to be freed.
  asm volatile("" : : "r"(schedule), "r"(FWorkBlock.get()) : "memory");
}

// The size is passed by reference so that the cut reaches the code that copies the key: 60 bytes
// for Blowfish become 56. The wipe comes first, so the old key is gone even when the size is then
// rejected.
void TCipher::StartInit(int32_t& keySize) {
  FStateFlags &= ~uint32_t{2};
  Wipe();
  if (keySize < 0) keySize = 0;
  if (keySize > FKeySizeLimit) {
    if (StrictKeySize) {
      std::string message = "Length from Encryptionkey is invalid.\r\nKeysize for ";
      message += ClassName();
      message += " must be to 0-" + std::to_string(FKeySizeLimit) + " bytes";
      throw ECipherException(message, kCipherErrKeySize);
    }
    keySize = FKeySizeLimit;
  }
}

// Needs a finished key schedule, because a null iv is answered by encrypting the constant block
// with it. StartInit has already wiped the vector, so passing InitVector() selects the constant
// block itself; memmove allows that copy onto itself.
void TCipher::FinishInit(const void* iv) {
  if (iv != nullptr)
    std::memmove(FInitVector.get(), iv, static_cast<size_t>(FBlockSize));
  else
    EncryptBlock(FInitVector.get());
  std::memcpy(FChainBlock.get(), FInitVector.get(), static_cast<size_t>(FBlockSize));
  // Set last, and after StartInit, whose Wipe clears it.
  FStateFlags |= 2;
}

void TCipher::CheckInitialized() const {
  if (!Initialized())
    throw ECipherException(std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
                           kCipherErrNotInitialized);
}

void TCipher::SelectHashClass(THashClass hashClass) {
  if (hashClass == nullptr) hashClass = StandardHashClass();
  if (hashClass == FHashClass) return;
  ReleaseProtection(FHashObject);
  // With the pointer cleared, HashObject creates an instance of the new class when next asked. The
  // current key schedule stays in force.
  FHashObject = nullptr;
  FHashClass = hashClass;
}

THash* TCipher::HashObject() {
  if (FHashObject == nullptr) {
    FHashObject = FHashClass->Create();
    // This reference is given back in SelectHashClass or in the destructor.
    AddRefProtection(FHashObject);
  }
  return FHashObject;
}

void TCipher::InitKey(const std::string& password, const void* iv) {
  THash* hash = HashObject();
  hash->Reset();
  hash->Update(password.data(), static_cast<int32_t>(password.size()));
  hash->Finish();
  const int32_t digestSize = FHashClass->DigestSize;
  // The size is already held to the limit, so StartInit neither cuts it nor raises an error: a
  // 32-byte digest gives Blowfish (limit 56) 32 key bytes and single DES (limit 8) its first 8.
  Init(hash->DigestBytes(), std::min(digestSize, FKeySizeLimit), iv);
  // Must follow Init, which reads the plain digest as its key. Coding it in place moves the chain
  // on, hence the ResetChain after it.
  EncryptBuffer(hash->DigestBytes(), hash->DigestBytes(), digestSize);
  ResetChain();
  // Init wipes and so clears this bit; setting it earlier would be lost.
  FStateFlags |= 1;
}

void TCipher::ResetChain() {
  const auto n = static_cast<size_t>(FBlockSize);
  // The old chain block is kept in the work block, where WorkBlock() can reach it. If the chain
  // already stands at the vector, the work block is left as it is.
  if (std::memcmp(FChainBlock.get(), FInitVector.get(), n) != 0) {
    std::memcpy(FWorkBlock.get(), FChainBlock.get(), n);
    std::memcpy(FChainBlock.get(), FInitVector.get(), n);
  }
}

// ---------------------------------------------------------------------------
// Modes

bool TCipher::EncryptWholeBlocks(const uint8_t*, uint8_t*, int32_t) { return false; }
// False makes the caller run its own loop. An override that returns true must also have advanced
// the chain block, because a partial last block is coded from it.
bool TCipher::DecryptWholeBlocks(const uint8_t*, uint8_t*, int32_t) { return false; }
bool TCipher::EncryptWholeBlocks4(uint8_t* const*, int32_t, uint8_t*) { return false; }

void TCipher::EncryptBuffersFromStart(uint8_t* const* buffers, int32_t count, int32_t size) {
  CheckInitialized();
  const int32_t n = FBlockSize;
  constexpr int32_t kMaxBlock = 32;
  int32_t done = 0;
  if ((Mode == ChainDoubleXor || Mode == ChainCBC || Mode == ChainECB) && size > 0 && n <= kMaxBlock) {
    // For 100 bytes in 16-byte blocks, whole is 96 and the last 4 bytes are the tail.
    const int32_t whole = size - size % n;
    // Ten buffers make two batches of four; the last two go through the loop at the end.
    for (; done + 4 <= count; done += 4) {
      uint8_t chains[4 * kMaxBlock];
      for (int32_t j = 0; j < 4; ++j) std::memcpy(chains + n * j, FInitVector.get(), static_cast<size_t>(n));
      // On false nothing has changed and done has not moved, so the loop below codes these buffers
      // from their start.
      if (!EncryptWholeBlocks4(buffers + done, whole / n, chains)) break;
      // The tail of each (a keystream block off its chain) as EncryptBuffer
      // codes it.
      for (int32_t j = 0; j < 4; ++j) {
        // Each tail continues its own buffer's chain. The copy is made even without a tail, so
        // that the object ends with the chain of the last buffer.
        std::memcpy(FChainBlock.get(), chains + n * j, static_cast<size_t>(n));
        if (size > whole) EncryptBuffer(buffers[done + j] + whole, buffers[done + j] + whole, size - whole);
      }
    }
  }
  for (; done < count; ++done) {
    ResetChain();
    EncryptBuffer(buffers[done], buffers[done], size);
  }
}

namespace {

// F shifted left by one byte, `last` appended.
inline void ShiftIn(uint8_t* f, int32_t n, uint8_t last) {
  // The oldest byte drops out at the front. The two ranges overlap, which memmove permits and
  // memcpy does not.
  std::memmove(f, f + 1, static_cast<size_t>(n - 1));
  f[n - 1] = last;
}

// One block copied with a length the compiler sees for the usual block
// sizes, so no library call runs between the rounds of two blocks.
inline void CopyBlock(uint8_t* dest, const uint8_t* source, int32_t n) {
  switch (n) {
    case 8: std::memcpy(dest, source, 8); return;
    case 16: std::memcpy(dest, source, 16); return;
    default: std::memcpy(dest, source, static_cast<size_t>(n));
  }
}

}  // namespace

// In the block modes the split into calls matters, because a partial block uses up a whole
// keystream block: with 8-byte blocks, 20 bytes are two blocks and a tail of 4, but 10 and 10 are
// a block and a tail of 2, twice. The 8-bit modes give the same bytes for any split. The Mac modes
// never write to dest; their result is the chain block.
void TCipher::EncryptBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  if (size <= 0) return;
  auto in = static_cast<const uint8_t*>(source);
  auto out = static_cast<uint8_t*>(dest);
  const int32_t n = FBlockSize;
  uint8_t* f = FChainBlock.get();
  uint8_t* w = FWorkBlock.get();
  const int32_t whole = size - size % n;
  const int32_t tail = size - whole;
  // Keystream tail of the block modes: W = E(F), out = in xor W, F = W xor F.
  auto codeTail = [&](bool writeOut) {
    // The encryption runs on a copy, since the old F is still needed for the new chain value.
    CopyBlock(w, f, n);
    EncryptBlock(w);
    if (writeOut) XorBuffers(in + whole, w, tail, out + whole);
    XorBuffers(w, f, n, f);
  };
  switch (Mode) {
    case ChainDoubleXor:
    case ChainCBC:
      if (!EncryptWholeBlocks(in, out, whole / n))
        for (int32_t i = 0; i < whole; i += n) {
          XorBuffers(in + i, f, n, out + i);
          EncryptBlock(out + i);
          // CBC chains on the last cipher block alone. Double XOR accumulates: after k blocks F is
          // the vector xor C1 xor ... xor Ck.
          if (Mode == ChainDoubleXor)
            XorBuffers(out + i, f, n, f);
          else
            CopyBlock(f, out + i, n);
        }
      if (tail > 0) codeTail(true);
      break;
    case ChainCFB8:
    case ChainOFB8:
    case MacCFB8:
      for (int32_t i = 0; i < size; ++i) {
        // One block encryption is spent on each byte, of which only w[0] is used.
        CopyBlock(w, f, n);
        EncryptBlock(w);
        const uint8_t c = in[i] ^ w[0];
        if (Mode == ChainCFB8) {
          out[i] = c;
          ShiftIn(f, n, c);
        } else if (Mode == ChainOFB8) {
          out[i] = c;
          // OFB feeds back the keystream byte, CFB the cipher byte; this is the only difference
          // between the two.
          ShiftIn(f, n, w[0]);
        } else {
          ShiftIn(f, n, c);
        }
      }
      break;
    case ChainECB:
      if (!EncryptWholeBlocks(in, out, whole / n)) {
        // The blocks are encrypted where they end up, so the data moves first. ECB leaves the
        // chain block alone, and a tail is therefore coded from whatever chain was there before.
        if (in != out) std::memmove(out, in, static_cast<size_t>(whole));
        for (int32_t i = 0; i < whole; i += n) EncryptBlock(out + i);
      }
      if (tail > 0) codeTail(true);
      break;
    case MacDoubleXor:
    case MacCBC:
      for (int32_t i = 0; i < whole; i += n) {
        XorBuffers(in + i, f, n, w);
        EncryptBlock(w);
        if (Mode == MacDoubleXor)
          XorBuffers(w, f, n, f);
        else
          CopyBlock(f, w, n);
      }
      if (tail > 0) codeTail(false);
      break;
  }
}

void TCipher::DecryptBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  if (size <= 0) return;
  auto in = static_cast<const uint8_t*>(source);
  auto out = static_cast<uint8_t*>(dest);
  const int32_t n = FBlockSize;
  uint8_t* f = FChainBlock.get();
  uint8_t* w = FWorkBlock.get();
  const int32_t whole = size - size % n;
  const int32_t tail = size - whole;
  switch (Mode) {
    case ChainDoubleXor:
    case ChainCBC:
    case ChainECB: {
      if (!DecryptWholeBlocks(in, out, whole / n)) {
        if (in != out) std::memmove(out, in, static_cast<size_t>(whole));
        for (int32_t i = 0; i < whole; i += n) {
          if (Mode == ChainECB) {
            DecryptBlock(out + i);
            continue;
          }
          // Decryption overwrites the cipher block in place, but the next chain value is made from
          // it, so a copy is kept. The array bounds the block size at 32 bytes.
          uint8_t cipherBlock[32];
          CopyBlock(cipherBlock, out + i, n);
          DecryptBlock(out + i);
          XorBuffers(out + i, f, n, out + i);
          if (Mode == ChainDoubleXor)
            XorBuffers(cipherBlock, f, n, f);
          else
            CopyBlock(f, cipherBlock, n);
        }
      }
      if (tail > 0) {
        // The tail is a keystream xor, so decoding also needs the encrypting direction. Both sides
        // reach it with the same F.
        CopyBlock(w, f, n);
        EncryptBlock(w);
        XorBuffers(in + whole, w, tail, out + whole);
        XorBuffers(w, f, n, f);
      }
      break;
    }
    case ChainCFB8:
      for (int32_t i = 0; i < size; ++i) {
        CopyBlock(w, f, n);
        EncryptBlock(w);
        const uint8_t c = in[i];
        out[i] = c ^ w[0];
        // The cipher byte is shifted in, as in encryption; c was read before out[i] was written,
        // which keeps in-place decoding right.
        ShiftIn(f, n, c);
      }
      break;
    // The OFB keystream does not depend on the data, so coding twice restores it. The Mac modes
    // compute the same chain value in either direction.
    case ChainOFB8:
    case MacDoubleXor:
    case MacCBC:
    case MacCFB8:
      EncryptBuffer(source, dest, size);
      break;
  }
}

// ---------------------------------------------------------------------------
// As a protection object

void TCipher::ChainStep(TProtectionAction action) {
  // Runs at both ends of an action. A digest keeps the chain, a wipe fills it through RandomFill,
  // and the other actions restart it from the vector.
  if (action == ActDigest) return;
  if (action == ActWipe)
    RandomFill(RandomSeed(), FChainBlock.get(), FBlockSize);
  else
    ResetChain();
}

void TCipher::BeginAction(TProtectionAction action) {
  CheckInitialized();
  ChainStep(action);
  TProtection::BeginAction(action);
}

void TCipher::EndAction(TProtectionAction action) {
  TProtection::EndAction(action);
  ChainStep(action);
}

void TCipher::ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action) {
  // Decoding mirrors encoding: the cipher is applied after the base class step when encoding, so
  // it is removed before that step when decoding.
  if (action == ActDecrypt) {
    if (ActionEnabled(action)) DecryptBuffer(buffer, buffer, size);
    TProtection::ProcessChunk(buffer, size, action);
  } else {
    TProtection::ProcessChunk(buffer, size, action);
    if (ActionEnabled(action)) EncryptBuffer(buffer, buffer, size);
  }
}

// ---------------------------------------------------------------------------
// Registry

namespace {

std::vector<TCipherRegistryEntry>& Registry() {
  // Built on the first call, so classes can also be registered while other static objects are
  // still being constructed.
  static std::vector<TCipherRegistryEntry> registry = [] {
    std::vector<TCipherRegistryEntry> r;
    r.push_back({"Rijndael=", TCipher_Rijndael::Class()});
    return r;
  }();
  return registry;
}

std::string TrimmedName(const std::string& s) {
  // Control characters count as blanks too. The unsigned cast keeps bytes from 0x80 up from
  // comparing as negative and being trimmed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

bool RegisterCipherClass(TCipherClass cipherClass, const std::string& name, const std::string& description) {
  if (cipherClass == nullptr) return false;
  std::string entryName = TrimmedName(name);
  if (entryName.empty()) {
    entryName = cipherClass->ClassName;
    // TCipher_Blowfish becomes Cipher_Blowfish, then Blowfish.
    if (!entryName.empty() && entryName[0] == 'T') entryName.erase(0, 1);
    auto p = entryName.find('_');
    if (p != std::string::npos) entryName.erase(0, p + 1);
  }
  std::string text = entryName + "=" + description;
  auto& registry = Registry();
  // The class is the key, not the name, so a class has one entry, while two classes may carry the
  // same name.
  for (auto& entry : registry)
    if (entry.Class == cipherClass) {
      entry.Text = text;
      return true;
    }
  registry.push_back({text, cipherClass});
  return true;
}

// This is the live vector: a later registration can reallocate it and invalidate iterators and
// element references.
const std::vector<TCipherRegistryEntry>& CipherRegistry() { return Registry(); }
