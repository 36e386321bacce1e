// The two kinds of database the dataset and table tests run on: the
// process-wide memory database and a database file made in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"

namespace krvtest {

// A database for a test: "MEMORY", or a new file named "Billing" in a
// scratch folder that goes with the object.
class TTestDatabase {
 public:
  explicit TTestDatabase(bool onFile) {
    if (!onFile) return;
    Name = "Billing";
    FileName = FScratch.Dir() + "/billing.krv";
    TKRVLocalSession creator;
    Point(creator);
    creator.CreateDatabase();
  }
  // Points `session` at the database (a session key and multi-user mode for
  // a second session on the same file).
  void Point(TKRVLocalSession& session, const std::string& key = {}, bool multiUser = false) const {
    session.DatabaseName = Name;
    session.DatabaseFileName = FileName;
    session.SessionName = key;
    session.MultiUser = multiUser;
  }
  bool OnFile() const { return !FileName.empty(); }
  const std::string& Dir() const { return FScratch.Dir(); }

  std::string Name = "MEMORY";
  std::string FileName;

 private:
  TScratchDir FScratch;
};

inline std::string DatabaseKindName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "File" : "Memory";
}

}  // namespace krvtest
