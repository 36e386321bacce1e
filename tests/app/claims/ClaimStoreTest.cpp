// The claim load and save on real database files: fixture claims stored and
// read back column by column, line numbering over pages, ids kept on a
// second save, copies, and saves that fail half-way leaving every table as
// it was.
#include "app/claims/ClaimStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <stdexcept>

#include "ClaimTestDatabase.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimFixture.h"
#include "app/shell/AppText.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"

namespace {

QJsonObject ReadJson(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(f.readAll()).object();
}

// What a JSON value must read back as from the stored row.
void ExpectStored(const TStoredRow& row, const QString& key, const QJsonValue& value, const std::string& where) {
  const auto it = row.find(UpperName(key.toStdString()));
  ASSERT_NE(it, row.end()) << where << " has no column " << key.toStdString();
  if (value.isNull() || value.isUndefined() || (value.isString() && value.toString().isEmpty())) {
    EXPECT_EQ(it->second, "NULL") << where << "." << key.toStdString();
  } else if (value.isDouble()) {
    ASSERT_NE(it->second, "NULL") << where << "." << key.toStdString();
    EXPECT_DOUBLE_EQ(std::stod(it->second), value.toDouble()) << where << "." << key.toStdString();
  } else {
    EXPECT_EQ(AnsiToQString(it->second), value.toString()) << where << "." << key.toStdString();
  }
}

void ExpectRow(const TStoredRow& row, const QJsonObject& json, const std::string& where) {
  for (auto it = json.begin(); it != json.end(); ++it) ExpectStored(row, it.key(), it.value(), where);
  // Columns the claim does not give are empty (the save date aside).
  for (const auto& [column, text] : row) {
    if (column == "DATEOFSERVICE") continue;
    bool given = false;
    for (auto it = json.begin(); it != json.end(); ++it) given |= UpperName(it.key().toStdString()) == column;
    if (!given) {
      EXPECT_EQ(text, "NULL") << where << "." << column;
    }
  }
}

TClaimRecord Fixture(const QString& path) {
  TClaimRecord record;
  QString error;
  EXPECT_TRUE(LoadClaimJsonFile(path, record, &error)) << error.toStdString();
  return record;
}

// A claim with the required boxes and `lines` service lines (amount i.25 on line i).
TClaimRecord MakeClaim(int lines) {
  TClaimRecord r;
  r.SetBox("edt_01A", "GENERAL HOSPITAL");
  r.SetBox("edt_08B", "DOE, JANE");
  r.SetBox("edt_67A", "R0600");
  r.SetBox("edt_49A", "0001");
  r.SetCreationDate("010524");
  for (int i = 1; i <= lines; ++i) {
    TClaimLine line;
    line.SetCell(lcFL42, "0450");
    line.SetCell(lcFL43, QString("LINE %1").arg(i));
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL47, QString("%1.25").arg(i));
    r.AppendLine(line);
  }
  return r;
}

TEST(ClaimStore, FixtureClaimsRoundTripColumnByColumn) {
  const QStringList files = ClaimFixtureFiles();
  ASSERT_FALSE(files.isEmpty()) << ClaimFixtureFolder().toStdString();
  for (const QString& path : files) {
    SCOPED_TRACE(path.toStdString());
    const QJsonObject json = ReadJson(path);
    TClaimRecord record = Fixture(path);
    TClaimTestDatabase db;
    TClaimSaveOptions options;
    options.Mode = TClaimSaveMode::AsStored;
    const TClaimSaveResult saved = SaveClaimRecord(db.Db, record, options);
    ASSERT_TRUE(saved.Ok()) << saved.Message.toStdString();
    const int id = json.value("ClaimID").toInt();
    EXPECT_EQ(record.IDPART_A, id);

    const auto partA = db.Rows("SELECT * FROM tbl_PARTA_Main");
    ASSERT_EQ(partA.size(), 1u);
    ExpectRow(partA[0], json.value("tbl_PARTA_Main").toObject(), "tbl_PARTA_Main");
    for (const char* t : {"tbl_PARTB_Main", "tbl_PARTD_Main", "tbl_PARTE_Main", "UB04_Main"}) {
      const auto rows = db.Rows(std::string("SELECT * FROM ") + t);
      ASSERT_EQ(rows.size(), 1u) << t;
      ExpectRow(rows[0], json.value(t).toObject(), t);
    }
    const QJsonArray lines = json.value("tbl_PARTC_Main").toArray();
    const auto stored = db.Rows("SELECT * FROM tbl_PARTC_Main ORDER BY Page, Line");
    ASSERT_EQ(stored.size(), static_cast<size_t>(lines.size()));
    for (int i = 0; i < lines.size(); ++i)
      ExpectRow(stored[static_cast<size_t>(i)], lines[i].toObject(), "tbl_PARTC_Main line " + std::to_string(i + 1));

    // The load gives back the record that was saved.
    TClaimRecord loaded;
    ASSERT_TRUE(LoadClaimRecord(db.Db, id, loaded));
    EXPECT_TRUE(loaded == record);
    for (int b = 0; b < ClaimBoxCount(); ++b)
      EXPECT_EQ(loaded.BoxAt(b), record.BoxAt(b)) << ClaimBoxes()[static_cast<size_t>(b)].Name;
  }
}

// A load fills the boxes of the record it is given in the room of the
// values they held: loaded over every other claim of the file (full
// fixture claims and one with a few boxes), each claim reads back as a load
// into a new record gives it, down to which boxes are null.
TEST(ClaimStore, ALoadOverAnotherClaimGivesWhatALoadIntoANewRecordGives) {
  TClaimTestDatabase db;
  std::vector<int32_t> ids;
  for (const QString& path : ClaimFixtureFiles()) {
    TClaimRecord record = Fixture(path);
    TClaimSaveOptions options;
    options.Mode = TClaimSaveMode::AsStored;
    ASSERT_TRUE(SaveClaimRecord(db.Db, record, options).Ok()) << path.toStdString();
    ids.push_back(record.IDPART_A);
  }
  TClaimRecord small = MakeClaim(1);
  ASSERT_TRUE(SaveClaimRecord(db.Db, small).Ok());
  ids.push_back(small.IDPART_A);
  // One whose linking row names no part B, D or E and whose lines carry no
  // creation date: their boxes stay empty.
  TClaimRecord bare = MakeClaim(2);
  ASSERT_TRUE(SaveClaimRecord(db.Db, bare).Ok());
  ids.push_back(bare.IDPART_A);
  const std::string bareId = std::to_string(bare.IDPART_A);
  db.Exec("UPDATE UB04_Main SET UB04FK_PARTB = 0, UB04FK_PARTD = 0, UB04FK_PARTE = 0 WHERE UB04FK_PARTA = " + bareId);
  db.Exec("UPDATE tbl_PARTC_Main SET Creation_Date = NULL WHERE Claim_ID = " + bareId);
  ASSERT_GE(ids.size(), 2u);
  TClaimRecord reused;
  for (int32_t before : ids) {
    for (int32_t id : ids) {
      ASSERT_TRUE(LoadClaimRecord(db.Db, before, reused));
      ASSERT_TRUE(LoadClaimRecord(db.Db, id, reused));
      TClaimRecord fresh;
      ASSERT_TRUE(LoadClaimRecord(db.Db, id, fresh));
      EXPECT_TRUE(reused == fresh) << before << " then " << id;
      for (int b = 0; b < ClaimBoxCount(); ++b) {
        EXPECT_EQ(reused.BoxAt(b), fresh.BoxAt(b)) << before << " then " << id;
        EXPECT_EQ(reused.BoxAt(b).isNull(), fresh.BoxAt(b).isNull()) << before << " then " << id;
      }
      EXPECT_EQ(reused.FL08, fresh.FL08);
      EXPECT_EQ(reused.ID_PATIENT, fresh.ID_PATIENT);
    }
  }
  // A claim that is not there leaves a new claim behind.
  EXPECT_FALSE(LoadClaimRecord(db.Db, ids.back() + 1000, reused));
  EXPECT_TRUE(reused == TClaimRecord());
}

TEST(ClaimStore, ThirtyLinesAreNumberedOverTwoPages) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim(30);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const auto rows = db.Rows("SELECT Line, Page, IDPart_C, Claim_ID, Creation_Date FROM tbl_PARTC_Main ORDER BY Line");
  ASSERT_EQ(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("LINE"), std::to_string(i + 1));
    EXPECT_EQ(rows[i].at("PAGE"), i < 22 ? "1" : "2");
    EXPECT_EQ(rows[i].at("CLAIM_ID"), std::to_string(r.IDPART_A));
    EXPECT_EQ(rows[i].at("CREATION_DATE"), "010524");
  }
  const auto link = db.Rows("SELECT * FROM UB04_Main");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].at("UB04FK_PARTC"), rows.back().at("IDPART_C"));
  EXPECT_EQ(std::to_string(r.UB04FK_PartC), rows.back().at("IDPART_C"));

  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  EXPECT_EQ(loaded.PageCount(), 2);
  EXPECT_EQ(loaded.PageLines(1).size(), 22u);
  EXPECT_EQ(loaded.PageLines(2).size(), 8u);
  EXPECT_EQ(loaded.Lines()[0].Cell(lcFL47), "1.25");
  EXPECT_EQ(loaded.TotalChargesText(), "472.50");
}

// Lines are shown in page and line order whatever order their rows were
// written in; the last of them, in that order, that carries a creation
// date gives the claim's creation date.
TEST(ClaimStore, LoadOrdersLinesByPageAndLineAndTakesTheLastCreationDate) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim(0);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const std::string id = std::to_string(r.IDPART_A);
  // Page, Line, Creation_Date (empty: NULL), written in this order.
  const struct {
    int Page, Line;
    const char* Created;
  } kRows[] = {{2, 1, "020224"}, {1, 3, ""}, {1, 1, "010124"}, {2, 2, ""}, {1, 2, "030324"}};
  for (const auto& row : kRows)
    db.Exec("INSERT INTO tbl_PARTC_Main (Claim_ID, Page, Line, FL43, FL45, Creation_Date) VALUES (" + id + ", " +
            std::to_string(row.Page) + ", " + std::to_string(row.Line) + ", 'P" + std::to_string(row.Page) + "L" +
            std::to_string(row.Line) + "', '010524', " + (*row.Created ? std::string("'") + row.Created + "'" : "NULL") +
            ")");
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  QStringList order;
  for (const TClaimLine& line : loaded.Lines()) order << line.Cell(lcFL43);
  EXPECT_EQ(order.join(","), "P1L1,P1L2,P1L3,P2L1,P2L2");
  EXPECT_EQ(loaded.CreationDate(), "020224");
  // Without any creation date the box stays empty.
  db.Exec("UPDATE tbl_PARTC_Main SET Creation_Date = NULL");
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  EXPECT_EQ(loaded.CreationDate(), "");
}

TEST(ClaimStore, SecondSaveKeepsPartIdsAndRenewsLines) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim(3);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const TClaimRecord first = r;
  const auto linesBefore = db.Rows("SELECT IDPart_C FROM tbl_PARTC_Main");
  r.SetBox("edt_50A", "MEDICARE");
  r.Lines().pop_back();
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  EXPECT_EQ(r.IDPART_A, first.IDPART_A);
  EXPECT_EQ(r.IDPart_B, first.IDPart_B);
  EXPECT_EQ(r.IDPart_D, first.IDPart_D);
  EXPECT_EQ(r.IDPart_E, first.IDPart_E);
  for (const char* t : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTD_Main", "tbl_PARTE_Main", "UB04_Main"})
    EXPECT_EQ(db.Rows(std::string("SELECT * FROM ") + t).size(), 1u) << t;
  const auto linesAfter = db.Rows("SELECT IDPart_C FROM tbl_PARTC_Main");
  ASSERT_EQ(linesAfter.size(), 2u);
  for (const auto& after : linesAfter)
    for (const auto& before : linesBefore) EXPECT_NE(after.at("IDPART_C"), before.at("IDPART_C"));
  EXPECT_EQ(db.Rows("SELECT FL50_A FROM tbl_PARTD_Main")[0].at("FL50_A"), "MEDICARE");
  EXPECT_EQ(db.Rows("SELECT UB04FK_PartC FROM UB04_Main")[0].at("UB04FK_PARTC"), std::to_string(r.UB04FK_PartC));
}

// A save edits the part rows whose boxes the claim changed and leaves the
// others as they are: while another copy of the program holds parts B, D
// and E in edit, an edit of part A alone saves (the lines are written anew,
// as every save writes them) and the claim reopens as saved. Once those
// rows are free, an edit of part D saves part D.
TEST(ClaimStore, ASaveEditsOnlyThePartsTheClaimChanged) {
  TClaimTestDatabase db(true);
  TClaimRecord r = MakeClaim(3);
  r.SetBox("edt_50A", "MEDICARE");
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const int32_t claim = r.IDPART_A;
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded));
  const auto partsBefore = db.Snapshot();

  TOtherConnection other(db);
  struct THeld {
    const char* Table;
    const char* Key;
    int32_t Id;
  };
  const THeld held[] = {{kTablePartB, "IDPart_B", r.IDPart_B},
                        {kTablePartD, "IDPart_D", r.IDPart_D},
                        {kTablePartE, "IDPart_E", r.IDPart_E}};
  std::vector<std::unique_ptr<TKRVTable>> edits;
  for (const THeld& h : held) {
    auto t = std::make_unique<TKRVTable>();
    t->SetSessionName("Other");
    t->SetDatabaseName("OTHER");
    t->SetTableName(h.Table);
    t->SetIndexFieldNames(h.Key);
    t->Open();
    ASSERT_TRUE(t->FindKey({TKRVPlatformVariant::Integer(varInteger, h.Id)})) << h.Table;
    t->Edit();
    edits.push_back(std::move(t));
  }
  loaded.SetBox("edt_08B", "DOE, JOHN");
  const TClaimSaveResult saved = SaveClaimRecord(db.Db, loaded);
  ASSERT_TRUE(saved.Ok()) << saved.Message.toStdString();
  TClaimRecord again;
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, again));
  EXPECT_TRUE(again == loaded);
  EXPECT_EQ(again.Box("edt_08B"), QString("DOE, JOHN"));
  // Parts B, D and E as they were; the lines renewed.
  const auto partsAfter = db.Snapshot();
  for (size_t t : {1, 3, 4}) EXPECT_EQ(partsAfter[t], partsBefore[t]) << t;
  ASSERT_EQ(partsAfter[2].size(), 3u);
  for (const auto& after : partsAfter[2])
    for (const auto& before : partsBefore[2]) EXPECT_NE(after.at("IDPART_C"), before.at("IDPART_C"));

  for (auto& t : edits) t->Cancel();
  edits.clear();
  // A box changed, one cleared, one given a text longer than its column.
  loaded.SetBox("edt_50A", "MEDICAID");
  loaded.SetBox("edt_67A", "");
  loaded.SetBox("edt_49A", "0001234567890123456789XYZ");
  ASSERT_TRUE(SaveClaimRecord(db.Db, loaded).Ok());
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, again));
  EXPECT_EQ(db.Rows("SELECT FL50_A FROM tbl_PARTD_Main")[0].at("FL50_A"), "MEDICAID");
  EXPECT_EQ(db.Rows("SELECT FL67_A FROM tbl_PARTE_Main")[0].at("FL67_A"), "NULL");
  EXPECT_EQ(again.Box("edt_49A"), QString("00012345678901234567"));
  // Saved again as typed, the cut text differs from the stored one and is
  // written again, as cut.
  ASSERT_TRUE(SaveClaimRecord(db.Db, loaded).Ok());
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, again));
  EXPECT_EQ(again.Box("edt_49A"), QString("00012345678901234567"));
  loaded.SetBox("edt_49A", "00012345678901234567");
  EXPECT_TRUE(again == loaded);
  EXPECT_EQ(db.Rows("SELECT UB04FK_PartC FROM UB04_Main")[0].at("UB04FK_PARTC"), std::to_string(loaded.UB04FK_PartC));
}

// The save keeps its statements from one save to the next; another
// connection's changes between saves, and the database closed and opened
// again, must show in what the next save writes.
TEST(ClaimStore, SavesAfterOtherConnectionsChangesAndAReopenWriteTheClaimWhole) {
  TClaimTestDatabase db(true);
  TClaimRecord r = MakeClaim(3);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const int32_t claim = r.IDPART_A;

  // What the tables hold for the claim must be exactly the record's lines
  // and one linking row naming its parts.
  const auto expectStored = [&](const TClaimRecord& saved, const std::string& where) {
    const auto lines = db.Rows("SELECT IDPart_C, Line, FL43 FROM tbl_PARTC_Main WHERE Claim_ID = " + std::to_string(claim));
    ASSERT_EQ(lines.size(), saved.Lines().size()) << where;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].at("IDPART_C"), std::to_string(saved.Lines()[i].IDPart_C)) << where;
      EXPECT_EQ(lines[i].at("FL43"), saved.Lines()[i].Cell(lcFL43).toStdString()) << where;
    }
    const auto links = db.Rows("SELECT * FROM UB04_Main");
    ASSERT_EQ(links.size(), 1u) << where;
    EXPECT_EQ(links[0].at("UB04FK_PARTA"), std::to_string(claim)) << where;
    EXPECT_EQ(links[0].at("UB04FK_PARTB"), std::to_string(saved.IDPart_B)) << where;
    EXPECT_EQ(links[0].at("UB04FK_PARTC"), std::to_string(saved.Lines().back().IDPart_C)) << where;
    EXPECT_EQ(links[0].at("UB04FK_PARTD"), std::to_string(saved.IDPart_D)) << where;
    EXPECT_EQ(links[0].at("UB04FK_PARTE"), std::to_string(saved.IDPart_E)) << where;
    TClaimRecord loaded;
    ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded)) << where;
    EXPECT_TRUE(loaded == saved) << where;
  };
  expectStored(r, "first save");

  {
    // Another connection adds a line row to the claim and drops its linking row.
    TOtherConnection second(db);
    TKRVQuery other;
    other.SetSessionName("Other");
    other.SetDatabaseName("OTHER");
    krvtest::Exec(other, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL43) VALUES (:C, 9, 1, 'STRAY')", {claim});
    krvtest::Exec(other, "DELETE FROM UB04_Main WHERE UB04FK_PARTA = :A", {claim});
    other.Close();
  }
  r.Lines()[1].SetCell(lcFL43, "EDITED");
  // The record was saved before those changes: it is written over them
  // only when the answer says so.
  EXPECT_EQ(SaveClaimRecord(db.Db, r).Status, TClaimSaveResult::Changed);
  int asked = 0;
  TClaimSaveOptions over;
  over.ClaimChanged = [&asked](int32_t) {
    ++asked;
    return TClaimErrorAnswer::Retry;
  };
  ASSERT_TRUE(SaveClaimRecord(db.Db, r, over).Ok());
  EXPECT_EQ(asked, 1);
  expectStored(r, "save after another connection's changes");

  db.Db.Close();
  db.Db.Open();
  r.Lines().pop_back();
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  expectStored(r, "save after a reopen");
}

// A load keeps its table components between loads, closed: after a load no
// claim table is open (another connection can change every one of them),
// and the next load reads the tables as they now are, a box column grown
// longer and a column added included; a load that fails half-way leaves
// the next one whole.
TEST(ClaimStore, LoadsLeaveTheTablesClosedAndFollowAnotherConnectionsChanges) {
  TClaimTestDatabase db(true);
  TClaimRecord r = MakeClaim(2);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const int32_t claim = r.IDPART_A;
  TClaimRecord loaded;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded));
  EXPECT_TRUE(loaded == r);

  const std::string longName(60, 'P');
  {
    TOtherConnection second(db);
    TKRVQuery query;
    query.SetSessionName("Other");
    query.SetDatabaseName("OTHER");
    const krvtest::TSqlTarget other(query);
    // Each change needs the table closed in every other connection.
    for (const char* table : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTC_Main", "tbl_PARTD_Main",
                              "tbl_PARTE_Main", "UB04_Main"})
      EXPECT_EQ(krvtest::ExecError(other, std::string("ALTER TABLE ") + table + " ADD (ZZ_EXTRA INTEGER)"), "")
          << table;
    EXPECT_EQ(krvtest::ExecError(other, "ALTER TABLE tbl_PARTA_Main MODIFY (FL01_1 VARCHAR(80))"), "");
    krvtest::Exec(other, "UPDATE tbl_PARTA_Main SET FL01_1 = :N WHERE IDPART_A = :A", {longName, claim});
    krvtest::Exec(other, "UPDATE tbl_PARTC_Main SET FL43 = 'CHANGED' WHERE Claim_ID = :A AND Line = 2", {claim});
    query.Close();
  }
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded));
  EXPECT_EQ(loaded.Box("edt_01A").toStdString(), longName);
  ASSERT_EQ(loaded.Lines().size(), 2u);
  EXPECT_EQ(loaded.Lines()[1].Cell(lcFL43), QString("CHANGED"));
  EXPECT_EQ(loaded.Lines()[0].Cell(lcFL43), QString("LINE 1"));
  EXPECT_EQ(loaded.Box("edt_08B"), QString("DOE, JANE"));

  // A claim that is not there, then the claim again.
  EXPECT_FALSE(LoadClaimRecord(db.Db, claim + 1000, loaded));
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded));
  EXPECT_EQ(loaded.Box("edt_01A").toStdString(), longName);
}

// A save keeps its statements between saves, parsed: after a save no claim
// table is held (another connection can change every one of them), and the
// next saves run the kept statements on the tables as they now are.
TEST(ClaimStore, SavesLeaveTheTablesClosedAndFollowAnotherConnectionsChanges) {
  TClaimTestDatabase db(true);
  TClaimRecord r = MakeClaim(3);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());  // the kept statements' second run
  const int32_t claim = r.IDPART_A;
  {
    TOtherConnection second(db);
    TKRVQuery query;
    query.SetSessionName("Other");
    query.SetDatabaseName("OTHER");
    const krvtest::TSqlTarget other(query);
    for (const char* table : {"tbl_PARTC_Main", "UB04_Main"})
      EXPECT_EQ(krvtest::ExecError(other, std::string("ALTER TABLE ") + table + " ADD (ZZ_EXTRA INTEGER)"), "")
          << table;
    krvtest::Exec(other, "UPDATE tbl_PARTC_Main SET ZZ_EXTRA = 7 WHERE Claim_ID = :A", {claim});
    query.Close();
  }
  r.Lines().pop_back();
  r.Lines()[0].SetCell(lcFL43, "FIRST AGAIN");
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, claim, loaded));
  EXPECT_TRUE(loaded == r);
  // The old lines went, the new ones came without the other's value.
  TKRVQuery check;
  check.SetDatabaseName(db.Db.DatabaseName());
  check.SetSQL("SELECT COUNT(*) AS N, COUNT(ZZ_EXTRA) AS X FROM tbl_PARTC_Main");
  check.Open();
  EXPECT_EQ(check.FieldByName("N")->GetAsInteger(), 2);
  EXPECT_EQ(check.FieldByName("X")->GetAsInteger(), 0);
  check.Close();
  // A second claim: the link row goes in through the kept INSERT.
  TClaimRecord second = MakeClaim(1);
  ASSERT_TRUE(SaveClaimRecord(db.Db, second).Ok());
  ASSERT_TRUE(LoadClaimRecord(db.Db, second.IDPART_A, loaded));
  EXPECT_TRUE(loaded == second);
}

TEST(ClaimStore, CopyAppendsNewRowsAndLeavesTheSourceAlone) {
  TClaimTestDatabase db;
  TClaimRecord source = MakeClaim(2);
  ASSERT_TRUE(SaveClaimRecord(db.Db, source).Ok());
  const auto before = db.Snapshot();
  TClaimRecord copy;
  ASSERT_TRUE(LoadClaimRecord(db.Db, source.IDPART_A, copy));
  copy.SetBox("edt_08B", "DOE, JOHN");
  TClaimSaveOptions options;
  options.Mode = TClaimSaveMode::Copy;
  ASSERT_TRUE(SaveClaimRecord(db.Db, copy, options).Ok());
  EXPECT_NE(copy.IDPART_A, source.IDPART_A);
  EXPECT_NE(copy.IDPart_B, source.IDPart_B);
  const auto after = db.Snapshot();
  for (size_t t = 0; t < before.size(); ++t) {
    ASSERT_GT(after[t].size(), before[t].size());
    for (size_t i = 0; i < before[t].size(); ++i) EXPECT_EQ(after[t][i], before[t][i]) << "table " << t;
  }
  TClaimRecord again;
  ASSERT_TRUE(LoadClaimRecord(db.Db, source.IDPART_A, again));
  EXPECT_EQ(again.Box("edt_08B"), "DOE, JANE");
}

}  // namespace
