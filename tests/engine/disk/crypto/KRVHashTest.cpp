/*
 * Checks the MD4, RIPEMD-128 and RIPEMD-256 classes against published digests and, where its
 * headers are found, against Crypto++. A hash object is created through its class descriptor or
 * directly, then driven in the order Reset, Update, Finish before its digest is read. Further
 * tests split messages into pieces, look at the memory left by a destroyed hash, and use a hash as
 * a protection object that enciphers data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "engine/disk/crypto/KRVHash.h"
#include "engine/disk/crypto/KRVCryptoTestUtil.h"

#if __has_include(<cryptopp/ripemd.h>)
#define KRV_HAVE_CRYPTOPP 1
// Has to be defined before md4.h is included, because Crypto++ keeps MD4 in its Weak namespace and
// refuses the header otherwise.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md4.h>
#include <cryptopp/ripemd.h>
#endif

namespace {

// Starts with Reset, so one object can digest many messages in turn. The result is copied into a
// string and stays valid when the object is used again.
std::string Digest(THash& h, const std::string& msg) {
  h.Reset();
  h.Update(msg.data(), static_cast<int32_t>(msg.size()));
  h.Finish();
  return ToHex(h.DigestBytes(), static_cast<size_t>(h.DigestSize()));
}

// The digest is written in upper case because it is compared as text with the output of ToHex.
struct HashVector {
  THashClass cls;
  const char* message;
  const char* digest;
};

// Published test values (RFC 1320; the RIPEMD authors' pages).
const HashVector kHashVectors[] = {
    {THash_MD4::Class(), "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
    {THash_MD4::Class(), "a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
    {THash_MD4::Class(), "abc", "A448017AAF21D8525FC10AE87AA6729D"},
    {THash_MD4::Class(), "message digest", "D9130A8164549FE818874806E1C7014B"},
    {THash_MD4::Class(), "abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
    {THash_RipeMD128::Class(), "", "CDF26213A150DC3ECB610F18F6B38B46"},
    {THash_RipeMD128::Class(), "a", "86BE7AFA339D0FC7CFC785E72F578D33"},
    {THash_RipeMD128::Class(), "abc", "C14A12199C66E4BA84636B0F69144C77"},
    {THash_RipeMD128::Class(), "message digest", "9E327B3D6E523062AFC1132D7DF9D1B8"},
    {THash_RipeMD256::Class(), "", "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
    {THash_RipeMD256::Class(), "a", "F9333E45D857F5D90A91BAB70A1EBA0CFB1BE4B0783C9ACFCD883A9134692925"},
    {THash_RipeMD256::Class(), "abc", "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
    {THash_RipeMD256::Class(), "message digest", "87E971759A1CE47A514D5C914C392C9018C7C46BC14465554AFCDF54A5070C0E"},
};

}  // namespace

TEST(Hash, PublishedVectors) {
  for (const auto& v : kHashVectors) {
    std::unique_ptr<THash> h(v.cls->Create());
    EXPECT_EQ(Digest(*h, v.message), v.digest) << v.cls->ClassName << " \"" << v.message << "\"";
  }
}

TEST(Hash, SizesAndReferenceBlocksAreTheAbcDigests) {
  EXPECT_EQ(THash_MD4::Class()->DigestSize, 16);
  EXPECT_EQ(THash_RipeMD128::Class()->DigestSize, 16);
  EXPECT_EQ(THash_RipeMD256::Class()->DigestSize, 32);
  for (THashClass cls : {THash_MD4::Class(), THash_RipeMD128::Class(), THash_RipeMD256::Class()}) {
    std::unique_ptr<THash> h(cls->Create());
    EXPECT_EQ(h->DigestSize(), cls->DigestSize);
    std::string abc = Digest(*h, "abc");
    // The reference block has to equal a digest computed now, so a change to either the constant
    // or the algorithm shows up here.
    EXPECT_EQ(ToHex(h->ReferenceBlock(), static_cast<size_t>(cls->DigestSize)), abc) << cls->ClassName;
  }
}

TEST(Hash, PiecewiseUpdatesMatchOneUpdateAtEveryBlockBoundary) {
  std::mt19937 rng(7);
  for (THashClass cls : {THash_MD4::Class(), THash_RipeMD128::Class(), THash_RipeMD256::Class()}) {
    std::unique_ptr<THash> whole(cls->Create()), pieces(cls->Create());
    // Padding adds one marker byte and an 8-byte length to 64-byte blocks. 55 bytes just fit (55 +
    // 1 + 8 = 64), while 56 need a second block; 119 and 120 repeat this one block later.
    for (int len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
      Bytes msg = RandomBytes(rng, static_cast<size_t>(len));
      whole->Reset();
      whole->Update(msg.data(), len);
      whole->Finish();
      pieces->Reset();
      size_t pos = 0;
      while (pos < msg.size()) {
        // Pieces of 1 to 70 bytes can end inside a block, fill one begun earlier or run past a
        // whole one.
        size_t n = std::min<size_t>(msg.size() - pos, 1 + rng() % 70);
        pieces->Update(msg.data() + pos, static_cast<int32_t>(n));
        pos += n;
      }
      // Zero and negative sizes must add nothing to the message.
      pieces->Update(msg.data(), 0);
      pieces->Update(msg.data(), -5);
      pieces->Finish();
      EXPECT_EQ(ToHex(whole->DigestBytes(), 16), ToHex(pieces->DigestBytes(), 16)) << cls->ClassName << " " << len;
    }
  }
}

#ifdef KRV_HAVE_CRYPTOPP
TEST(Hash, MatchesOracleOnRandomMessages) {
  std::mt19937 rng(11);
  THash_MD4 md4;
  THash_RipeMD128 r128;
  THash_RipeMD256 r256;
  // Lengths 0 to 299 pass through every position within a 64-byte block at least four times.
  for (int len = 0; len < 300; ++len) {
    Bytes msg = RandomBytes(rng, static_cast<size_t>(len));
    std::string s(msg.begin(), msg.end());
    uint8_t out[32];
    CryptoPP::Weak::MD4().CalculateDigest(out, msg.data(), msg.size());
    EXPECT_EQ(Digest(md4, s), ToHex(out, 16)) << len;
    CryptoPP::RIPEMD128().CalculateDigest(out, msg.data(), msg.size());
    EXPECT_EQ(Digest(r128, s), ToHex(out, 16)) << len;
    CryptoPP::RIPEMD256().CalculateDigest(out, msg.data(), msg.size());
    EXPECT_EQ(Digest(r256, s), ToHex(out, 32)) << len;
  }
}
#endif

TEST(Hash, DestructionZeroesTheDigest) {
  // The object is built in a local buffer so that its bytes can still be read after the destructor
  // has run; nothing is freed from the heap.
  alignas(THash_RipeMD256) unsigned char storage[sizeof(THash_RipeMD256)];
  auto* h = new (storage) THash_RipeMD256();
  Digest(*h, "abc");
  uint8_t* digest = h->DigestBytes();
  // Without a digest that is nonzero beforehand, the zero check at the end would prove nothing.
  ASSERT_NE(ToHex(digest, 32), std::string(64, '0'));
  // The digest lies inside the object, so its offset finds the same bytes through the buffer once
  // the object is gone.
  const size_t offset = static_cast<size_t>(digest - storage);
  h->~THash_RipeMD256();
  EXPECT_EQ(ToHex(storage + offset, 32), std::string(64, '0'));
}

TEST(Hash, AsProtectionDigestsAndRoundTripsItsKeystream) {
  std::mt19937 rng(3);
  Bytes data = RandomBytes(rng, 100);
  THash_RipeMD128 h;
  Bytes copy = data;
  // ActDigest only reads the buffer, and leaves the same digest as Reset, Update and Finish.
  h.ProcessBuffer(copy.data(), 100, ActDigest);
  EXPECT_EQ(copy, data);
  std::string viaProtection = ToHex(h.DigestBytes(), 16);
  EXPECT_EQ(viaProtection, Digest(h, std::string(data.begin(), data.end())));

  // No key is set: enciphering and deciphering each start from the same state, so the second call
  // undoes the first.
  h.ProcessBuffer(copy.data(), 100, ActEncrypt);
  EXPECT_NE(copy, data);
  h.ProcessBuffer(copy.data(), 100, ActDecrypt);
  EXPECT_EQ(copy, data);

  h.ProcessBuffer(copy.data(), 100, ActScramble);
  EXPECT_NE(copy, data);
}
