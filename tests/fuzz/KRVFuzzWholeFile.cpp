// A whole database file with a table, an index and a BLOB, as the engine
// writes it (512-, 1024- or 4096-byte pages, plain or encrypted), and its
// rollback journal made live again; the input changes bytes of both, then
// the database is opened (with or without repair), every table read in
// natural order and in the order of each of its indexes, and closed.
// Input: variant byte (page size and encryption), flags byte (bit 0: repair
// the table on open; bit 1: put the journal beside the file), then changes
// of 5 bytes each: uint32 offset (into the file, or, with bit 31 set, the
// journal) and the byte to write there.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "KRVFuzz.h"
#include "support/KRVTestUtil.h"
#include "KRVFuzzFile.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVTableData.h"
#include "platform/dataset/KRVField.h"

KRV_FUZZ_INITIALIZE

namespace {

constexpr int kVariants = 6;
constexpr int32_t kPageSizes[3] = {512, 1024, 4096};
constexpr int kMaxChanges = 64;

struct TVariant {
  std::vector<uint8_t> File;
  std::vector<uint8_t> Journal;  // live again (its magic put back)
};

using krvtest::FileBytes;
using krvtest::PutFileBytes;

TKRVPassword PasswordOf(int variant) {
  TKRVPassword p;
  if (variant % 2) {
    p.Password = "fuzz";
    p.CipherId = 0;
  }
  return p;
}

void Point(TKRVLocalSession& s, const std::string& file, int variant) {
  s.DatabaseName = "Fuzz";
  s.DatabaseFileName = file;
  s.Password = PasswordOf(variant);
  s.PageSize = kPageSizes[variant / 2];
}

void Exec(TKRVLocalSession& s, const std::string& sql) {
  TKRVQuery q;
  q.EngineSession = &s;
  q.SetDatabaseName("Fuzz");
  q.SetSQL(sql);
  q.ExecSQL();
}

const TVariant& Variant(int variant) {
  static std::map<int, TVariant> made;
  auto it = made.find(variant);
  if (it != made.end()) return it->second;
  KRVRegisterClientSQLCommands();
  const std::string file = krvfuzz::ScratchFile() + "-seed.krv";
  ::unlink(file.c_str());
  ::unlink((file + "-journal").c_str());
  {
    TKRVLocalSession s;
    Point(s, file, variant);
    s.CreateDatabase();
    s.SetConnected(true);
    Exec(s, "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), NOTE MEMO, PRIMARY KEY (ID))");
    Exec(s, "CREATE INDEX T_NAME ON T (NAME)");
    for (int i = 1; i <= 12; ++i)
      Exec(s, "INSERT INTO T VALUES (" + std::to_string(i) + ", 'name " + std::to_string(i % 5) + "', '" +
                  std::string(static_cast<size_t>(i) * 90, static_cast<char>('a' + i)) + "')");
    Exec(s, "DELETE FROM T WHERE ID = 4");
    s.SetConnected(false);
  }
  TVariant v;
  v.File = FileBytes(file);
  v.Journal = FileBytes(file + "-journal");
  if (v.Journal.size() >= 8) std::memcpy(v.Journal.data(), "KRVJOURN", 8);
  ::unlink(file.c_str());
  ::unlink((file + "-journal").c_str());
  return made.emplace(variant, std::move(v)).first->second;
}

void ReadTable(TKRVLocalSession& s, const std::string& name, bool repair) {
  TKRVTable t;
  t.EngineSession = &s;
  t.SetDatabaseName("Fuzz");
  t.SetTableName(name);
  if (repair) {
    t.OpenForRepair();
    return;
  }
  t.Open();
  std::vector<std::string> indexes;
  if (auto* cursor = dynamic_cast<TKRVLocalCursor*>(t.Cursor()); cursor && cursor->TableData &&
                                                                   cursor->TableData->IndexManager) {
    const TKRVIndexDefs& defs = cursor->TableData->IndexManager->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) indexes.push_back(defs.GetIndexDef(i)->Name);
  }
  auto walk = [&] {
    int steps = 0;
    for (t.First(); !t.Eof() && steps < 4096; t.Next(), ++steps)
      for (int32_t f = 0; f < t.FieldCount(); ++f) (void)t.Field(f)->GetAsString();
  };
  walk();
  for (const std::string& index : indexes) {
    t.SetIndexName(index);
    walk();
  }
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  const int variant = in.Byte() % kVariants;
  const uint8_t flags = in.Byte();
  const TVariant* seed = nullptr;
  krvfuzz::Run([&] { seed = &Variant(variant); });
  if (!seed) return 0;
  std::vector<uint8_t> file = seed->File, journal = seed->Journal;
  for (int i = 0; i < kMaxChanges && in.Left() >= 5; ++i) {
    const uint32_t at = in.U32();
    const uint8_t value = in.Byte();
    std::vector<uint8_t>& target = (at & 0x80000000u) ? journal : file;
    if (!target.empty()) target[(at & 0x7FFFFFFFu) % target.size()] = value;
  }
  const std::string path = krvfuzz::ScratchFile() + ".krv";
  PutFileBytes(path, file);
  if ((flags & 2) && !journal.empty())
    PutFileBytes(path + "-journal", journal);
  else
    ::unlink((path + "-journal").c_str());
  krvfuzz::Run([&] {
    TKRVLocalSession s;
    Point(s, path, variant);
    try {
      s.SetConnected(true);
      TKRVStringList names;
      s.GetTableNames(names);
      for (const std::string& name : names) krvfuzz::Run([&] { ReadTable(s, name, flags & 1); });
      if (flags & 1)
        for (const std::string& name : names) krvfuzz::Run([&] { ReadTable(s, name, false); });
    } catch (...) {
      s.SetConnected(false);
      throw;
    }
    s.SetConnected(false);
  });
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
  return 0;
}
