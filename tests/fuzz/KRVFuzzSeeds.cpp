// Writes the seed corpus of every fuzz target from the engine's own
// writers: build-fuzz/tests/fuzz/fuzz_make_seeds tests/fuzz/corpus. Each
// seed is a target's parameter bytes followed by real stored bytes, so the
// fuzzer starts from well-formed input. The committed corpus also holds
// reproducers of faults found by fuzzing, which this program does not make.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KRVFuzz.h"
#include "KRVFuzzIndexTable.h"
#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVConstraints.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVPpm.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/storage/KRVPageNumberBTree.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

fs::path gRoot;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(gRoot / target);
  std::ofstream out(gRoot / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v) { return Cat(U16(static_cast<uint16_t>(v)), U16(static_cast<uint16_t>(v >> 16))); }
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes StreamBytes(TKRVMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Claim text with a few random bytes, from a fixed seed.
Bytes Sample(size_t size, bool random = false) {
  static const char* const kWords[] = {"claim ", "payer ", "UB-04 ", "revenue ", "0450 ", "provider ", "\r\n"};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < size) {
    if (random || rng() % 4 == 0) {
      out.push_back(static_cast<uint8_t>(rng()));
    } else {
      for (const char* w = kWords[rng() % 7]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    }
  }
  out.resize(size);
  return out;
}

Bytes Compressed(uint8_t algorithm, uint8_t level, const Bytes& in) {
  void* out = nullptr;
  int32_t size = 0;
  if (!CompressBuffer(algorithm, level, in.data(), static_cast<int32_t>(in.size()), out, size))
    krvfuzz::Fail("seeds", "compression failed");
  TKRVHeapBuffer owner(static_cast<uint8_t*>(out));
  return Bytes(owner.get(), owner.get() + size);
}

void Decompression() {
  const Bytes text = Sample(3000);
  for (auto [name, algorithm, level] : {std::tuple{"zlib", kCompressionZlib, uint8_t{6}},
                                        std::tuple{"bzip2", kCompressionBZip, uint8_t{1}}}) {
    Bytes block = Compressed(algorithm, level, text);
    Put(name, "unknown-size", Cat(U16(0), block));
    Put(name, "exact-size", Cat(U16(static_cast<uint16_t>(text.size())), block));
  }
  // The PPM coder at a low and the highest order; random bytes at order 16
  // fill a 1 MB model, so its decoder restarts the model on the way.
  for (auto [name, order, memoryMB, input] :
       {std::tuple{"order4", 4, 1, text}, std::tuple{"order16-restart", 16, 1, Sample(8000, true)}}) {
    Bytes block(input.size() * 2 + 64);
    int32_t n = PpmCompress(input.data(), static_cast<int32_t>(input.size()), block.data(),
                            static_cast<int32_t>(block.size()), order, memoryMB);
    block.resize(static_cast<size_t>(n));
    Put("ppm", name, Cat(U32(static_cast<uint32_t>(input.size())), block));
  }
  // Zero bytes at order 16 with 100 MB, as worked out in the format's notes.
  Put("ppm", "empty", Cat(U32(16), {0x3F, 0x66, 0x00, 0x00, 0xFF, 0x86, 0x07, 0x8D, 0x00}));
}

void Definitions() {
  TKRVFieldDefs fields;
  const std::tuple<const char*, TKRVAdvancedFieldType, int32_t> kFields[] = {
      {"ID", aftAutoIncInteger, 0}, {"Name", aftString, 40}, {"Wide", aftWideString, 20}, {"Amount", aftCurrency, 0},
      {"Born", aftDate, 0},         {"Note", aftMemo, 0},     {"Scan", aftBlob, 0},        {"Bytes", aftBytes, 8}};
  for (auto [name, type, size] : kFields) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
  }
  fields.GetFieldDef(1)->DefaultValue.SetAsString("none");
  fields.GetFieldDef(6)->BlobCompressionAlgorithm = kCompressionZlib;
  fields.GetFieldDef(6)->BlobCompressionMode = 6;
  TKRVMemoryStream fieldBytes;
  fields.SaveToStream(fieldBytes);
  Put("definitions", "fields", Cat({0}, StreamBytes(fieldBytes)));

  TKRVIndexDefs indexes;
  TKRVIndexDef* primary = indexes.AddIndexDef();
  primary->Name = "PK";
  primary->Primary = primary->Unique = true;
  primary->SetColumns({"ID"}, {"ASC"}, {"CASE"});
  TKRVIndexDef* byName = indexes.AddIndexDef();
  byName->Name = "ByName";
  byName->SetColumns({"Name", "Born"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"});
  byName->RootPageNo = 12;
  TKRVMemoryStream indexBytes;
  indexes.SaveToStream(indexBytes);
  Put("definitions", "indexes", Cat({1}, StreamBytes(indexBytes)));

  TKRVConstraintDefs constraints;
  constraints.AddNotNull()->TargetName = "Name";
  constraints.AddCheck()->MinValue.SetAsInteger(0);
  constraints.AddPrimary()->Columns.push_back({"ID", 1});
  constraints.AddUnique()->Columns.push_back({"Name", 2});
  TKRVMemoryStream constraintBytes;
  constraints.SaveToStream(constraintBytes);
  Put("definitions", "constraints", Cat({2}, StreamBytes(constraintBytes)));
}

void Values() {
  auto save = [](const char* name, uint8_t convertTo, const TKRVVariant& v) {
    TKRVMemoryStream s;
    v.SaveToStream(s);
    Put("value", name, Cat({convertTo}, StreamBytes(s)));
  };
  TKRVVariant v;
  v.SetAsInteger(5);
  save("integer", bftString, v);
  TKRVVariant s;
  s.SetAsString("12.5");
  save("string", bftFloat, s);
  TKRVVariant w;
  w.SetAsWideString(u"Stra\u00DFe");
  save("wide", bftString, w);
  TKRVVariant d;
  d.SetAsDouble(-1.25e10);
  save("float", bftInteger, d);
  TKRVVariant t;
  t.SetAsDateTime(45000.5);
  save("datetime", bftString, t);
  TKRVVariant b;
  const Bytes raw = {1, 2, 3, 0, 5};
  b.SetData(raw.data(), static_cast<int32_t>(raw.size()), bftVarBytes, true);
  save("bytes", bftString, b);
  // The format's own example: a present INTEGER 5.
  Put("value", "integer-by-hand", {bftString, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00});
}

void BlobStreams() {
  const Bytes text = Sample(2500);
  for (auto [name, algorithm, level] :
       {std::tuple{"none", kCompressionNone, uint8_t{0}}, std::tuple{"zlib", kCompressionZlib, uint8_t{6}},
        std::tuple{"bzip2", kCompressionBZip, uint8_t{1}}}) {
    TKRVMemoryStream base;
    TKRVBLOBDescriptor d;
    d.CompressionAlgorithm = algorithm;
    d.CompressionLevel = level;
    d.BlockSize = 1000;
    {
      TKRVCompressedBLOBStream blob(base, false, true, d);
      blob.Write(text.data(), static_cast<int32_t>(text.size()));
      d = blob.Descriptor();
    }
    Bytes params = {algorithm, level};
    params = Cat(params, U32(static_cast<uint32_t>(d.BlockSize)));
    params = Cat(params, U32(static_cast<uint32_t>(d.BlockCount)));
    params = Cat(params, U32(static_cast<uint32_t>(d.UncompressedSize)));
    params = Cat(params, U32(static_cast<uint32_t>(static_cast<uint64_t>(d.UncompressedSize) >> 32)));
    params = Cat(params, {0, 0});
    Put("blobstream", name, Cat(params, StreamBytes(base)));
  }
}

void BitArrays() {
  TKRVBitsArray bits;
  bits.SetSize(100);
  for (int32_t i : {0, 7, 8, 63, 99}) bits.SetBit(i, true);
  TKRVMemoryStream s;
  bits.SaveToStream(s);
  Put("bitsarray", "hundred", StreamBytes(s));
  // 13 bits, bits 0 and 12 set, worked out by hand.
  Put("bitsarray", "thirteen-by-hand", {13, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x10});
}

void LikeAndDates() {
  auto like = [](const char* name, uint8_t flags, char escape, std::string_view text, std::string_view pattern) {
    Put("like", name, Cat(Cat({flags, static_cast<uint8_t>(escape), static_cast<uint8_t>(text.size())}, Text(text)),
                          Text(pattern)));
  };
  like("wildcards", 0, 0, "UB-04 claim", "UB-__ %im");
  like("escape", 1, '!', "100% paid", "100!% %");
  like("nocase", 2, 0, "Provider", "pro%DER");
  like("latin1", 2, 0, "Stra\xDF" "e \xE9t\xE9", "%\xC9T\xC9");
  auto date = [](const char* name, std::string_view pattern, std::string_view text) {
    Put("dateformat", name, Cat(Cat({static_cast<uint8_t>(pattern.size())}, Text(pattern)), Text(text)));
  };
  date("dotted", "DD.MM.YYYY HH24:NN:SS", "12.03.2024 13:45:10");
  date("words", "DAY, MONTH DD YYYY", "Tuesday, March 12 2024");
  date("ampm", "MM/DD/YY HH12:NN AMPM", "03/12/24 01:45 PM");
  date("quoted", "YYYY\"-Q\"Q DDD", "2024-Q1 072");
  // No text: the date 1899-12-30, day 364 of its year, three digits.
  date("day-of-year", "DY", "");
}

// A record page index of 60 pages over 128-byte pages, several leaves and
// a node root.
void PageNumberTree() {
  krvtest::TMapPageManager pages(128);
  TKRVBTreeRecordPageIndex index(&pages);
  index.RecordsPerPage = 5;
  index.CreateIndex(0);
  for (int32_t p = 0; p < 60; ++p) index.AddRecordsToPage(0, 1000 + p * 3, 1 + p % 5);
  pages.ApplyChanges(0);
  if (index.RootPageNo != 1) krvfuzz::Fail("seeds", "the tree's root is not page 1");
  int32_t records = 0;
  for (int32_t p = 0; p < 60; ++p) records += 1 + p % 5;
  Bytes out = Cat({0}, Cat(U16(static_cast<uint16_t>(records)), U16(5)));
  for (int32_t pageNo = 1; pageNo < pages.NextPageNo; ++pageNo) {
    const Bytes& page = pages.Stored[pageNo];
    out.insert(out.end(), page.begin() + 40, page.end());
  }
  Put("btree", "sixty-pages", out);
}

// The record index target's own tree as built, behind a search for names
// from "PROVIDER" on, both key columns.
void RecordIndex() {
  const krvfuzz::TTemplate& tree = krvfuzz::Template();
  Bytes out = Cat({kKRVScanOpGreaterOrEqual | 0x80}, U32(7));
  out = Cat(out, Text("PROVIDER cla"));
  out = Cat(out, Cat({1}, U16(12)));
  for (const auto& [pageNo, page] : tree.Stored) out.insert(out.end(), page.begin() + 40, page.end());
  Put("recordindex", "forty-records", out);
}

Bytes FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// A new database of 256-byte pages with its directory, session slots and
// table list of two tables.
Bytes NewDatabase(const std::string& name, const TKRVPassword& password) {
  {
    TKRVDiskPageManager creator;
    creator.CreateDatabase(name, password, 256, 8);
  }
  TKRVDiskPageManager manager;
  bool readOnly = false, repair = false, multiUser = false;
  manager.OpenDatabase(name, password, readOnly, repair, true, multiUser);
  TKRVSystemDirectory directory(manager);
  directory.CreateDirectory();
  TKRVActiveSessionsFile sessions(manager);
  directory.AddEntry(TKRVSystemDirectory::kActiveSessionsFile, sessions.CreateSessions(4));
  TKRVTableListFile tables(manager);
  int32_t listStart = tables.CreateTableList();
  directory.AddEntry(TKRVSystemDirectory::kTableListFile, listStart);
  directory.WriteDirectory();
  manager.ApplyChanges(-2);
  tables.OpenTableList(listStart);
  tables.ReadTableList();
  tables.AddTable(1, "Claims", 10, 11, 12);
  tables.AddTable(2, "Payers", 13, 14, 15);
  manager.ApplyChanges(-2);
  manager.CloseDatabase();
  return FileBytes(name);
}

void DatabaseFiles() {
  krvtest::TScratchDir scratch;
  const std::string name = scratch.Dir() + "/seed.krv";
  Bytes plain = NewDatabase(name, {});
  Put("database", "new", plain);
  Put("fileheader", "plain", Cat({0}, plain));
  Put("fileheader", "encrypted-id0", Cat({1}, NewDatabase(name, {"fuzz", 0})));
  Put("fileheader", "encrypted-id3", Cat({1 | (3 << 1)}, NewDatabase(name, {"fuzz", 3})));
  // The header need not stand at offset 0.
  Put("database", "header-after-data", Cat(Bytes(300, 0x5A), plain));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  KRVStartEngineModules();
  Decompression();
  Definitions();
  Values();
  BlobStreams();
  BitArrays();
  LikeAndDates();
  PageNumberTree();
  RecordIndex();
  DatabaseFiles();
  KRVStopEngineModules();
  return 0;
}
