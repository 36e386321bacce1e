// A full disk met by an insert: the error says so, as a commit's does, and
// the table takes rows again once there is room.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "KRVTestDatabases.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }

struct TFaultScope {
  TFaultScope() { TKRVDatabaseFile::ReopenSleepMs = 1; }
  ~TFaultScope() {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }
};

// Inserts run until the table needs a new page, whose allocation meets the
// full disk: the insert fails with -1, and its message names the cause
// (before, it was "Error adding record" and nothing more).
TEST(DiskFull, AnInsertThatMeetsAFullDiskSaysSo) {
  TFaultScope faults;
  krvtest::TTestDatabase db(true);
  TKRVLocalSession s;
  db.Point(s, {}, true);
  s.SetConnected(true);
  auto t = db.Table(s, "PATIENTS");
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("NAME", ftString, 200);
  t->CreateTable();
  t->Open();
  // A restore's inserts run in one transaction: the insert itself, not a
  // commit behind it, meets the full disk.
  s.StartTransaction();
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "write") == 0 ? ENOSPC : 0; };
  int32_t code = 0;
  std::string message;
  for (int id = 1; id <= 2000 && code == 0; ++id) {
    try {
      t->AppendRecord({Int(id), Text(std::string(150, 'n'))});
    } catch (const std::exception& e) {
      const auto* engine = dynamic_cast<const EKRVEngineError*>(&e);
      code = engine ? engine->ErrorCode() : 1;
      message = e.what();
      t->Cancel();
    }
  }
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_EQ(code, -1);
  EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
  EXPECT_NE(message.find("Error adding record: "), std::string::npos) << message;
  // Room again: the insert goes in, and the rows commit.
  const int before = t->RecordCount();
  t->AppendRecord({Int(9999), Text("after")});
  s.Commit(true);
  EXPECT_EQ(t->RecordCount(), before + 1);
  t->Close();
  s.SetConnected(false);
}

}  // namespace
