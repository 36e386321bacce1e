// A rebuilding ALTER (ADD, DROP of a column, MODIFY) carries a table's
// counter over: the ids after it are those the table would have given
// without it, counting up or down, from a STARTVALUE or not, past a deleted
// last id and after a cycle, on memory tables and on file tables alone and
// shared. The model is the same inserts and deletes on a twin table that is
// not altered, and the ids each case names by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"

namespace alter_counter_test {

struct TCounterCase {
  const char* counter;   // the type of V
  const char* widened;   // V's type made wider by MODIFY
  const char* deleted;   // a WHERE on V of the rows deleted before the ALTER, or ""
  std::vector<std::string> before;  // the ids of the three inserts before it
  std::vector<std::string> after;   // the ids of the two inserts after it
  bool cycles = false;              // the counter restarted before the ALTER
};

const TCounterCase kCounters[] = {
    {"AUTOINC(INTEGER)", "AUTOINC(LARGEINT)", "", {"1", "2", "3"}, {"4", "5"}},
    {"AUTOINC(INTEGER, INCREMENT -1)", "AUTOINC(LARGEINT)", "", {"-1", "-2", "-3"}, {"-4", "-5"}},
    {"AUTOINC(INTEGER, STARTVALUE 100, INCREMENT -1)", "AUTOINC(LARGEINT)", "", {"99", "98", "97"}, {"96", "95"}},
    {"AUTOINC(INTEGER, STARTVALUE 100)", "AUTOINC(LARGEINT)", "V = 103", {"101", "102", "103"}, {"104", "105"}},
    {"AUTOINC(INTEGER, INCREMENT -1)", "AUTOINC(LARGEINT)", "V = -3", {"-1", "-2", "-3"}, {"-4", "-5"}},
    {"AUTOINC(INTEGER, INCREMENT 10, STARTVALUE -5)", "AUTOINC(LARGEINT)", "V >= 15", {"5", "15", "25"},
     {"35", "45"}},
    {"AUTOINC(SHORTINT, STARTVALUE 125, CYCLED)", "AUTOINC(SMALLINT)", "", {"126", "127", "0"}, {"1", "2"}, true},
};

// The rebuilding statements, `%` standing for V's wider type.
const char* const kStatements[] = {"ADD (X INTEGER)", "DROP Y", "MODIFY (W LARGEINT)", "MODIFY (V %)"};

std::string WithType(std::string statement, const std::string& type) {
  const size_t at = statement.find('%');
  if (at != std::string::npos) statement.replace(at, 1, type);
  return statement;
}

// The ids of `inserts` new rows of `table`, each taken by its K.
std::vector<std::string> Insert(const std::string& db, const std::string& table, int firstK, int inserts) {
  std::vector<std::string> ids;
  for (int k = firstK; k < firstK + inserts; ++k) {
    const std::string error =
        krvtest::ExecError(db, "INSERT INTO " + table + " (K, W) VALUES (" + std::to_string(k) + ", 0)");
    ids.push_back(error.empty() ? krvtest::FirstValue(db, "SELECT V FROM " + table + " WHERE K = " + std::to_string(k))
                                : error);
  }
  return ids;
}

// `shared`: a shared file, whose inserts read the stored counters anew;
// there a counter that restarted hands out its restart value again without
// any ALTER, so that case is left out.
void CheckEveryCase(const std::string& db, bool shared) {
  for (const TCounterCase& c : kCounters) {
    if (shared && c.cycles) continue;
    for (const char* statement : kStatements) {
      const std::string alter = "ALTER TABLE D " + WithType(statement, c.widened);
      SCOPED_TRACE(std::string(c.counter) + " / " + alter);
      for (const char* table : {"D", "E"}) {
        krvtest::Exec(db, std::string("CREATE TABLE ") + table + " (K INTEGER, V " + c.counter +
                              ", W INTEGER, Y INTEGER, PRIMARY KEY (V))");
        EXPECT_EQ(Insert(db, table, 0, 3), c.before);
        if (*c.deleted) krvtest::Exec(db, std::string("DELETE FROM ") + table + " WHERE " + c.deleted);
      }
      krvtest::Exec(db, alter);
      const std::vector<std::string> model = Insert(db, "E", 10, 2);
      EXPECT_EQ(model, c.after);
      EXPECT_EQ(Insert(db, "D", 10, 2), model);
      krvtest::Exec(db, "DROP TABLE D");
      krvtest::Exec(db, "DROP TABLE E");
    }
  }
}

TEST(AlterCounter, TheIdsAfterARebuildAreThoseTheTableWouldHaveGivenWithoutIt) {
  {
    SCOPED_TRACE("memory");
    CheckEveryCase("MEMORY", false);
  }
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "file, shared" : "file");
    krvtest::TScratchDatabase::TOptions options;
    options.MultiUser = shared;
    krvtest::TScratchDatabase file(options);
    CheckEveryCase(file.Name(), shared);
  }
}

// MODIFY that gives a counter a new STARTVALUE restarts it there, moved on
// past the ids the rows hold in the direction it counts.
TEST(AlterCounter, ANewStartValueRestartsTheCounterPastTheRowsIds) {
  struct TCase {
    const char* counter;
    const char* modify;
    std::vector<std::string> after;
  };
  const TCase cases[] = {
      {"AUTOINC(INTEGER)", "AUTOINC(INTEGER, STARTVALUE 1000)", {"1001", "1002"}},
      {"AUTOINC(INTEGER, STARTVALUE 100)", "AUTOINC(INTEGER, STARTVALUE 10)", {"104", "105"}},
      {"AUTOINC(INTEGER, INCREMENT -1)", "AUTOINC(INTEGER, STARTVALUE -1000)", {"-1001", "-1002"}},
      {"AUTOINC(INTEGER, INCREMENT -1)", "AUTOINC(INTEGER, STARTVALUE 50)", {"-4", "-5"}},
  };
  krvtest::TScratchDatabase file;
  for (const std::string& db : {std::string("MEMORY"), file.Name()}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(db + ": " + c.counter + " -> " + c.modify);
      krvtest::Exec(db, std::string("CREATE TABLE D (K INTEGER, V ") + c.counter + ", W INTEGER, PRIMARY KEY (V))");
      Insert(db, "D", 0, 3);
      krvtest::Exec(db, std::string("ALTER TABLE D MODIFY (V ") + c.modify + ")");
      EXPECT_EQ(Insert(db, "D", 10, 2), c.after);
      krvtest::Exec(db, "DROP TABLE D");
    }
  }
}

// The ids D holds, lowest first.
std::vector<long long> StoredIds(const std::string& db) {
  std::vector<long long> ids;
  for (const std::string& id : krvtest::RowTexts(db, "SELECT V FROM D ORDER BY V")) ids.push_back(std::stoll(id));
  return ids;
}

// MODIFY that turns a counter the other way goes on from the far end of the
// ids the rows hold: counting down below the lowest, counting up above the
// highest. The model: each insert is taken, and its id lies beyond every id
// stored before it in the direction the counter now counts.
TEST(AlterCounter, ACounterTurnedTheOtherWayGoesOnFromTheFarEndOfTheRowsIds) {
  struct TCase {
    const char* counter;
    const char* deleted;  // a WHERE on V of the rows deleted before the ALTER, or ""
    const char* modify;
    int direction;      // the new counter's: 1 up, -1 down
    long long firstId;  // the first id after the ALTER
  };
  const TCase cases[] = {
      {"AUTOINC(INTEGER)", "", "AUTOINC(INTEGER, INCREMENT -1)", -1, 0},
      {"AUTOINC(INTEGER)", "V = 1", "AUTOINC(INTEGER, INCREMENT -1)", -1, 1},
      {"AUTOINC(INTEGER, STARTVALUE 100)", "V = 103", "AUTOINC(INTEGER, INCREMENT -2)", -1, 99},
      {"AUTOINC(INTEGER, INCREMENT -1)", "", "AUTOINC(INTEGER, INCREMENT 1)", 1, 0},
      {"AUTOINC(INTEGER, INCREMENT -1)", "V = -1", "AUTOINC(INTEGER, INCREMENT 1)", 1, -1},
      {"AUTOINC(INTEGER, STARTVALUE 100, INCREMENT -1)", "V = 97", "AUTOINC(LARGEINT, INCREMENT 3)", 1, 102},
  };
  krvtest::TScratchDatabase file;
  krvtest::TScratchDatabase::TOptions sharing;
  sharing.Name = "SCRATCH_SHARED";
  sharing.MultiUser = true;
  krvtest::TScratchDatabase shared(sharing);
  for (const std::string& db : {std::string("MEMORY"), file.Name(), shared.Name()}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(db + ": " + c.counter + (*c.deleted ? std::string(", deleted ") + c.deleted : "") + " -> " +
                   c.modify);
      krvtest::Exec(db, std::string("CREATE TABLE D (K INTEGER, V ") + c.counter + ", W INTEGER, PRIMARY KEY (V))");
      Insert(db, "D", 0, 3);
      if (*c.deleted) krvtest::Exec(db, std::string("DELETE FROM D WHERE ") + c.deleted);
      krvtest::Exec(db, std::string("ALTER TABLE D MODIFY (V ") + c.modify + ")");
      std::vector<long long> stored = StoredIds(db);
      for (int k = 10; k < 13; ++k) {
        const std::string error =
            krvtest::ExecError(db, "INSERT INTO D (K, W) VALUES (" + std::to_string(k) + ", 0)");
        if (!error.empty()) {
          ADD_FAILURE() << "insert " << k - 9 << " refused: " << error;
          break;
        }
        const long long id = std::stoll(krvtest::FirstValue(db, "SELECT V FROM D WHERE K = " + std::to_string(k)));
        if (k == 10) {
          EXPECT_EQ(id, c.firstId);
        }
        const long long farEnd = c.direction > 0 ? stored.back() : stored.front();
        EXPECT_GT((id - farEnd) * c.direction, 0) << id << " lies beyond every stored id, " << farEnd;
        stored = StoredIds(db);
      }
      krvtest::Exec(db, "DROP TABLE D");
    }
  }
}

}  // namespace alter_counter_test
