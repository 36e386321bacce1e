// The table component's record API against SQLite as the model: random
// runs (fixed seeds) of navigation, ranges, filters, Locate, Insert, Edit,
// Post, Cancel, Delete and Refresh on a table of the memory database, of a
// database file, and of a file another session changes meanwhile. After
// every step the row the table stands on is the one the model gives, and
// now and then the whole list it shows and the stored rows are compared.
//
// The model's rules:
// - A row is (ID, S, F, RID): S a text of Windows-1252 letters of mixed case
//   and accents, or NULL; F a number or NULL; RID the row's place in the
//   file (its bookmark: page, then slot), read back after every change. RID
//   orders rows whose keys are equal.
// - Index order: PK by ID; IX_S by S under the program's collation
//   (platform/KRVCollation.h, registered with SQLite as KRV: case and
//   accents weigh), IX_SD the same descending, IX_SI by S ignoring case
//   (KRVNOCASE), IX_F by F; the physical order by RID. A NULL key comes
//   before every value, and after every value in the descending index;
//   equal keys follow RID upwards.
// - A range (from, to) on the current index holds the keys from `from` to
//   `to` in index order, both included; a NULL key lies in no range of two
//   values.
// - Filters: "F > x", "S > 'x'", and the prefix "S = 'x*'" (the first
//   characters of S, as many as x has, equal x); text compares by the
//   collation, ignoring case with the case-insensitive option; a NULL
//   value passes none of them.
// - First, Last, Next and Prior move over the shown rows in index order;
//   Next on the last row stays there (Eof), Prior on the first (Bof).
//   Setting a range, a filter or an index goes to the first shown row;
//   the range in force set again changes nothing.
// - Locate (S, value, options): the first shown row in index order whose S
//   equals value (its first characters with a partial key, ignoring case
//   with the option); none found: the table stays where it was.
// - The re-read rule, after Post, Cancel, Delete, Refresh, CancelRange and
//   switching a filter off: the row itself while it is shown; else the
//   first shown row after its place in index order (its place by its
//   values as stored, or, for a deleted row, as last read); else the last
//   shown row before that place; else none (the table shows nothing). A
//   new row at the very place of a gone one (the same key and RID; in the
//   physical order the same RID) is after it, and before it too.
// - Insert or Append, then Cancel (also after a Post refused for a
//   duplicate ID): the re-read rule from the row the table stood on, also
//   where the table showed nothing and stood on a row no longer shown.
// - The table is read through a window of 1, 2 or 5 rows (a grid's), by
//   seed; the rules hold whatever the window.
// - Two sessions: the other session inserts, edits or deletes a row,
//   deletes one and inserts one (which takes the deleted row's place in
//   the file), or gives a row a new ID where it stands (the row with the
//   old ID is gone, another at its place). After that change the table
//   may move with no Refresh (a window of one row, where every move
//   reads): Next goes to the first shown row after the place of the row it
//   stood on, Prior to the last shown row before it; none that way: it
//   stays (Eof, Bof), and is refreshed. That place is the row's values as
//   stored, so a row the other session edited is placed where its new
//   values put it (as a Refresh would show it), or as last read when it is
//   gone (even when a new row took its place in the file). A table at an
//   end (Eof after Last, Bof after First) moves too when the other
//   session's change put a shown row past it. Showing nothing, the table
//   is refreshed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../sql/KRVSQLitePeer.h"
#include "KRVShortLockWaits.h"
#include "KRVTestDatabases.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVCollation.h"
#include "platform/dataset/KRVDataSource.h"

namespace krvrecordmodel {

// The engine's text order: a leading part both texts share never decides,
// the rest goes to the collation.
int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) {
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  a.remove_prefix(common);
  b.remove_prefix(common);
  if (a.empty() || b.empty()) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  const int c = KRVCollation().CompareAnsi(a, b, caseInsensitive);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CollateKRV(void*, int la, const void* a, int lb, const void* b) {
  return CompareText({static_cast<const char*>(a), static_cast<size_t>(la)},
                     {static_cast<const char*>(b), static_cast<size_t>(lb)}, false);
}

int CollateKRVNoCase(void*, int la, const void* a, int lb, const void* b) {
  return CompareText({static_cast<const char*>(a), static_cast<size_t>(la)},
                     {static_cast<const char*>(b), static_cast<size_t>(lb)}, true);
}

std::string TextOf(sqlite3_value* v) {
  return {reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<size_t>(sqlite3_value_bytes(v))};
}

// krv_prefix(S, x, ci): S begins with x (1), or not or NULL (0).
void PrefixFunction(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_int(context, 0);
  const std::string s = TextOf(args[0]), x = TextOf(args[1]);
  sqlite3_result_int(context, CompareText(std::string_view(s).substr(0, x.size()), x, sqlite3_value_int(args[2]) != 0) == 0);
}

struct TRow {
  int Id = -1;
  std::optional<std::string> S;
  std::optional<double> F;
  int64_t Rid = 0;
};

struct TIndex {
  const char* Name;
  const char* Column;  // of a range; nullptr: none
  const char* Order;   // SQL
  const char* Collate;
  bool Descending;
};
const TIndex kIndexes[] = {
    {"", nullptr, "RID", "", false},
    {"PK", "ID", "ID", "", false},
    {"IX_S", "S", "S COLLATE KRV, RID", " COLLATE KRV", false},
    {"IX_SD", "S", "S COLLATE KRV DESC, RID", " COLLATE KRV", true},
    {"IX_SI", "S", "S COLLATE KRVNOCASE, RID", " COLLATE KRVNOCASE", false},
    {"IX_F", "F", "F, RID", "", false},
};

struct TFilter {
  const char* Text;
  const char* Sql;  // %C: the text collation of the options; %I: 1 ignoring case
};
const TFilter kFilters[] = {
    {"F > 0.5", "F > 0.5"},
    {"S > 'm'", "S%C > 'm'"},
    {"S = 'b*'", "krv_prefix(S, 'b', %I)"},
    {"S = 'a*' AND S > 'ab'", "krv_prefix(S, 'a', %I) AND S%C > 'ab'"},
    {"F > 0.25 AND S > 'b'", "F > 0.25 AND S%C > 'b'"},
};

enum TMode { kMemory, kFile, kTwoSessions };
enum TEnd { kNoEnd, kBeforeFirst, kAfterLast };

class TRecordModel {
 public:
  TRecordModel(TMode mode, uint32_t seed) : FMode(mode), FRandom(seed), FDatabase(mode != kMemory) {
    FPeer.AddCollation("KRV", CollateKRV);
    FPeer.AddCollation("KRVNOCASE", CollateKRVNoCase);
    FPeer.AddFunction("krv_prefix", 3, PrefixFunction);
    FPeer.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, S TEXT, F REAL, RID INTEGER)");
    FDatabase.Point(FSession, "B", mode == kTwoSessions);
    FSession.SetConnected(true);
    if (mode == kTwoSessions) {
      FDatabase.Point(FOther, "A", true);
      FOther.SetConnected(true);
    }
    FName = "MODEL" + std::to_string(seed);
    FTable = FDatabase.Table(FSession, FName);
    FTable->FieldDefs().Add("ID", ftInteger, 0, true);
    FTable->FieldDefs().Add("S", ftString, 10);
    FTable->FieldDefs().Add("F", ftFloat);
    FTable->IndexDefs().Add("PK", "ID", ixPrimary);
    FTable->IndexDefs().Add("IX_S", "S");
    FTable->IndexDefs().Add("IX_SD", "S", ixDescending);
    FTable->IndexDefs().Add("IX_SI", "S", ixCaseInsensitive);
    FTable->IndexDefs().Add("IX_F", "F");
    FTable->CreateTable();
    FTable->SetIndexName("PK");
    FTable->Open();
    static const int kWindows[] = {1, 2, 5};
    FWindow = kWindows[seed % 3];
    FGrid.SetDataSource(&FSource);
    FGrid.SetBufferCount(FWindow);
    if (FWindow > 1) FSource.SetDataSet(FTable.get());
    FProbe = FDatabase.Table(FSession, FName);
    FProbe->SetIndexName("PK");
    FProbe->Open();
    if (mode == kTwoSessions) {
      FWriter = FDatabase.Table(FOther, FName);
      FWriter->SetIndexName("PK");
      FWriter->Open();
    }
    for (int i = 0; i < 12; ++i) InsertRow(*FTable);
    Sync();
    FTable->First();
    Expect(First(), "open", kBeforeFirst);
  }
  ~TRecordModel() {
    FSource.SetDataSet(nullptr);
    if (FWriter) FWriter->Close();
    FProbe->Close();
    FTable->Close();
    if (FMode == kMemory) FTable->DeleteTable();  // the memory database outlives the test
  }

  // Runs `steps` random steps; stops at the first difference.
  void Run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      FStep = step;
      try {
        Step();
      } catch (const std::exception& e) {
        ADD_FAILURE() << Trace() << "raised: " << e.what();
      }
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint32_t>(n)); }

  std::optional<std::string> RandomText() {
    static const char* const kLetters[] = {"a", "b", "m", "s", "A", "B", "M", "S", "\xE9", "\xC9", "\xFC"};
    if (Pick(8) == 0) return std::nullopt;
    std::string s;
    for (int n = 1 + Pick(3); n > 0; --n) s += kLetters[Pick(11)];
    return s;
  }
  std::optional<double> RandomNumber() {
    if (Pick(8) == 0) return std::nullopt;
    return Pick(9) * 0.125;
  }

  // ---- the model's side

  std::string FilterSql() const {
    if (FFilter < 0) return "1";
    std::string sql = kFilters[FFilter].Sql;
    for (size_t at; (at = sql.find("%C")) != std::string::npos;)
      sql.replace(at, 2, FCaseInsensitive ? " COLLATE KRVNOCASE" : " COLLATE KRV");
    for (size_t at; (at = sql.find("%I")) != std::string::npos;) sql.replace(at, 2, FCaseInsensitive ? "1" : "0");
    return "(" + sql + ")";
  }
  std::string RangeSql() const {
    if (!FRange) return "1";
    const std::string column = std::string(FIndex->Column) + FIndex->Collate;
    const std::string from = FIndex->Descending ? " <= ?1" : " >= ?1";
    const std::string to = FIndex->Descending ? " >= ?2" : " <= ?2";
    return "(" + column + from + " AND " + column + to + ")";
  }
  void BindRange(sqlite3_stmt* stmt) const {
    if (!FRange) return;
    for (int i = 0; i < 2; ++i) {
      const TRow& end = i == 0 ? FRange->first : FRange->second;
      if (std::strcmp(FIndex->Column, "ID") == 0)
        sqlite3_bind_int(stmt, i + 1, end.Id);
      else if (std::strcmp(FIndex->Column, "F") == 0)
        sqlite3_bind_double(stmt, i + 1, *end.F);
      else
        sqlite3_bind_text(stmt, i + 1, end.S->data(), static_cast<int>(end.S->size()), SQLITE_TRANSIENT);
    }
  }
  std::string Shown() const { return FilterSql() + " AND " + RangeSql(); }

  // The IDs the table should show, in order.
  std::vector<int> View() {
    std::vector<int> ids;
    for (const auto& row : FPeer.QueryBound("SELECT ID FROM T WHERE " + Shown() + " ORDER BY " + FIndex->Order,
                                            [&](sqlite3_stmt* s) { BindRange(s); }))
      ids.push_back(std::stoi(row[0]));
    return ids;
  }
  std::optional<TRow> Stored(int id) {
    const auto rows = FPeer.QueryBound("SELECT ID, S, F, RID, S IS NULL, F IS NULL FROM T WHERE ID = ?3",
                                       [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 3, id); });
    if (rows.empty()) return std::nullopt;
    TRow row;
    row.Id = id;
    if (rows[0][4] == "0") row.S = RawText(id);
    if (rows[0][5] == "0") row.F = std::stod(rows[0][2]);
    row.Rid = std::stoll(rows[0][3]);
    return row;
  }
  // S of a row as stored, byte for byte (the peer's text of it is SQLite's).
  std::string RawText(int id) {
    std::string text;
    // Marked, so that no hex digits read as a number.
    const auto rows = FPeer.QueryBound("SELECT 'x' || hex(S) FROM T WHERE ID = ?3",
                                       [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 3, id); });
    const std::string& hex = rows[0][0];
    for (size_t i = 1; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
  }

  // The re-read rule for the row `place` (its values as stored, or as last
  // read when it is gone).
  std::optional<int> Reread(const TRow& place) {
    const std::vector<int> view = View();
    if (std::find(view.begin(), view.end(), place.Id) != view.end()) return place.Id;
    // At the very place of another row it comes first: that row is after it.
    const std::string sql = "SELECT ID FROM (SELECT ID, S, F, RID FROM T WHERE " + Shown() +
                            " AND ID <> ?3 UNION ALL SELECT ?3, ?4, ?5, ?6) ORDER BY " + FIndex->Order +
                            ", ID = ?3 DESC";
    std::vector<int> ids;
    for (const auto& row : FPeer.QueryBound(sql, [&](sqlite3_stmt* s) {
           BindRange(s);
           BindRow(s, place, 3);
         }))
      ids.push_back(std::stoi(row[0]));
    const size_t at = static_cast<size_t>(std::find(ids.begin(), ids.end(), place.Id) - ids.begin());
    if (at + 1 < ids.size()) return ids[at + 1];
    if (at > 0 && at < ids.size()) return ids[at - 1];
    return std::nullopt;
  }
  static void BindRow(sqlite3_stmt* s, const TRow& row, int first) {
    sqlite3_bind_int(s, first, row.Id);
    if (row.S)
      sqlite3_bind_text(s, first + 1, row.S->data(), static_cast<int>(row.S->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(s, first + 1);
    if (row.F)
      sqlite3_bind_double(s, first + 2, *row.F);
    else
      sqlite3_bind_null(s, first + 2);
    sqlite3_bind_int64(s, first + 3, row.Rid);
  }
  std::optional<int> First() {
    const std::vector<int> view = View();
    if (view.empty()) return std::nullopt;
    return view.front();
  }

  // ---- the table's side

  static void SetFields(TKRVTable& t, const TRow& row) {
    if (row.S)
      t.FieldByName("S")->SetAsString(*row.S);
    else
      t.FieldByName("S")->SetValue(TKRVPlatformVariant::Null());
    if (row.F)
      t.FieldByName("F")->SetAsFloat(*row.F);
    else
      t.FieldByName("F")->SetValue(TKRVPlatformVariant::Null());
  }
  static TRow RowOf(TKRVTable& t) {
    TRow row;
    row.Id = t.FieldByName("ID")->GetAsInteger();
    if (!t.FieldByName("S")->IsNull()) row.S = t.FieldByName("S")->GetAsString();
    if (!t.FieldByName("F")->IsNull()) row.F = t.FieldByName("F")->GetAsFloat();
    const TKRVBookmark mark = t.GetBookmark();
    int32_t page = 0;
    uint16_t slot = 0;
    std::memcpy(&page, mark.data(), 4);
    std::memcpy(&slot, mark.data() + 4, 2);
    row.Rid = int64_t{page} * 65536 + slot;
    return row;
  }
  std::optional<int> Current() {
    if (FTable->IsEmpty()) return std::nullopt;
    return FTable->FieldByName("ID")->GetAsInteger();
  }
  // The model's rows take the table's places; the table's rows must be the
  // model's.
  void Sync() {
    std::vector<std::string> seen;
    for (FProbe->First(); !FProbe->Eof(); FProbe->Next()) {
      const TRow row = RowOf(*FProbe);
      const std::optional<TRow> model = Stored(row.Id);
      if (!model || model->S != row.S || model->F != row.F) {
        ADD_FAILURE() << Trace() << "stored row " << row.Id << " differs from the model's: "
                      << (row.S ? *row.S : "NULL") << " " << (row.F ? *row.F : -1) << " / "
                      << (model && model->S ? *model->S : "NULL") << " " << (model && model->F ? *model->F : -1);
        return;
      }
      FPeer.QueryBound("UPDATE T SET RID = ?2 WHERE ID = ?1", [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, row.Id);
        sqlite3_bind_int64(s, 2, row.Rid);
      });
      seen.push_back(std::to_string(row.Id));
    }
    const auto count = FPeer.Query("SELECT count(*) FROM T");
    if (std::to_string(seen.size()) != count[0][0]) ADD_FAILURE() << Trace() << "the table lost or gained rows";
  }
  void InsertRow(TKRVTable& t) {
    TRow row{FNextId++, RandomText(), RandomNumber(), 0};
    FLog += " insert " + std::to_string(row.Id);
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(row.Id);
    SetFields(t, row);
    t.Post();
    FPeer.QueryBound("INSERT INTO T (ID, S, F, RID) VALUES (?1, ?2, ?3, ?4)",
                     [&](sqlite3_stmt* s) { BindRow(s, row, 1); });
  }

  std::string Trace() const {
    return "mode " + std::to_string(FMode) + " step " + std::to_string(FStep) + ", index '" + FIndex->Name +
           "', filter " + std::to_string(FFilter) + (FCaseInsensitive ? " ci" : "") + (FRange ? ", ranged" : "") +
           "\nlast steps:" + FLog.substr(FLog.size() > 600 ? FLog.size() - 600 : 0) + "\n";
  }
  // The table must stand on `expected`. Standing on a row, the cursor
  // stands there; on none, it stays where it was, unless `end` says that
  // the move left it before the first row or after the last one.
  void Expect(const std::optional<int>& expected, const char* what, TEnd end = kNoEnd) {
    const std::optional<int> current = Current();
    if (current != expected) {
      std::string rows;
      for (int id : View()) {
        const TRow r = *Stored(id);
        rows += " " + std::to_string(id) + "(" + (r.S ? *r.S : "NULL") + "," + std::to_string(r.Rid) + ")";
      }
      ADD_FAILURE() << Trace() << what << ": the table stands on " << (current ? *current : -1) << ", the model on "
                    << (expected ? *expected : -1) << "\nshown:" << rows;
    }
    if (current) {
      FCursorRow = Stored(*current);
      FEnd = kNoEnd;
    } else if (end != kNoEnd) {
      FCursorRow.reset();
      FEnd = end;
    }
  }
  // The re-read rule from where the cursor stands: a row (shown or not,
  // placed by its values as stored, or as last read when it is gone), or
  // an end, from which the first or the last shown row is read. Finding
  // none, the cursor stays.
  void ExpectReread(const char* what) {
    if (!FCursorRow) {
      const std::vector<int> view = View();
      std::optional<int> expected;
      if (!view.empty()) expected = FEnd == kAfterLast ? view.back() : view.front();
      return Expect(expected, what);
    }
    const std::optional<TRow> now = Stored(FCursorRow->Id);
    const TRow place = now ? *now : *FCursorRow;
    Expect(Reread(place), what);
    if (!Current()) FCursorRow = place;
  }

  // A change of row `id` made by the other session, then this one's
  // Refresh.
  void OtherSessionChange() {
    const std::vector<int> all = [&] {
      std::vector<int> ids;
      for (const auto& row : FPeer.Query("SELECT ID FROM T")) ids.push_back(std::stoi(row[0]));
      return ids;
    }();
    // 0: a new row; 1: an edit; 2: a delete; 3: a delete and a new row, in
    // the file at the deleted row's place; 4: a new ID for a row where it
    // stands.
    const int kind = all.empty() ? 0 : Pick(5);
    if (kind == 0) {
      FLog += " other";
      InsertRow(*FWriter);
    } else {
      const int id = Pick(2) && FCursorRow && Stored(FCursorRow->Id) ? FCursorRow->Id : all[static_cast<size_t>(Pick(static_cast<int>(all.size())))];
      static const char* const kKinds[] = {"", " other-edit ", " other-delete ", " other-replace ", " other-rekey "};
      FLog += kKinds[kind] + std::to_string(id);
      if (!FWriter->Locate("ID", TKRVPlatformVariant::Integer(varInteger, id), 0)) {
        ADD_FAILURE() << Trace() << "the other session does not find " << id;
        return;
      }
      if (kind == 1) {
        TRow row{id, RandomText(), RandomNumber(), 0};
        const TRow before = *Stored(id);
        FLog += " (" + (before.S ? *before.S : std::string("NULL")) + " to " + (row.S ? *row.S : std::string("NULL")) + ")";
        FWriter->Edit();
        SetFields(*FWriter, row);
        FWriter->Post();
        FPeer.QueryBound("UPDATE T SET S = ?2, F = ?3 WHERE ID = ?1", [&](sqlite3_stmt* s) { BindRow(s, row, 1); });
      } else if (kind == 4) {
        const int newId = FNextId++;
        FLog += " to " + std::to_string(newId);
        FWriter->Edit();
        FWriter->FieldByName("ID")->SetAsInteger(newId);
        FWriter->Post();
        FPeer.QueryBound("UPDATE T SET ID = ?2 WHERE ID = ?1", [&](sqlite3_stmt* s) {
          sqlite3_bind_int(s, 1, id);
          sqlite3_bind_int(s, 2, newId);
        });
      } else {
        FWriter->Delete();
        FPeer.QueryBound("DELETE FROM T WHERE ID = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, id); });
        if (kind == 3) InsertRow(*FWriter);
      }
    }
    Sync();
    if (FWindow == 1 && Pick(2) == 0) return MoveWithoutRefresh();
    FLog += " refresh";
    FTable->Refresh();
    ExpectReread("refresh after the other session's change");
  }

  // Next or Prior with no Refresh after the other session's change: from
  // the place of the row the table stood on.
  void MoveWithoutRefresh() {
    const std::optional<int> current = Current();
    if (!current || !FCursorRow) {
      // Showing nothing, it reads again (a CancelRange with no range in
      // force, say, reads nothing).
      FLog += " refresh";
      FTable->Refresh();
      return ExpectReread("refresh of an empty table");
    }
    const bool forward = Pick(2) == 0;
    FLog += forward ? " next-unrefreshed" : " prior-unrefreshed";
    const std::optional<TRow> now = Stored(*current);
    const TRow place = now ? *now : *FCursorRow;
    // At the very place of another row, that row is the next one and the
    // prior one.
    const std::string sql = "SELECT ID FROM (SELECT ID, S, F, RID FROM T WHERE " + Shown() +
                            " AND ID <> ?3 UNION ALL SELECT ?3, ?4, ?5, ?6) ORDER BY " + FIndex->Order +
                            (forward ? ", ID = ?3 DESC" : ", ID = ?3");
    std::vector<int> ids;
    for (const auto& row : FPeer.QueryBound(sql, [&](sqlite3_stmt* s) {
           BindRange(s);
           BindRow(s, place, 3);
         }))
      ids.push_back(std::stoi(row[0]));
    const auto at = std::find(ids.begin(), ids.end(), place.Id);
    std::optional<int> expected = current;
    bool end = true;
    if (forward && at + 1 < ids.end()) expected = *(at + 1), end = false;
    if (!forward && at != ids.begin()) expected = *(at - 1), end = false;
    if (forward) FTable->Next(); else FTable->Prior();
    if ((forward ? FTable->Eof() : FTable->Bof()) != end)
      ADD_FAILURE() << Trace() << (forward ? "Eof" : "Bof") << " is " << end << " in the model";
    Expect(expected, forward ? "Next with no Refresh" : "Prior with no Refresh");
    if (!end) return;
    // It stays on a row that may be gone: read again.
    FCursorRow = place;
    FLog += " refresh";
    FTable->Refresh();
    ExpectReread("refresh after a move with no Refresh");
  }

  // Insert or Append, then Cancel, also after a Post refused for an ID
  // another row has.
  void NewRecordCancelled(const std::vector<int>& view) {
    const bool append = Pick(2) == 0;
    const bool refused = !view.empty() && Pick(2) == 0;
    FLog += std::string(append ? " append" : " insert") + (refused ? "-refused" : "") + "-cancel";
    if (append) FTable->Append(); else FTable->Insert();
    if (refused) {
      FTable->FieldByName("ID")->SetAsInteger(view[static_cast<size_t>(Pick(static_cast<int>(view.size())))]);
      bool raised = false;
      try {
        FTable->Post();
      } catch (const std::exception&) {
        raised = true;
      }
      if (!raised) ADD_FAILURE() << Trace() << "a Post of a duplicate ID went through";
    }
    FTable->Cancel();
    ExpectReread("Cancel of a new record");
  }

  void Step() {
    const int op = Pick(FMode == kTwoSessions ? 18 : 16);
    const std::vector<int> view = View();
    const std::optional<int> current = Current();
    switch (op) {
      case 0: FLog += " first"; FTable->First(); return Expect(First(), "First", kBeforeFirst);
      case 1:
        FLog += " last";
        FTable->Last();
        return Expect(view.empty() ? std::nullopt : std::optional<int>(view.back()), "Last", kAfterLast);
      case 2:
      case 3: {
        const bool forward = op == 2;
        FLog += forward ? " next" : " prior";
        if (forward) FTable->Next(); else FTable->Prior();
        auto at = std::find(view.begin(), view.end(), current.value_or(-1));
        std::optional<int> expected = current;
        bool end = true;
        if (at != view.end()) {
          if (forward && at + 1 != view.end()) expected = *(at + 1), end = false;
          if (!forward && at != view.begin()) expected = *(at - 1), end = false;
        }
        if ((forward ? FTable->Eof() : FTable->Bof()) != end)
          ADD_FAILURE() << Trace() << (forward ? "Eof" : "Bof") << " is " << end << " in the model";
        return Expect(expected, forward ? "Next" : "Prior");
      }
      case 4:
        InsertRow(*FTable);
        Sync();
        FCursorRow = Stored(FNextId - 1);
        return ExpectReread("Post of an insert");
      case 5:
      case 6: {
        if (!current) return;
        TRow row{*current, RandomText(), RandomNumber(), 0};
        FLog += (op == 5 ? " edit " : " edit-cancel ") + std::to_string(row.Id);
        FTable->Edit();
        SetFields(*FTable, row);
        if (op == 6) {
          FTable->Cancel();
          return ExpectReread("Cancel");
        }
        FTable->Post();
        FPeer.QueryBound("UPDATE T SET S = ?2, F = ?3 WHERE ID = ?1", [&](sqlite3_stmt* s) { BindRow(s, row, 1); });
        Sync();
        return ExpectReread("Post of an edit");
      }
      case 7: {
        if (!current) return;
        const TRow gone = *Stored(*current);
        FLog += " delete " + std::to_string(gone.Id);
        FTable->Delete();
        FPeer.QueryBound("DELETE FROM T WHERE ID = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, gone.Id); });
        Sync();
        // No row next to it: the cursor stands before the first.
        return Expect(Reread(gone), "Delete", kBeforeFirst);
      }
      case 8:
        FLog += " refresh";
        FTable->Refresh();
        return ExpectReread("Refresh");
      case 9: {
        if (!FIndex->Column) return;
        TRow from, to;
        for (TRow* end : {&from, &to}) {
          end->Id = Pick(FNextId + 2) - 1;
          end->S = RandomText();
          if (!end->S) end->S = "b";
          end->F = Pick(9) * 0.125;
        }
        auto value = [&](const TRow& r) {
          if (std::strcmp(FIndex->Column, "ID") == 0) return TKRVPlatformVariant::Integer(varInteger, r.Id);
          if (std::strcmp(FIndex->Column, "F") == 0) return TKRVPlatformVariant::Float(varDouble, *r.F);
          return TKRVPlatformVariant::AnsiText(*r.S);
        };
        FLog += " range" + (from.S ? *from.S : std::string("N")) + "-" + (to.S ? *to.S : std::string("N"));
        // The range in force set again changes nothing: the table stays.
        auto sameEnd = [&](const TRow& a, const TRow& b) {
          if (std::strcmp(FIndex->Column, "ID") == 0) return a.Id == b.Id;
          if (std::strcmp(FIndex->Column, "F") == 0) return *a.F == *b.F;
          return *a.S == *b.S;
        };
        const bool inForce = FRange && sameEnd(FRange->first, from) && sameEnd(FRange->second, to);
        FTable->SetRange({value(from)}, {value(to)});
        if (inForce) return Expect(current, "SetRange of the range in force");
        FRange.emplace(from, to);
        return Expect(First(), "SetRange", kBeforeFirst);
      }
      case 10:
        FLog += " cancel-range";
        FTable->CancelRange();
        FRange.reset();
        return ExpectReread("CancelRange");
      case 11: {
        FFilter = Pick(static_cast<int>(std::size(kFilters)) + 1) - 1;
        FLog += " filter " + std::to_string(FFilter);
        FTable->SetFiltered(false);
        if (FFilter < 0) {
          // Switching the filter off reads the position again.
          return ExpectReread("Filtered off");
        }
        FCaseInsensitive = Pick(2) == 1;
        FTable->SetFilter(kFilters[FFilter].Text);
        FTable->SetFilterOptions(FCaseInsensitive ? foCaseInsensitive : 0);
        FTable->SetFiltered(true);
        return Expect(First(), "Filtered on", kBeforeFirst);
      }
      case 12:
        FIndex = &kIndexes[Pick(static_cast<int>(std::size(kIndexes)))];
        FLog += std::string(" index ") + FIndex->Name;
        FTable->Close();
        FTable->SetIndexName(FIndex->Name);
        FTable->Open();
        FRange.reset();
        return Expect(First(), "a new index", kBeforeFirst);
      case 13: {
        const std::optional<std::string> key = RandomText();
        if (!key) return;
        const TKRVLocateOptions options = static_cast<TKRVLocateOptions>(Pick(4));
        FLog += " locate " + std::to_string(options);
        const bool found = FTable->Locate("S", TKRVPlatformVariant::AnsiText(*key), options);
        std::optional<int> expected = current;
        bool matched = false;
        for (int id : view) {
          const std::optional<TRow> row = Stored(id);
          if (!row->S) continue;
          const std::string_view s = (options & loPartialKey) ? std::string_view(*row->S).substr(0, key->size())
                                                               : std::string_view(*row->S);
          if (CompareText(s, *key, (options & loCaseInsensitive) != 0) == 0) {
            expected = id;
            matched = true;
            break;
          }
        }
        if (found != matched) ADD_FAILURE() << Trace() << "Locate answered " << found;
        return Expect(expected, "Locate");
      }
      case 14: {
        // The whole list, walked, and the count.
        FLog += " walk";
        std::vector<int> shown;
        for (FTable->First(); !FTable->Eof(); FTable->Next()) shown.push_back(*Current());
        if (shown != view || FTable->RecordCount() != static_cast<int>(view.size()))
          ADD_FAILURE() << Trace() << "the table shows " << shown.size() << " rows, the model " << view.size();
        return Expect(view.empty() ? std::nullopt : std::optional<int>(view.back()), "a walk", kBeforeFirst);
      }
      case 15: return NewRecordCancelled(view);
      default: return OtherSessionChange();
    }
  }

  TMode FMode;
  std::mt19937 FRandom;
  krvtest::TTestDatabase FDatabase;
  TKRVLocalSession FSession, FOther;
  std::string FName;
  std::unique_ptr<TKRVTable> FTable, FProbe, FWriter;
  // The table's window: a grid's data link asks for FWindow rows.
  int FWindow = 1;
  TKRVDataSource FSource;
  TKRVDataLink FGrid;
  krvtest::TSQLitePeer FPeer;
  int FNextId = 1;
  const TIndex* FIndex = &kIndexes[1];
  int FFilter = -1;
  bool FCaseInsensitive = false;
  std::optional<std::pair<TRow, TRow>> FRange;
  // Where the table's cursor stands: on a row (shown or not, as it read
  // it last), or at an end.
  std::optional<TRow> FCursorRow;
  TEnd FEnd = kBeforeFirst;
  std::string FLog;
  int FStep = 0;
};

class RecordModelTest : public ::testing::TestWithParam<TMode> {};

TEST_P(RecordModelTest, TheTableStandsWhereTheModelSays) {
  krvtest::TShortLockWaits shortWaits;
  std::vector<uint32_t> seeds = {11u, 12u, 13u, 14u, 21u, 28u, 43u};
  // Two that meet the other session's new row at a deleted row's place
  // soon, in the physical order (2) and in an index (174).
  if (GetParam() == kTwoSessions) seeds.insert(seeds.begin(), {2u, 174u});
  for (uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TRecordModel model(GetParam(), seed);
    model.Run(1300);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RecordModelTest, ::testing::Values(kMemory, kFile, kTwoSessions),
                         [](const ::testing::TestParamInfo<TMode>& info) {
                           return std::string(info.param == kMemory ? "Memory"
                                              : info.param == kFile ? "File"
                                                                    : "TwoSessions");
                         });

}  // namespace krvrecordmodel
