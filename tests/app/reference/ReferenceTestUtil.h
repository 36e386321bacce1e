// What the reference-list tests share: the program's list tables made in
// the scratch database 'UB04' (the statements the program makes a new
// database with), and a stand-in claim screen that takes picks.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "ListTestUtil.h"
#include "app/reference/PickTargets.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/PickReceiver.h"

namespace listtest {

// The list tables (and their indexes) of a new program database.
inline void MakeListTables(TListDatabase& db) {
  for (const std::string& statement : SchemaStatements()) {
    const bool claimPart = statement.find("tbl_PART") != std::string::npos || statement.find("UB04_Main") != std::string::npos;
    const bool row = statement.rfind("INSERT", 0) == 0;
    if (!claimPart && !row) db.Exec(statement);
  }
}

// A claim screen that records the picks it is given and applies them to
// (box, text) pairs the way the claim screens do.
class TStandInClaim : public QWidget, public IPickReceiver {
 public:
  void ApplyPick(const TPickResult& pick) override {
    Picks.push_back(pick);
    for (const auto& [box, text] : PickBoxTexts(pick)) Boxes.push_back({box, text});
  }
  std::vector<TPickResult> Picks;
  std::vector<std::pair<QString, QString>> Boxes;
};

}  // namespace listtest
