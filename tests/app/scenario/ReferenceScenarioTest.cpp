// Payers, patients and providers kept as a clerk keeps them: through the
// main window's toolbar and menus, after moving between screens, checked in
// the database.
#include <gtest/gtest.h>

#include "ScenarioHarness.h"
#include "app/reference/Insurance.h"
#include "app/reference/Patient.h"
#include "app/reference/Provider.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// One list screen: its navigation item, table, name column and the box the
// name is typed into.
struct TListCase {
  const char* nav;
  const char* table;
  const char* column;
  const char* box;
};

const TListCase kLists[] = {
    {"iTables_Insurance", "tblInsurance", "FL38_A", "edt_Name"},
    {"iTables_Patient", "tblPatient", "FL08_B", "edt_Name"},
    {"iTables_ProviderFac", "tblProvider", "FL01_1", "edt_Name"},
};

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

}  // namespace

// Added with toolbar New and toolbar Save after another screen was docked
// and replaced (the replaced screen's late deletion once pointed every
// toolbar button back at the main window's own actions), edited with the
// File menu's Save, deleted with toolbar Delete.
TEST(ReferenceScenario, AddEditDeleteThroughTheToolbarAndMenus) {
  for (const TListCase& c : kLists) {
    SCOPED_TRACE(c.nav);
    TScenario s;
    s.Nav("iClaim_ClaimList");
    s.Nav("iTables_Insurance");
    s.Nav("iTables_Patient");
    s.Nav(c.nav);
    const std::string count = std::string("SELECT COUNT(*) FROM ") + c.table;
    const QString list = s.ModuleClass();
    ASSERT_TRUE(s.Button("btnMTBNew"));
    EXPECT_EQ(s.ModuleClass(), list);  // New on a list adds a row of that list
    s.Type(c.box, "Alpha Row");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.Value(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE " + c.column + " = 'Alpha Row'"), "1");

    // A second row with New again, saved with File > Save.
    ASSERT_TRUE(s.Button("btnMTBNew"));
    s.Type(c.box, "Beta Row");
    ASSERT_TRUE(s.MenuItem("&File", "Save"));
    EXPECT_EQ(s.Value(count), "2");

    // Edited in place, saved with toolbar Save, kept after leaving.
    s.Type(c.box, "Beta Row Changed");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    s.Nav("iClaim_ClaimList");
    EXPECT_EQ(s.Value(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE " + c.column + " = " +
                      Quoted("Beta Row Changed")),
              "1");

    // Deleted with toolbar Delete, answering Yes.
    s.Nav(c.nav);
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.Button("btnMTBDelete"));
    EXPECT_EQ(s.LastMessage(), "Delete this record ?");
    EXPECT_EQ(s.Value(count), "1");
  }
}

// A payer typed and saved with the toolbar survives "Save Changes ? No" when
// the clerk leaves.
TEST(ReferenceScenario, PayerSavedWithTheToolbarSurvivesLeavingWithNo) {
  TScenario s;
  s.Nav("iTables_Patient");
  s.Nav("iTables_Insurance");
  ASSERT_TRUE(s.Button("btnMTBNew"));
  s.Type("edt_Name", "Blue Shield");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  s.Dialogs.Answers = {TMsgResult::No};
  s.Nav("iTables_Patient");
  EXPECT_EQ(s.Value("SELECT FL38_A FROM tblInsurance"), "Blue Shield");
}
