/*
 * Checks the TCipher classes block by block against published vectors and, where their headers are
 * found, against nettle and Crypto++ as oracles, then covers chaining modes, keying, page ciphers
 * by id, layering and the class registry. Single-block tests go through EncryptOne, which keys a
 * cipher, enciphers and checks the way back. Buffer tests key a cipher, encipher, call ResetChain
 * and decipher; the reset matters because enciphering moves the chain on and deciphering must
 * start where it started. Random inputs come from generators with fixed seeds, so a failing run
 * can be repeated. The forced instruction path and StrictKeySize live outside the cipher objects,
 * so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"
#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"
#include "engine/disk/crypto/KRVCryptoTestUtil.h"
#include "engine/disk/crypto/KRVPageEncryption.h"

#if __has_include(<nettle/aes.h>)
// Set only when the header is present; without it the oracle tests guarded by this macro are not
// compiled and the rest of the suite still builds.
#define KRV_HAVE_NETTLE 1
#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/des.h>
#include <nettle/twofish.h>
#endif
#if __has_include(<cryptopp/square.h>)
#define KRV_HAVE_CRYPTOPP 1
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#endif

namespace {

// The published key schedules, for checking the standard parts.
class RijndaelPublished : public TCipher_Rijndael {
 public:
  // Set during construction so that the flag is already in place when EncryptOne calls Init.
  RijndaelPublished() { FPublishedKeyExpansion = true; }
};
class TwofishPublished : public TCipher_Twofish {
 public:
  TwofishPublished() { FPublishedKeySchedule = true; }
};

// Keys the cipher without a start vector, enciphers one block in place and deciphers a copy to
// prove the round trip. The block calls take no length, so plain must be exactly one block of the
// given cipher. A failed round trip is not fatal: the ciphertext is still returned for the
// caller's own comparison. The cipher stays keyed afterwards, which lets callers read Rounds().
Bytes EncryptOne(TCipher& c, const Bytes& key, const Bytes& plain) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
  Bytes b = plain;
  c.EncryptBlock(b.data());
  Bytes back = b;
  c.DecryptBlock(back.data());
  EXPECT_EQ(back, plain) << c.ClassName() << " decrypt";
  return b;
}

// One known answer. It holds a factory rather than a cipher, so the table stays constant data and
// each row is tested on a fresh object. The cipher text is compared as a string with the result of
// ToHex, so it must be in upper case.
struct BlockVector {
  TCipher* (*make)();
  const char* key;
  const char* plain;
  const char* cipher;
};

// Gives the vector table a plain function pointer per class. The caller owns the returned object.
template <class T>
TCipher* Make() {
  return new T();
}

// Published known answers: FIPS-197 appendix C, the DES and Blowfish
// reference values, the Twofish paper, the Square reference data.
const BlockVector kBlockVectors[] = {
    {Make<TCipher_Rijndael>, "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {Make<TCipher_Rijndael>, "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "DDA97CA4864CDFE06EAF70A0EC0D7191"},
    {Make<RijndaelPublished>, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
    {Make<TCipher_1DES>, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {Make<TCipher_1DES>, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {Make<TCipher_Blowfish>, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {Make<TCipher_Blowfish>, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {Make<TCipher_Blowfish>, "3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {Make<TwofishPublished>, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {Make<TwofishPublished>, "0123456789ABCDEFFEDCBA98765432100011223344556677",
     "00000000000000000000000000000000", "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {Make<TwofishPublished>, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
     "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
};

}  // namespace

TEST(Cipher, PublishedBlockVectors) {
  for (const auto& v : kBlockVectors) {
    std::unique_ptr<TCipher> c(v.make());
    EXPECT_EQ(ToHex(EncryptOne(*c, FromHex(v.key), FromHex(v.plain))), v.cipher) << c->ClassName() << " " << v.key;
  }
}

// Rijndael on lookup tables only, whatever the CPU has.
class RijndaelTableRounds : public TCipher_Rijndael {
 public:
  // Set before Init can run, so objects of this class serve as the reference for the hardware
  // path.
  RijndaelTableRounds() { FTableRoundsOnly = true; }
};

// The AES instructions and the table code give the same bytes, both ways,
// for every key size (16 bytes: page cipher id 0; 32 with this library's own
// expansion: id 1), over whole blocks and a tail, in the page mode and two
// others; a new key after a wipe still uses the right round keys.
TEST(Cipher, RijndaelHardwareAndTableRoundsGiveSameBytes) {
  std::mt19937 rng(4096);
  // The key buffer has 32 bytes whatever the size, so each size takes a prefix of it. Sizes 0, 7,
  // 20 and 31 lie between the standard ones and check that both paths pad a short key alike.
  for (int32_t keySize : {16, 32, 0, 7, 24, 20, 31})
    for (TChainMode mode : {ChainDoubleXor, ChainCBC, ChainECB}) {
      // 601 bytes: 37 whole blocks followed by a 9-byte tail.
      Bytes key = RandomBytes(rng, 32), data = RandomBytes(rng, 16 * 37 + 9);
      TCipher_Rijndael hardware;
      RijndaelTableRounds table;
      // The second pass keys the same two objects again, the hardware one after a Wipe, so round
      // keys left over from the first pass would show up as differing bytes.
      for (int rekey = 0; rekey < 2; ++rekey) {
        hardware.Mode = table.Mode = mode;
        hardware.Init(key.data(), keySize, nullptr);
        table.Init(key.data(), keySize, nullptr);
        // On a CPU without the instructions both sides are false and the rest of the loop compares
        // table code with table code.
        EXPECT_EQ(hardware.HardwareRounds(), KRVAesInstructionsAvailable());
        EXPECT_FALSE(table.HardwareRounds());
        // No vector was passed to Init, so both objects must arrive at the same one by themselves.
        // If they did not, the buffers below would differ through chaining and not through the
        // rounds.
        EXPECT_EQ(ToHex(hardware.InitVector(), 16), ToHex(table.InitVector(), 16)) << keySize;
        Bytes a(data.size()), b(data.size());
        hardware.EncryptBuffer(data.data(), a.data(), static_cast<int32_t>(data.size()));
        table.EncryptBuffer(data.data(), b.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(a, b) << "key size " << keySize << " mode " << int(mode);
        EXPECT_NE(a, data);
        // Enciphering has moved both chains on; deciphering has to begin from the start vector
        // again.
        hardware.ResetChain();
        table.ResetChain();
        Bytes da(a.size()), db(a.size());
        hardware.DecryptBuffer(a.data(), da.data(), static_cast<int32_t>(a.size()));
        // The table code deciphers the hardware output, not its own, so this also shows that data
        // written by one path can be read by the other.
        table.DecryptBuffer(a.data(), db.data(), static_cast<int32_t>(a.size()));
        EXPECT_EQ(da, data) << "key size " << keySize << " mode " << int(mode);
        EXPECT_EQ(db, data) << "key size " << keySize << " mode " << int(mode);
        hardware.Wipe();
        EXPECT_FALSE(hardware.HardwareRounds());
        key = RandomBytes(rng, 32);
      }
    }
}

// The whole-block pass of the AES instructions against the table code block
// by block, in place as pages are coded, for every block count around the
// four, eight and thirty-two blocks it deciphers side by side, with and
// without a tail; the chain carries on into a second buffer; the 512-bit and
// 256-bit instructions (where the CPU has them) and both encodings of the
// 128-bit ones.
TEST(Cipher, RijndaelWholeBlockPassMatchesBlockByBlockInPlace) {
  std::mt19937 rng(77);
  // Puts the three switches back when the test ends, however it is left. They are not tied to a
  // cipher object, so a forced path would otherwise stay in force for later tests.
  struct TLegacy {
    ~TLegacy() {
      KRVAesInstructionsForceLegacyEncoding(false);
      KRVAesInstructionsForceNarrow(false);
      KRVAesInstructionsForceNo512(false);
    }
  } restore;
  std::vector<int32_t> blockCounts;
  for (int32_t blocks = 0; blocks <= 17; ++blocks) blockCounts.push_back(blocks);
  // Counts on both sides of 32 and 64 catch mistakes where a wide group hands over to the narrower
  // code; 97 is three groups of 32 and one block more.
  for (int32_t blocks : {23, 31, 32, 33, 63, 64, 65, 97}) blockCounts.push_back(blocks);
  blockCounts.push_back(1024);  // a 16 KB page
  enum { Widest, Wide, Narrow, Legacy };
  for (int path : {Widest, Wide, Narrow, Legacy})
    for (int32_t keySize : {16, 24, 32})
      for (TChainMode mode : {ChainDoubleXor, ChainCBC, ChainECB})
        for (int32_t blocks : blockCounts)
          for (int32_t tail : {0, 5}) {
            const bool legacy = path == Legacy;
            // All three switches are set on each pass, so nothing carries over from the path tried
            // before. Widest leaves all of them off.
            KRVAesInstructionsForceLegacyEncoding(legacy);
            KRVAesInstructionsForceNarrow(path == Narrow);
            KRVAesInstructionsForceNo512(path == Wide);
            const Bytes key = RandomBytes(rng, 32);
            const int32_t size = 16 * blocks + tail;
            // The second message is two blocks and an 8-byte tail. It is coded without a reset
            // after the first one, so a wrong chain state left by the first call appears in it
            // even when the first output is right.
            const Bytes first = RandomBytes(rng, static_cast<size_t>(size)), second = RandomBytes(rng, 40);
            TCipher_Rijndael hardware;
            RijndaelTableRounds table;
            hardware.Mode = table.Mode = mode;
            hardware.Init(key.data(), keySize, nullptr);
            table.Init(key.data(), keySize, nullptr);
            Bytes a = first, b = first, a2 = second, b2 = second;
            // Source and destination are the same buffer, so the side-by-side code must keep the
            // ciphertext it needs for chaining before overwriting it. With 0 blocks and no tail
            // the size is 0, and the chain must still come out as the table code leaves it.
            hardware.EncryptBuffer(a.data(), a.data(), size);
            hardware.EncryptBuffer(a2.data(), a2.data(), 40);
            table.EncryptBuffer(b.data(), b.data(), size);
            table.EncryptBuffer(b2.data(), b2.data(), 40);
            const std::string what = std::string(legacy              ? "legacy "
                                                 : path == Narrow    ? "narrow "
                                                 : path == Wide      ? "256-bit "
                                                                     : "") +
                                     "key " +
                                     std::to_string(keySize) +
                                     " mode " + std::to_string(int(mode)) + " blocks " + std::to_string(blocks) +
                                     " tail " + std::to_string(tail);
            EXPECT_EQ(ToHex(a), ToHex(b)) << what;
            EXPECT_EQ(ToHex(a2), ToHex(b2)) << what;
            hardware.ResetChain();
            table.ResetChain();
            // Both messages are deciphered in the order they were enciphered, again with no reset
            // between them, because the second depends on the chain left by the first.
            hardware.DecryptBuffer(a.data(), a.data(), size);
            hardware.DecryptBuffer(a2.data(), a2.data(), 40);
            table.DecryptBuffer(b.data(), b.data(), size);
            table.DecryptBuffer(b2.data(), b2.data(), 40);
            EXPECT_EQ(a, first) << what;
            EXPECT_EQ(b, first) << what;
            EXPECT_EQ(a2, second) << what;
            EXPECT_EQ(b2, second) << what;
          }
}

// Guards the default key schedules against being brought into line with the published ones: the
// plain classes must not give the published answers that RijndaelPublished and TwofishPublished
// give in the vector table.
TEST(Cipher, LibraryKeySchedulesDifferFromPublishedOnes) {
  Bytes key32 = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  Bytes plain = FromHex("00112233445566778899AABBCCDDEEFF");
  TCipher_Rijndael r;
  EXPECT_NE(ToHex(EncryptOne(r, key32, plain)), "8EA2B7CA516745BFEAFC49904B496089");
  // The altered expansion still runs the 14 rounds of AES-256; only the round keys differ.
  EXPECT_EQ(r.Rounds(), 14);
  TCipher_Twofish t;
  EXPECT_NE(ToHex(EncryptOne(t, Bytes(16, 0), Bytes(16, 0))), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
}

TEST(Cipher, RijndaelRoundsAndKeyPadding) {
  // A 20-byte key is an AES-192 key padded with zeros.
  Bytes key20 = FromHex("000102030405060708090A0B0C0D0E0F10111213");
  Bytes key24 = key20;
  key24.resize(24, 0);
  Bytes plain(16, 0x42);
  TCipher_Rijndael a, b;
  EXPECT_EQ(EncryptOne(a, key20, plain), EncryptOne(b, key24, plain));
  // 20 bytes is more than 16 and at most 24, so the key counts as a 24-byte one with 12 rounds.
  // The object is still keyed from EncryptOne.
  EXPECT_EQ(a.Rounds(), 12);
  TCipher_Rijndael c;
  EncryptOne(c, Bytes(16, 1), plain);
  EXPECT_EQ(c.Rounds(), 10);
}

#ifdef KRV_HAVE_NETTLE
// Compares single blocks under fresh random keys with nettle. AES-128 and AES-192 use the plain
// class, while 32-byte Rijndael keys and Twofish need the published variants, because the default
// schedules give other bytes there.
TEST(Cipher, StandardPrimitivesMatchOracleOnRandomInputs) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    Bytes plain = RandomBytes(rng, 16), out(16);
    {
      Bytes key = RandomBytes(rng, 16);
      aes128_ctx ctx;
      aes128_set_encrypt_key(&ctx, key.data());
      aes128_encrypt(&ctx, 16, out.data(), plain.data());
      TCipher_Rijndael c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "AES-128";
    }
    {
      Bytes key = RandomBytes(rng, 24);
      aes192_ctx ctx;
      aes192_set_encrypt_key(&ctx, key.data());
      aes192_encrypt(&ctx, 16, out.data(), plain.data());
      TCipher_Rijndael c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "AES-192";
    }
    {
      Bytes key = RandomBytes(rng, 32);
      aes256_ctx ctx;
      aes256_set_encrypt_key(&ctx, key.data());
      aes256_encrypt(&ctx, 16, out.data(), plain.data());
      RijndaelPublished c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "AES-256 published expansion";
    }
    for (size_t keyLen : {16u, 24u, 32u}) {
      Bytes key = RandomBytes(rng, keyLen);
      twofish_ctx ctx;
      twofish_set_key(&ctx, keyLen, key.data());
      twofish_encrypt(&ctx, 16, out.data(), plain.data());
      TwofishPublished c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "Twofish " << keyLen;
    }
    // DES, 3DES and Blowfish work on 8-byte blocks, so they take the first half of the 16-byte
    // sample.
    Bytes plain8(plain.begin(), plain.begin() + 8), out8(8);
    {
      Bytes key = RandomBytes(rng, 8);
      des_ctx ctx;
      // Random bytes will do as a key because DES ignores the parity bits. The return value only
      // reports weak keys and is not needed here.
      des_set_key(&ctx, key.data());
      des_encrypt(&ctx, 8, out8.data(), plain8.data());
      TCipher_1DES c;
      EXPECT_EQ(EncryptOne(c, key, plain8), out8) << "DES";
    }
    {
      Bytes key = RandomBytes(rng, 24);
      des3_ctx ctx;
      des3_set_key(&ctx, key.data());
      des3_encrypt(&ctx, 8, out8.data(), plain8.data());
      TCipher_3DES c;
      EXPECT_EQ(EncryptOne(c, key, plain8), out8) << "3DES";
    }
    for (size_t keyLen : {8u, 32u, 56u}) {
      Bytes key = RandomBytes(rng, keyLen);
      blowfish_ctx ctx;
      blowfish_set_key(&ctx, keyLen, key.data());
      blowfish_encrypt(&ctx, 8, out8.data(), plain8.data());
      TCipher_Blowfish c;
      EXPECT_EQ(EncryptOne(c, key, plain8), out8) << "Blowfish " << keyLen;
    }
  }
}

namespace {

// AES S-box from its definition, independent of the library's tables.
uint8_t AesSBox(uint8_t x) {
  // Multiplication in the AES field, by shifting and adding. When a loses its top bit in the
  // shift, 0x1B folds it back in: mul(0x80, 2) shifts 0x80 out of the byte and returns 0x1B.
  auto mul = [](uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return r;
  };
  uint8_t inv = 0;
  // Finds the inverse by trying every nonzero byte. Zero has none; the test on x skips the search
  // and leaves inv at 0, so AesSBox(0) is 0x63.
  for (int y = 1; y < 256 && x; ++y)
    if (mul(x, static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
  uint8_t s = inv;
  // Xors the inverse with its left rotations by 1 to 4 bits. For x = 1 the inverse is 1, the sum
  // is 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1F, and the final xor with 0x63 gives 0x7C.
  for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
  return s ^ 0x63;
}

// Puts each of the four bytes through the S-box and back into its own position.
uint32_t SubWordBE(uint32_t w) {
  return (uint32_t(AesSBox(uint8_t(w >> 24))) << 24) | (uint32_t(AesSBox(uint8_t(w >> 16))) << 16) |
         (uint32_t(AesSBox(uint8_t(w >> 8))) << 8) | AesSBox(uint8_t(w));
}

// The library's 32-byte expansion written out from its description.
void LibraryExpansion32(const uint8_t* key, uint32_t* words60) {
  uint32_t tk[8];
  for (int i = 0; i < 8; ++i) tk[i] = LoadBE32(key + 4 * i);
  int n = 0;
  for (int i = 0; i < 8; ++i) words60[n++] = tk[i];
  uint8_t rcon = 1;
  // 60 words are the 15 round keys of 14 rounds. The key supplies the first 8 and each pass makes
  // 8 more, so the seventh pass stores only 4; the bound on n in the copy loop stops it there.
  while (n < 60) {
    // Rotates the last word left by one byte, substitutes it and adds the round constant in the
    // top byte, as the published expansion does.
    tk[0] ^= SubWordBE((tk[7] << 8) | (tk[7] >> 24)) ^ (uint32_t(rcon) << 24);
    rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
    // This is the altered step. The published expansion stops this chain at word 3; here it runs
    // on to word 7, so words 4 to 7 are chained once now and again after the substitution below.
    // The first output word affected is number 12, which gets an extra xor with the new tk[3].
    for (int j = 1; j <= 7; ++j) tk[j] ^= tk[j - 1];
    // Must follow the loop above, since it substitutes the new tk[3] and not the one from the
    // previous pass.
    tk[4] ^= SubWordBE(tk[3]);
    for (int j = 5; j <= 7; ++j) tk[j] ^= tk[j - 1];
    for (int i = 0; i < 8 && n < 60; ++i) words60[n++] = tk[i];
  }
}

}  // namespace

// A published AES implementation driven with the library's 32-byte round
// keys, and a published Twofish with the library's odd subkeys, must give
// what the library's classes give.
TEST(Cipher, LibrarySchedulesMatchOracleAlteredInTheOneStep) {
  // Isolates the difference in the key schedule: the oracle's round function is left alone and
  // only its subkeys are replaced. A mismatch here while the published variants still pass points
  // to the schedule.
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    Bytes plain = RandomBytes(rng, 16), out(16);
    {
      Bytes key = RandomBytes(rng, 32);
      uint32_t words[60];
      LibraryExpansion32(key.data(), words);
      aes256_ctx ctx;
      // Fills the nettle context directly instead of calling its key setup. The expansion yields
      // big-endian words and the context holds little-endian ones, so each word is stored one way
      // and read back the other: 0x00010203 becomes 0x03020100. This relies on the layout of
      // aes256_ctx.
      for (int i = 0; i < 60; ++i) {
        uint8_t b[4];
        StoreBE32(b, words[i]);
        ctx.keys[i] = LoadLE32(b);
      }
      aes256_encrypt(&ctx, 16, out.data(), plain.data());
      TCipher_Rijndael c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "Rijndael 32-byte key";
    }
    for (size_t keyLen : {16u, 32u}) {
      Bytes key = RandomBytes(rng, keyLen);
      twofish_ctx ctx;
      twofish_set_key(&ctx, keyLen, key.data());
      // Rewrites the odd ones of the 40 subkeys in place and leaves the even ones as nettle made
      // them.
      for (int i = 0; i < 20; ++i) {
        // K[2i] = A + B, K[2i+1] = ROL(A + 2B, 9): recover A and B.
        uint32_t b = RotateRight32(ctx.keys[2 * i + 1], 9) - ctx.keys[2 * i];
        // Unsigned subtraction wraps just as the additions did, so this is exact. With A = 5 and B
        // = 6 the subkeys hold 11 and, once rotated back, 17; then b = 17 - 11 = 6 and a = 11 - 6
        // = 5.
        uint32_t a = ctx.keys[2 * i] - b;
        // The library adds half of B where the published schedule adds twice B. For A = 5 and B =
        // 6 that is 5 + 3 = 8 before the rotation, instead of 17.
        ctx.keys[2 * i + 1] = RotateLeft32(a + (b >> 1), 9);
      }
      twofish_encrypt(&ctx, 16, out.data(), plain.data());
      TCipher_Twofish c;
      EXPECT_EQ(EncryptOne(c, key, plain), out) << "Twofish " << keyLen;
    }
  }
}

// Rebuilds the 24-byte block cipher from single DES: three 8-byte blocks side by side are
// enciphered under K1, deciphered under K2 and enciphered under K3, with bytes exchanged between
// the passes.
TEST(Cipher, TripleDesOn24ByteBlocksFollowsItsConstruction) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Bytes key = RandomBytes(rng, 24), plain = RandomBytes(rng, 24);
    des_ctx k1, k2, k3;
    des_set_key(&k1, key.data());
    des_set_key(&k2, key.data() + 8);
    des_set_key(&k3, key.data() + 16);
    Bytes x = plain;
    auto exchange = [&] {
      // Swaps bytes 4-7 with bytes 8-11, that is the second half of the first DES block with the
      // first half of the second. The third block takes no part in the exchange.
      for (int i = 0; i < 4; ++i) std::swap(x[4 + i], x[8 + i]);
    };
    des_encrypt(&k1, 24, x.data(), x.data());
    exchange();
    des_decrypt(&k2, 24, x.data(), x.data());
    exchange();
    des_encrypt(&k3, 24, x.data(), x.data());
    TCipher_3TDES c;
    EXPECT_EQ(EncryptOne(c, key, plain), x);
  }
  // A 16-byte key leaves K3 all zero (not K1).
  Bytes key16 = RandomBytes(rng, 16), key24 = key16;
  key24.resize(24, 0);
  Bytes plain = RandomBytes(rng, 24);
  TCipher_3TDES a, b;
  EXPECT_EQ(EncryptOne(a, key16, plain), EncryptOne(b, key24, plain));
}
#endif

#ifdef KRV_HAVE_CRYPTOPP
TEST(Cipher, SquareMatchesOracle) {
  std::mt19937 rng(77);
  Bytes key = FromHex("000102030405060708090A0B0C0D0E0F");
  TCipher_Square fixed;
  // The same 16 bytes serve as key and as plaintext in this reference value.
  EXPECT_EQ(ToHex(EncryptOne(fixed, key, key)), "7C3491D94994E70F0EC2E7A5CCB5A14F");
  for (int round = 0; round < 50; ++round) {
    Bytes k = RandomBytes(rng, 16), plain = RandomBytes(rng, 16), out(16);
    CryptoPP::SquareEncryption oracle(k.data(), 16);
    oracle.ProcessBlock(plain.data(), out.data());
    TCipher_Square c;
    EXPECT_EQ(EncryptOne(c, k, plain), out);
  }
}
#endif

// ---------------------------------------------------------------------------
// Modes, keying and the chain

TEST(Cipher, InitKeyLeavesTheConstantBlockAsVectorAndChain) {
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    auto c = CreatePageCipher(id, "pw");
    Bytes constant(static_cast<size_t>(c->BlockSize()), kCipherInitVectorFill);
    EXPECT_EQ(Bytes(c->InitVector(), c->InitVector() + c->BlockSize()), constant) << c->ClassName();
    EXPECT_EQ(Bytes(c->ChainBlock(), c->ChainBlock() + c->BlockSize()), constant) << c->ClassName();
    // Both low state bits must be set once the cipher is keyed; the mask keeps other bits out of
    // the check.
    EXPECT_EQ(c->StateFlags() & 3u, 3u);
  }
}

// Every length from 1 to 4097 bytes: one key per cipher id, the chain reset
// between messages, as every page starts from the same state.
TEST(Cipher, RoundTripEveryLengthForEveryCipherId) {
  std::mt19937 rng(21);
  Bytes data = RandomBytes(rng, 4097);
  Bytes buf(4097);
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    auto c = CreatePageCipher(id, "round trip");
    for (int32_t len = 1; len <= 4097; ++len) {
      c->ResetChain();
      // Enciphers into a separate buffer so that data stays intact as the reference; the decipher
      // call then works in place on buf.
      c->EncryptBuffer(data.data(), buf.data(), len);
      c->ResetChain();
      c->DecryptBuffer(buf.data(), buf.data(), len);
      // Compares only the len bytes in use, since buf may hold leftovers beyond them. The first
      // bad length ends the loop for this cipher, so one defect does not report thousands of
      // failures.
      if (std::memcmp(buf.data(), data.data(), static_cast<size_t>(len)) != 0) {
        ADD_FAILURE() << c->ClassName() << " length " << len;
        break;
      }
    }
  }
}

TEST(Cipher, ModesZeroToThreeRoundTrip) {
  std::mt19937 rng(8);
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    for (TChainMode mode : {ChainDoubleXor, ChainCBC, ChainCFB8, ChainOFB8, ChainECB}) {
      auto c = CreatePageCipher(id, "modes");
      c->Mode = mode;
      const int32_t n = c->BlockSize();
      // Covers an empty message, one shorter than a block, an exact block, one byte more, several
      // blocks with a tail, and a 4056-byte page. For a 24-byte block 3 * n + 5 is 77.
      for (int32_t len : {0, 1, n - 1, n, n + 1, 3 * n + 5, 4056}) {
        // The buffers have one spare byte as a guard at index len. The 0xEE fill makes bytes that
        // deciphering fails to write stand out in the comparison.
        Bytes data = RandomBytes(rng, static_cast<size_t>(len) + 1), enc = data, dec(data.size(), 0xEE);
        c->ResetChain();
        c->EncryptBuffer(data.data(), enc.data(), len);
        EXPECT_EQ(enc[static_cast<size_t>(len)], data[static_cast<size_t>(len)]);  // nothing written past the end
        // A very short message can encipher to itself by chance, one byte about once in 256 times,
        // so the check that the data changed is left out for it.
        if (len >= 4) {
          EXPECT_NE(Bytes(enc.begin(), enc.begin() + len), Bytes(data.begin(), data.begin() + len));
        }
        c->ResetChain();
        c->DecryptBuffer(enc.data(), dec.data(), len);
        EXPECT_EQ(Bytes(dec.begin(), dec.begin() + len), Bytes(data.begin(), data.begin() + len))
            << c->ClassName() << " mode " << int(mode) << " len " << len;
      }
    }
  }
}

// In the Mac modes the result is the chain block, not the output buffer. 96 bytes are six whole
// blocks of this 16-byte cipher, with no tail.
TEST(Cipher, MacModesLeaveDataAndDependOnEveryWholeBlock) {
  std::mt19937 rng(9);
  Bytes data = RandomBytes(rng, 100);
  for (TChainMode mode : {MacDoubleXor, MacCBC, MacCFB8}) {
    auto c = CreatePageCipher(0, "mac");
    c->Mode = mode;
    Bytes out = data;
    c->EncryptBuffer(data.data(), out.data(), 96);
    EXPECT_EQ(out, data);
    Bytes mac1(c->ChainBlock(), c->ChainBlock() + 16);
    c->ResetChain();
    // Flips one bit in the first block, so the change has to carry through the five blocks after
    // it to reach the final chain block. It is flipped back below because the next mode uses the
    // same data.
    data[3] ^= 1;
    c->DecryptBuffer(data.data(), out.data(), 96);  // the same call as encrypting
    data[3] ^= 1;
    EXPECT_NE(Bytes(c->ChainBlock(), c->ChainBlock() + 16), mac1) << int(mode);
  }
}

TEST(Cipher, IdenticalPagesGiveIdenticalBytesAndInitKeyIsRepeatable) {
  std::mt19937 rng(10);
  Bytes page = RandomBytes(rng, 4056);
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    auto a = CreatePageCipher(id, "same");
    auto b = CreatePageCipher(id, "same");
    Bytes x = page, y = page;
    a->EncryptBuffer(x.data(), x.data(), 4056);
    b->EncryptBuffer(y.data(), y.data(), 4056);
    EXPECT_EQ(x, y);
    // ResetChain after a partial message restarts from the vector.
    Bytes z = page;
    a->ResetChain();
    // 100 bytes leave a 4-byte tail for block sizes of 8, 16 and 24 alike, so the reset must also
    // clear what a partial block left behind.
    a->EncryptBuffer(z.data(), z.data(), 100);
    a->ResetChain();
    z = page;
    a->EncryptBuffer(z.data(), z.data(), 4056);
    EXPECT_EQ(z, x);
    // Another password gives other bytes.
    auto other = CreatePageCipher(id, "Same");
    Bytes w = page;
    other->EncryptBuffer(w.data(), w.data(), 4056);
    EXPECT_NE(w, x);
  }
}

#if defined(KRV_HAVE_NETTLE) && defined(KRV_HAVE_CRYPTOPP)
// Cipher id 0 on a 4056-byte page, worked out from the rules: key = the first
// 16 bytes of RIPEMD-128 of the password, F = the constant block, each block
// C = E(P xor F), F = C xor F; the last 8 bytes are the input xor E(F).
TEST(Cipher, CipherIdZeroPageFollowsTheModeRule) {
  const std::string password = "K0rvanta!";
  uint8_t digest[16];
  CryptoPP::RIPEMD128().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  aes128_ctx aes;
  aes128_set_encrypt_key(&aes, digest);
  std::mt19937 rng(12);
  Bytes page = RandomBytes(rng, 4056), expected(4056);
  uint8_t f[16];
  std::memset(f, kCipherInitVectorFill, 16);
  // Runs over 253 whole blocks, 4048 bytes, and stops there; the remaining 8 bytes are the tail
  // handled below.
  for (size_t i = 0; i + 16 <= 4056; i += 16) {
    uint8_t x[16];
    for (int j = 0; j < 16; ++j) x[j] = page[i + j] ^ f[j];
    aes128_encrypt(&aes, 16, &expected[i], x);
    // f already holds the old F, so xoring in the ciphertext gives C xor F for the next block.
    for (int j = 0; j < 16; ++j) f[j] ^= expected[i + j];
  }
  uint8_t w[16];
  aes128_encrypt(&aes, 16, w, f);
  for (int j = 0; j < 8; ++j) expected[4048 + j] = page[4048 + j] ^ w[j];

  auto c = CreatePageCipher(0, password);
  Bytes got = page;
  c->EncryptBuffer(got.data(), got.data(), 4056);
  EXPECT_EQ(ToHex(got), ToHex(expected));

  // Back again: nettle's AES deciphers our page by the same rule, and our
  // decipher gives the page back.
  aes128_ctx inverse;
  // Derives the deciphering schedule into a second context. The enciphering one is still needed
  // for the tail.
  aes128_invert_key(&inverse, &aes);
  Bytes clear(4056);
  std::memset(f, kCipherInitVectorFill, 16);
  for (size_t i = 0; i + 16 <= 4056; i += 16) {
    aes128_decrypt(&inverse, 16, &clear[i], &got[i]);
    for (int j = 0; j < 16; ++j) {
      clear[i + j] ^= f[j];
      // The chain is fed with the ciphertext in got, as it was when enciphering, and must be
      // updated after the old f[j] has been used on the plaintext.
      f[j] ^= got[i + j];
    }
  }
  // The tail is xored with the enciphered chain block in both directions, so deciphering it needs
  // the encrypt function too.
  aes128_encrypt(&aes, 16, w, f);
  for (int j = 0; j < 8; ++j) clear[4048 + j] = got[4048 + j] ^ w[j];
  EXPECT_EQ(clear, page);
  c->ResetChain();
  c->DecryptBuffer(got.data(), got.data(), 4056);
  EXPECT_EQ(got, page);
}

// Cipher id 3 on the 256-byte password check: K1, K2 = RIPEMD-128 digest
// bytes 0-7 and 8-15, K3 zero; ten 24-byte blocks and a 16-byte tail.
TEST(Cipher, CipherIdThreeCheckBlockFollowsTheModeRule) {
  const std::string password = "check";
  uint8_t digest[16];
  CryptoPP::RIPEMD128().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  des_ctx k1, k2, k3;
  uint8_t zero[8] = {};
  des_set_key(&k1, digest);
  des_set_key(&k2, digest + 8);
  des_set_key(&k3, zero);
  // The 24-byte block function of TCipher_3TDES in nettle's terms, working in place with the same
  // exchange between passes as in the construction test above.
  auto e = [&](uint8_t* b) {
    des_encrypt(&k1, 24, b, b);
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
    des_decrypt(&k2, 24, b, b);
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
    des_encrypt(&k3, 24, b, b);
  };
  std::mt19937 rng(13);
  Bytes check = RandomBytes(rng, 256), expected(256);
  uint8_t f[24];
  std::memset(f, kCipherInitVectorFill, 24);
  for (size_t i = 0; i + 24 <= 256; i += 24) {
    for (int j = 0; j < 24; ++j) expected[i + j] = check[i + j] ^ f[j];
    e(&expected[i]);
    for (int j = 0; j < 24; ++j) f[j] ^= expected[i + j];
  }
  uint8_t w[24];
  std::memcpy(w, f, 24);
  e(w);
  // Ten blocks cover bytes 0-239. The last 16 bytes use only the first 16 of the 24 bytes in w.
  for (int j = 0; j < 16; ++j) expected[240 + j] = check[240 + j] ^ w[j];

  auto c = CreatePageCipher(3, password);
  Bytes got = check;
  c->EncryptBuffer(got.data(), got.data(), 256);
  EXPECT_EQ(ToHex(got), ToHex(expected));
  c->ResetChain();
  c->DecryptBuffer(got.data(), got.data(), 256);
  EXPECT_EQ(got, check);
}
#endif

TEST(Cipher, KeySizeFromDigestAndClassLimits) {
  // Expected sizes in bytes for one class; limit is the longest key it takes. Both triple DES
  // classes have a 768-byte schedule, three times the 256 of single DES, although their block
  // sizes differ.
  struct SizeCase {
    TCipherClass cls;
    int32_t block, limit, schedule;
  };
  const SizeCase cases[] = {{TCipher_Rijndael::Class(), 16, 32, 480}, {TCipher_Blowfish::Class(), 8, 56, 4168},
                            {TCipher_1DES::Class(), 8, 8, 256},       {TCipher_3DES::Class(), 8, 24, 768},
                            {TCipher_3TDES::Class(), 24, 24, 768},    {TCipher_Twofish::Class(), 16, 32, 4256},
                            {TCipher_Square::Class(), 16, 16, 288}};
  for (const auto& s : cases) {
    auto c = CreateCipher(s.cls, "");
    EXPECT_EQ(c->BlockSize(), s.block) << s.cls->ClassName;
    EXPECT_EQ(c->KeySizeLimit(), s.limit) << s.cls->ClassName;
    EXPECT_EQ(c->ScheduleSize(), s.schedule) << s.cls->ClassName;
    EXPECT_EQ(c->ClassType(), s.cls);
  }
  // Id 1 keys Rijndael with all 32 digest bytes; id 0 with 16.
  EXPECT_EQ(static_cast<TCipher_Rijndael*>(CreatePageCipher(1, "x").get())->Rounds(), 14);
  // The cast is unchecked, so it is valid only while ids 0 and 1 create a TCipher_Rijndael. The
  // temporary owner lives until the end of the statement, which keeps the pointer usable for the
  // call.
  EXPECT_EQ(static_cast<TCipher_Rijndael*>(CreatePageCipher(0, "x").get())->Rounds(), 10);
}

TEST(Cipher, UseBeforeKeyingRaisesCodeThree) {
  auto c = CreateCipher(TCipher_Rijndael::Class(), "");
  uint8_t buf[16] = {};
  // Caught by hand because the error code and the message text are checked as well as the type.
  try {
    c->EncryptBuffer(buf, buf, 16);
    FAIL() << "no raise";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode, kCipherErrNotInitialized);
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c->DecryptBuffer(buf, buf, 16), ECipherException);
  EXPECT_THROW(c->ProcessBuffer(buf, 16, ActEncrypt), ECipherException);
  c->InitKey("", nullptr);  // the digest of zero bytes is still a key
  EXPECT_NO_THROW(c->EncryptBuffer(buf, buf, 16));
  // Wiping takes the cipher back to the unkeyed state, so the next use must raise again.
  c->Wipe();
  EXPECT_THROW(c->EncryptBuffer(buf, buf, 16), ECipherException);
}

TEST(Cipher, OverlongKeyIsCutUnlessStrict) {
  Bytes key(40, 7), plain(16, 1);
  TCipher_Square a, b;
  // Of the 40 key bytes only the first 16 may count, so the result must equal that of a 16-byte
  // key of the same value.
  EXPECT_EQ(EncryptOne(a, key, plain), EncryptOne(b, Bytes(16, 7), plain));
  StrictKeySize = true;
  try {
    a.Init(key.data(), 40, nullptr);
    // ADD_FAILURE lets the test go on to turn StrictKeySize off again; FAIL would return at once
    // and leave it on for later tests.
    ADD_FAILURE() << "no raise";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode, kCipherErrKeySize);
    EXPECT_STREQ(e.what(), "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Square must be to 0-16 bytes");
  }
  StrictKeySize = false;
  // The cipher had a working key from the EncryptOne call above. The refused Init must leave it
  // unkeyed, not running on the old key.
  EXPECT_FALSE(a.Initialized());
  // A negative size counts as 0.
  TCipher_Square z0, zn;
  EXPECT_EQ(EncryptOne(z0, Bytes(), plain), EncryptOne(zn, Bytes(), plain));
  zn.Init(key.data(), -3, nullptr);
  EXPECT_TRUE(zn.Initialized());
}

// The hash decides how many digest bytes are available as a key, 32 by default and 16 with
// RIPEMD-128. HashObject() is asked for again after the change because the earlier object has been
// replaced. A null class brings the default back.
TEST(Cipher, SelectHashClassReplacesTheHashObject) {
  TCipher_Rijndael c;
  EXPECT_EQ(c.HashClass(), THash_RipeMD256::Class());
  EXPECT_EQ(c.HashObject()->DigestSize(), 32);
  c.SelectHashClass(THash_RipeMD128::Class());
  EXPECT_EQ(c.HashObject()->DigestSize(), 16);
  c.SelectHashClass(nullptr);
  EXPECT_EQ(c.HashClass(), THash_RipeMD256::Class());
}

TEST(Cipher, AsProtectionLayersUnwindInReverseOrder) {
  std::mt19937 rng(14);
  Bytes data = RandomBytes(rng, 5000), buf = data;
  // The inner cipher is reference counted. Handing it to outer accounts for the single reference
  // checked below, so the test keeps a raw pointer and does not delete it.
  auto* inner = new TCipher_Blowfish();
  inner->InitKey("inner", nullptr);
  TCipher_Twofish outer(inner);
  outer.InitKey("outer", nullptr);
  EXPECT_EQ(inner->RefCount(), 1);
  outer.ProcessBuffer(buf.data(), 5000, ActEncrypt);
  EXPECT_NE(buf, data);
  // There is no ResetChain between the two calls, unlike with EncryptBuffer and DecryptBuffer, so
  // ProcessBuffer itself must start both from the same chain state in both layers. Undoing the
  // layers in the wrong order would not give the data back.
  outer.ProcessBuffer(buf.data(), 5000, ActDecrypt);
  EXPECT_EQ(buf, data);
}

TEST(Cipher, Registry) {
  // Fatal on failure, because the next line reads the first entry.
  ASSERT_FALSE(CipherRegistry().empty());
  EXPECT_EQ(CipherRegistry()[0].Text, "Rijndael=");
  EXPECT_FALSE(RegisterCipherClass(nullptr, "x", "y"));
  size_t before = CipherRegistry().size();
  EXPECT_TRUE(RegisterCipherClass(TCipher_Square::Class(), "", "first"));
  // Registering a class again replaces its entry: the count grows by one over the two calls and
  // the later description stays. A blank name falls back to the class name without its TCipher_
  // prefix. The count holds only if Square was not registered before this test.
  EXPECT_TRUE(RegisterCipherClass(TCipher_Square::Class(), "  ", "second"));
  EXPECT_EQ(CipherRegistry().size(), before + 1);
  EXPECT_EQ(CipherRegistry().back().Text, "Square=second");
  // A given name is trimmed and takes the place of the one derived from the class.
  EXPECT_TRUE(RegisterCipherClass(TCipher_Square::Class(), " Sq ", "d"));
  EXPECT_EQ(CipherRegistry().back().Text, "Sq=d");
}
