#include <gtest/gtest.h>

#include "KRVTestUtil.h"
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"
#include "engine/disk/crypto/KRVCryptoTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/crypto/KRVPageEncryption.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"

#if __has_include(<nettle/aes.h>) && __has_include(<cryptopp/ripemd.h>)
#define KRV_HAVE_ORACLES 1
#include <cryptopp/ripemd.h>
#include <nettle/aes.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kData = 4096 - 40;

// ---------------------------------------------------------------- routines

TEST(PageEncryption, CipherIdTable) {
  struct IdCase {
    const char* name;
    TCipherClass cipher;
    THashClass hash;
    int32_t keyBytes, blockSize;
  };
  const IdCase cases[kKRVCipherIdCount] = {
      {"Rijndael_128", TCipher_Rijndael::Class(), THash_RipeMD128::Class(), 16, 16},
      {"Rijndael_256", TCipher_Rijndael::Class(), THash_RipeMD256::Class(), 32, 16},
      {"DES_Single", TCipher_1DES::Class(), THash_RipeMD128::Class(), 8, 8},
      {"DES_Triple", TCipher_3TDES::Class(), THash_RipeMD128::Class(), 16, 24},
      {"Blowfish", TCipher_Blowfish::Class(), THash_RipeMD256::Class(), 32, 8},
      {"Twofish_128", TCipher_Twofish::Class(), THash_RipeMD128::Class(), 16, 16},
      {"Twofish_256", TCipher_Twofish::Class(), THash_RipeMD256::Class(), 32, 16},
      {"Square", TCipher_Square::Class(), THash_RipeMD128::Class(), 16, 16},
  };
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    const TKRVCipherIdInfo* info = KRVCipherIdInfo(id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, cases[id].name);
    EXPECT_EQ(info->CipherClass, cases[id].cipher) << int(id);
    EXPECT_EQ(info->HashClass, cases[id].hash) << int(id);
    EXPECT_EQ(std::min(info->HashClass->DigestSize, info->CipherClass->KeySizeLimit), cases[id].keyBytes) << int(id);
    EXPECT_EQ(info->CipherClass->BlockSize, cases[id].blockSize) << int(id);
  }
  EXPECT_EQ(KRVCipherIdInfo(8), nullptr);
  EXPECT_EQ(KRVCipherIdInfo(255), nullptr);
}

// The one-call routines and the database's cache of keyed ciphers give the
// same bytes, whatever order the ids are used in and after a partial
// message; equal contents encipher equally; another password differs.
TEST(PageEncryption, RoutinesRoundTripAndMatchTheCache) {
  std::mt19937 rng(31);
  const Bytes page = RandomBytes(rng, kData);
  TKRVPageCipherCache cache;
  cache.SetPassword("pass word");
  for (uint8_t id : {3, 0, 7, 1, 4, 2, 6, 5, 0, 3}) {
    Bytes once = page, again = page, cached = page;
    ASSERT_TRUE(EncryptPageData(id, once.data(), kData, "pass word"));
    EXPECT_NE(once, page) << int(id);
    ASSERT_TRUE(EncryptPageData(id, again.data(), kData, "pass word"));
    EXPECT_EQ(again, once) << int(id);
    Bytes partial = page;
    ASSERT_TRUE(cache.Encrypt(id, partial.data(), 37));  // leaves the chain mid-message
    ASSERT_TRUE(cache.Encrypt(id, cached.data(), kData));
    EXPECT_EQ(cached, once) << int(id);

    Bytes other = page;
    ASSERT_TRUE(EncryptPageData(id, other.data(), kData, "pass Word"));
    EXPECT_NE(other, once) << int(id);

    ASSERT_TRUE(DecryptPageData(id, once.data(), kData, "pass word"));
    EXPECT_EQ(once, page) << int(id);
    ASSERT_TRUE(cache.Decrypt(id, cached.data(), kData));
    EXPECT_EQ(cached, page) << int(id);
  }
  // A new password drops the keyed ciphers.
  Bytes before = page, after = page, expected = page;
  cache.Encrypt(0, before.data(), kData);
  cache.SetPassword("other");
  cache.Encrypt(0, after.data(), kData);
  EncryptPageData(0, expected.data(), kData, "other");
  EXPECT_NE(after, before);
  EXPECT_EQ(after, expected);
}

// Several buffers enciphered together (side by side where the cipher can)
// give each the bytes it gets enciphered on its own: every id, both
// encodings of the AES rounds, groups of four and what is left over, data
// with and without a part block, and a cache whose chain a partial message
// left midway.
TEST(PageEncryption, ManyBuffersEncipherAsEachOnItsOwn) {
  std::mt19937 rng(33);
  struct TLegacy {
    ~TLegacy() { KRVAesInstructionsForceLegacyEncoding(false); }
  } restore;
  for (bool legacy : {false, true})
    for (uint8_t id = 0; id < kKRVCipherIdCount; ++id)
      for (int32_t length : {kData, 320, 5})
        for (int32_t count : {1, 4, 9}) {
          SCOPED_TRACE(testing::Message() << (legacy ? "legacy " : "") << KRVCipherIdInfo(id)->Name << " length "
                                          << length << " count " << count);
          KRVAesInstructionsForceLegacyEncoding(legacy);
          TKRVPageCipherCache together, alone;
          together.SetPassword("many");
          alone.SetPassword("many");
          std::vector<Bytes> clear, mine;
          std::vector<uint8_t*> buffers;
          for (int32_t i = 0; i < count; ++i) clear.push_back(RandomBytes(rng, static_cast<size_t>(length)));
          clear[0] = clear.back();  // equal contents too
          mine = clear;
          for (Bytes& b : mine) buffers.push_back(b.data());
          Bytes partial = RandomBytes(rng, 37);
          ASSERT_TRUE(together.Encrypt(id, partial.data(), 37));
          ASSERT_TRUE(together.EncryptMany(id, buffers.data(), count, length));
          for (int32_t i = 0; i < count; ++i) {
            Bytes expected = clear[static_cast<size_t>(i)];
            ASSERT_TRUE(alone.Encrypt(id, expected.data(), length));
            EXPECT_EQ(mine[static_cast<size_t>(i)], expected) << "buffer " << i;
            ASSERT_TRUE(together.Decrypt(id, mine[static_cast<size_t>(i)].data(), length));
            EXPECT_EQ(mine[static_cast<size_t>(i)], clear[static_cast<size_t>(i)]) << "buffer " << i;
          }
        }
}

TEST(PageEncryption, IdsAboveSevenLeaveTheBuffer) {
  std::mt19937 rng(32);
  const Bytes page = RandomBytes(rng, 300);
  TKRVPageCipherCache cache;
  cache.SetPassword("x");
  for (uint8_t id : {8, 9, 255}) {
    Bytes b = page;
    EXPECT_TRUE(EncryptPageData(id, b.data(), 300, "x"));
    EXPECT_TRUE(DecryptPageData(id, b.data(), 300, "x"));
    EXPECT_TRUE(cache.Encrypt(id, b.data(), 300));
    EXPECT_TRUE(cache.Decrypt(id, b.data(), 300));
    EXPECT_EQ(b, page) << int(id);
  }
}

// ------------------------------------------------------ encrypted databases

using krvtest::FileBytes;

void PatchFile(const std::string& path, int64_t at, uint8_t xorMask) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(at);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(static_cast<uint8_t>(c) ^ xorMask);
  f.seekp(at);
  f.write(&c, 1);
}

using krvtest::RaisedCode;

// Clear data of a page: `seed` in its first bytes, a pattern after.
Bytes PageContent(uint8_t seed) {
  Bytes b(kData);
  for (int i = 0; i < kData; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

class EncryptedDatabaseTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    TKRVDatabaseFile::ReopenSleepMs = 1;
  }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }
  std::string Path() const { return FDir + "/db.krv"; }

  void Open(TKRVDiskPageManager& m, const TKRVPassword& password, bool multiUser = false) {
    bool readOnly = false, repair = false;
    m.OpenDatabase(Path(), password, readOnly, repair, false, multiUser);
  }
  int32_t AddPage(TKRVDiskPageManager& m, const Bytes& content) {
    TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
    std::memcpy(p->GetData(), content.data(), content.size());
    return p->PageNo();
  }
  Bytes ReadData(TKRVDiskPageManager& m, int32_t pageNo) {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, pageNo, kKRVPageTableRecord, true);
    return Bytes(p->GetData(), p->GetData() + kData);
  }
  Bytes StoredPage(int32_t pageNo) {
    const Bytes all = FileBytes(Path());
    const auto at = static_cast<ptrdiff_t>(380 + static_cast<int64_t>(pageNo) * 4096);
    return Bytes(all.begin() + at, all.begin() + at + 4096);
  }
  // A database with pages 2 and 3 holding the same content and page 4 another.
  void MakeDatabase(const TKRVPassword& password) {
    TKRVDiskPageManager m;
    m.CreateDatabase(Path(), password, 4096, 8);
    ASSERT_EQ(AddPage(m, PageContent(1)), 2);
    ASSERT_EQ(AddPage(m, PageContent(1)), 3);
    ASSERT_EQ(AddPage(m, PageContent(2)), 4);
    m.ApplyChanges(0);
  }

  std::string FDir;
};

TEST_F(EncryptedDatabaseTest, EveryCipherIdStoresEncipheredPagesAndReopens) {
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    SCOPED_TRACE(KRVCipherIdInfo(id)->Name);
    const TKRVPassword password{"secret " + std::to_string(id), id};
    MakeDatabase(password);

    const Bytes file = FileBytes(Path());
    EXPECT_EQ(file[43], 0xFF);
    // The password check block: size, cipher id, the check bytes below 255
    // once deciphered and matching their CRC, zero reserved bytes.
    const uint8_t* block = file.data() + 76;
    EXPECT_EQ(KRVGetI16LE(block), 280);
    EXPECT_EQ(block[2], id);
    EXPECT_EQ(block[3], 0);
    Bytes check(block + 4, block + 260);
    ASSERT_TRUE(DecryptPageData(id, check.data(), 256, password.Password));
    EXPECT_EQ(CalcCRC32(0, check.data(), 256), KRVGetU32LE(block + 260));
    for (uint8_t b : check) EXPECT_LT(b, 255);
    EXPECT_EQ(Bytes(block + 264, block + 280), Bytes(16, 0));

    // Pages: header in clear with the cipher id and the CRC of the clear
    // data; the data enciphered, equal contents to equal bytes.
    const Bytes p2 = StoredPage(2), p3 = StoredPage(3), p4 = StoredPage(4);
    EXPECT_EQ(std::memcmp(p2.data(), "KRVP", 4), 0);
    EXPECT_EQ(KRVGetU16LE(p2.data() + 8), kKRVPageTableRecord);
    EXPECT_EQ(p2[20], id);
    EXPECT_EQ(KRVGetU32LE(p2.data() + 14), CalcCRC32(0, PageContent(1).data(), kData));
    EXPECT_NE(Bytes(p2.begin() + 40, p2.end()), PageContent(1));
    EXPECT_EQ(Bytes(p2.begin() + 40, p2.end()), Bytes(p3.begin() + 40, p3.end()));
    EXPECT_NE(Bytes(p4.begin() + 40, p4.end()), PageContent(2));
    // The free-space maps stay clear: the PFS page marks pages 0 to 4.
    EXPECT_EQ(StoredPage(0)[40], 0x1F);
    EXPECT_EQ(StoredPage(0)[20], 0);

    {
      // The cipher id passed at open is replaced by the file's.
      TKRVDiskPageManager m;
      Open(m, TKRVPassword{password.Password, static_cast<uint8_t>((id + 1) % 8)});
      EXPECT_EQ(m.GetPassword().CipherId, id);
      EXPECT_EQ(ReadData(m, 2), PageContent(1));
      EXPECT_EQ(ReadData(m, 4), PageContent(2));
      {
        TKRVPageRef p = TKRVPageRef::Get(m, 0, 4, kKRVPageTableRecord, false);
        p->SetDirty(true);
        p->GetData()[kData - 1] ^= 0x55;  // in the final part of the 16-byte ciphers
      }
      m.ApplyChanges(0);
    }
    TKRVDiskPageManager m;
    Open(m, password);
    Bytes changed = PageContent(2);
    changed[kData - 1] ^= 0x55;
    EXPECT_EQ(ReadData(m, 4), changed);
    EXPECT_EQ(ReadData(m, 3), PageContent(1));

    TKRVDiskPageManager wrong;
    EXPECT_EQ(RaisedCode([&] { Open(wrong, TKRVPassword{password.Password + "!", id}); }), 30445);
  }
}

// A transaction over the spill threshold keeps most of its pages in the
// temporary file, enciphered there a batch at a time. It reads them back as
// it wrote them, and its commit stores the bytes the same transaction
// stores with every page in memory: the same enciphered data and CRC in
// every page, read back by a fresh open.
TEST_F(EncryptedDatabaseTest, PagesMovedOutToTheTemporaryFileAreStoredAsFromMemory) {
  const int64_t threshold = TKRVPageManager::SpillThreshold;
  struct TRestore {
    int64_t Threshold;
    ~TRestore() { TKRVPageManager::SpillThreshold = Threshold; }
  } restore{threshold};
  constexpr int kPages = 70;
  for (uint8_t id : {0, 1, 4}) {
    SCOPED_TRACE(KRVCipherIdInfo(id)->Name);
    const TKRVPassword password{"spill " + std::to_string(id), id};
    std::vector<Bytes> stored[2];
    for (int spill = 0; spill < 2; ++spill) {
      TKRVPageManager::SpillThreshold = spill ? 8 * 4096 : threshold;
      MakeDatabase(password);
      std::vector<int32_t> pages;
      {
        TKRVDiskPageManager m;
        Open(m, password);
        for (int i = 0; i < kPages; ++i) pages.push_back(AddPage(m, PageContent(static_cast<uint8_t>(10 + i % 50))));
        // Page 4 changed last: it stays in memory.
        {
          TKRVPageRef p = TKRVPageRef::Get(m, 0, 4, kKRVPageTableRecord, false);
          p->SetDirty(true);
          p->GetData()[0] ^= 1;
        }
        if (spill) {
          ASSERT_GT(m.SpilledCount(0), kPages / 2);
        } else {
          ASSERT_EQ(m.SpilledCount(0), 0);
        }
        for (int i = 0; i < kPages; i += 7)
          EXPECT_EQ(ReadData(m, pages[static_cast<size_t>(i)]), PageContent(static_cast<uint8_t>(10 + i % 50))) << i;
        m.ApplyChanges(0);
      }
      for (int32_t pageNo : pages) {
        const Bytes page = StoredPage(pageNo);
        EXPECT_EQ(page[20], id);
        // The data and its CRC (the header's change counter starts random).
        Bytes data(page.begin() + 14, page.begin() + 18);
        data.insert(data.end(), page.begin() + 40, page.end());
        stored[spill].push_back(data);
      }
      TKRVDiskPageManager m;
      Open(m, password);
      for (int i = 0; i < kPages; ++i)
        EXPECT_EQ(ReadData(m, pages[static_cast<size_t>(i)]), PageContent(static_cast<uint8_t>(10 + i % 50))) << i;
    }
    EXPECT_EQ(stored[1], stored[0]);
  }
}

// A commit enciphers its pages a run at a time, each page's chain on its
// own: whatever the run, every page is stored with the bytes and CRC it
// gets enciphered alone (runs of 1), the pages in memory keep their clear
// data, and a fresh open reads them back.
TEST_F(EncryptedDatabaseTest, ACommitsPagesEncipheredSideBySideStoreTheirOwnBytes) {
  const size_t run = TKRVDiskPageManager::CommitEncipherRun;
  struct TRestore {
    size_t Run;
    ~TRestore() { TKRVDiskPageManager::CommitEncipherRun = Run; }
  } restore{run};
  constexpr int kPages = 21;
  for (uint8_t id : {0, 1, 4}) {
    SCOPED_TRACE(KRVCipherIdInfo(id)->Name);
    const TKRVPassword password{"commit " + std::to_string(id), id};
    std::vector<std::vector<Bytes>> stored;
    for (size_t runs : {1, 3, 8}) {
      SCOPED_TRACE(runs);
      TKRVDiskPageManager::CommitEncipherRun = runs;
      MakeDatabase(password);
      std::vector<int32_t> pages;
      {
        TKRVDiskPageManager m;
        Open(m, password);
        for (int i = 0; i < kPages; ++i) pages.push_back(AddPage(m, PageContent(static_cast<uint8_t>(10 + i % 9))));
        {
          TKRVPageRef p = TKRVPageRef::Get(m, 0, 4, kKRVPageTableRecord, false);
          p->SetDirty(true);
          p->GetData()[0] ^= 1;
        }
        m.ApplyChanges(0);
        for (int i = 0; i < kPages; ++i)
          EXPECT_EQ(ReadData(m, pages[static_cast<size_t>(i)]), PageContent(static_cast<uint8_t>(10 + i % 9))) << i;
      }
      pages.push_back(4);
      std::vector<Bytes> mine;
      for (int32_t pageNo : pages) {
        const Bytes page = StoredPage(pageNo);
        EXPECT_EQ(page[20], id);
        Bytes data(page.begin() + 14, page.begin() + 18);
        data.insert(data.end(), page.begin() + 40, page.end());
        mine.push_back(data);
      }
      stored.push_back(mine);
      TKRVDiskPageManager m;
      Open(m, password);
      for (int i = 0; i < kPages; ++i)
        EXPECT_EQ(ReadData(m, pages[static_cast<size_t>(i)]), PageContent(static_cast<uint8_t>(10 + i % 9))) << i;
      Bytes changed = PageContent(2);
      changed[0] ^= 1;
      EXPECT_EQ(ReadData(m, 4), changed);
    }
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(stored[2], stored[0]);
  }
}

TEST_F(EncryptedDatabaseTest, WrongOrEmptyPasswordIsRefusedAndAnyPasswordOpensAClearFile) {
  MakeDatabase(TKRVPassword{"right", 6});
  std::string message;
  for (const char* wrong : {"Right", "", "right "}) {
    TKRVDiskPageManager m;
    EXPECT_EQ(RaisedCode([&] { Open(m, TKRVPassword{wrong, 6}); }, &message), 30445) << wrong;
  }
  EXPECT_NE(message.find("Cannot open database - incorrect password"), std::string::npos) << message;
  // The file is not changed by a refused open.
  const Bytes before = FileBytes(Path());
  {
    TKRVDiskPageManager m;
    RaisedCode([&] { Open(m, TKRVPassword{"nope", 0}); });
  }
  EXPECT_EQ(FileBytes(Path()), before);

  MakeDatabase(TKRVPassword{});
  EXPECT_EQ(FileBytes(Path())[43], 0);
  const Bytes stored = StoredPage(2);
  EXPECT_EQ(Bytes(stored.begin() + 40, stored.end()), PageContent(1));
  TKRVDiskPageManager m;
  Open(m, TKRVPassword{"anything", 3});
  EXPECT_EQ(ReadData(m, 2), PageContent(1));
}

// An encrypted database is never created with a cipher id that would leave
// its pages in clear.
TEST_F(EncryptedDatabaseTest, UnknownCipherIdIsRefusedAtCreation) {
  TKRVDiskPageManager m;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { m.CreateDatabase(Path(), TKRVPassword{"secret", 8}, 4096, 8); }, &message), 30454);
  EXPECT_EQ(message, "Unknown cipher id: 8 - Native error: 30454");
  EXPECT_FALSE(fs::exists(Path()));
}

// A byte changed in the file anywhere in the data (or in the CRC field) is
// found at the page read; with page checks suspended the page is taken as
// it deciphers.
TEST_F(EncryptedDatabaseTest, FlippedStoredByteRaisesTheCrcError) {
  const TKRVPassword password{"flip", 0};
  MakeDatabase(password);
  const Bytes good = FileBytes(Path());
  const int64_t page2 = 380 + 2 * 4096;
  for (int64_t offset : {14, 40, 1000, 4088, 4095}) {
    std::ofstream(Path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(good.data()),
                                                                     static_cast<std::streamsize>(good.size()));
    PatchFile(Path(), page2 + offset, 0x04);
    TKRVDiskPageManager m;
    Open(m, password);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { ReadData(m, 2); }, &message), 30446) << offset;
    EXPECT_NE(message.find("Decrypt page error. Check CRC failed. PageNo: 2"), std::string::npos) << message;
    EXPECT_EQ(ReadData(m, 3), PageContent(1));
    m.SetPageChecksSuspended(true);
    EXPECT_EQ(RaisedCode([&] { ReadData(m, 2); }), 0) << offset;
  }
}

// A page write that fails leaves the page clear in memory, so the commit
// can be done again and stores the right bytes.
TEST_F(EncryptedDatabaseTest, FailedPageWriteLeavesThePageClear) {
  const TKRVPassword password{"retry", 1};
  TKRVDiskPageManager m;
  m.CreateDatabase(Path(), password, 4096, 8);
  const int32_t pageNo = AddPage(m, PageContent(9));
  int writes = 0;
  TKRVDatabaseFile::FaultHook = [&](const char* call) {
    // The journal's two writes come first, then the page (and its retry).
    return std::strcmp(call, "write") == 0 && ++writes >= 3 ? ENOSPC : 0;
  };
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }), 10469);
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_EQ(ReadData(m, pageNo), PageContent(9));
  m.ApplyChanges(0);
  m.CloseDatabase();

  TKRVDiskPageManager again;
  Open(again, password);
  EXPECT_EQ(ReadData(again, pageNo), PageContent(9));
}

// A cached page whose reload fails its CRC check leaves the cache, so a
// later read without revalidation does not hand out the garbled bytes.
TEST_F(EncryptedDatabaseTest, PageThatFailsItsCheckOnReloadLeavesTheCache) {
  const TKRVPassword password{"shared", 5};
  MakeDatabase(password);
  TKRVDiskPageManager a, b;
  Open(a, password, true);
  Open(b, password, true);
  EXPECT_EQ(ReadData(b, 2), PageContent(1));
  {
    TKRVPageRef p = TKRVPageRef::Get(a, 0, 2, kKRVPageTableRecord, true);
    p->SetDirty(true);
    p->GetData()[0] = 0xEE;
  }
  a.ApplyChanges(0);
  PatchFile(Path(), 380 + 2 * 4096 + 500, 0x80);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, true); }), 30446);
  EXPECT_EQ(b.SharedCache().Find(2), nullptr);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, false); }), 30446);
}

#ifdef KRV_HAVE_ORACLES
// The password check block of cipher id 0, checked byte by byte: the layout
// by hand (size 280 = 18 01, the id, a zero byte, the CRC little-endian,
// 16 zero bytes), the check bytes deciphered with an independent AES-128
// keyed with RIPEMD-128 of the password in the double-xor mode, and their
// CRC-32.
TEST_F(EncryptedDatabaseTest, PasswordCheckBlockAgainstIndependentCode) {
  const std::string password = "K0rvanta!";
  {
    TKRVDiskPageManager m;
    m.CreateDatabase(Path(), TKRVPassword{password, 0}, 4096, 8);
  }
  const Bytes file = FileBytes(Path());
  ASSERT_EQ(file.size(), 380u);
  const uint8_t* block = file.data() + 76;
  EXPECT_EQ(ToHex(block, 4), "18010000");
  EXPECT_EQ(ToHex(block + 264, 16), std::string(32, '0'));

  uint8_t key[16];
  CryptoPP::RIPEMD128().CalculateDigest(key, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  aes128_ctx enc, dec;
  aes128_set_encrypt_key(&enc, key);
  aes128_set_decrypt_key(&dec, key);
  uint8_t f[16];
  std::memset(f, 0xFF, 16);
  uint8_t clear[256];
  for (int i = 0; i < 256; i += 16) {
    aes128_decrypt(&dec, 16, clear + i, block + 4 + i);
    for (int j = 0; j < 16; ++j) {
      clear[i + j] ^= f[j];
      f[j] ^= block[4 + i + j];
    }
  }
  for (uint8_t b : clear) EXPECT_LT(b, 255);
  // CRC-32 without inversion, bit by bit.
  uint32_t crc = 0;
  for (uint8_t b : clear) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  EXPECT_EQ(KRVGetU32LE(block + 260), crc);
  // And the draws are not all alike.
  EXPECT_NE(std::count(clear, clear + 256, clear[0]), 256);
}
#endif

}  // namespace
