// What the clerk selects in the claim list is what is sent, printed or
// deleted: a click picks a row, Ctrl+click adds or removes one row and
// keeps the rest, Shift+click extends a range. The ECH file takes the
// claims in the order they were selected: rows picked one by one in the
// order picked, a range in list order, standing where the row it was
// extended from stood. With nothing selected, Print, ECH and Delete say so.
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "ListedClaims.h"

namespace listselection {

using namespace listed;

constexpr Qt::KeyboardModifiers kPlain{}, kCtrl = Qt::ControlModifier, kShift = Qt::ShiftModifier;

struct TClick {
  int row;
  Qt::KeyboardModifiers modifiers;
};

// Five claims of five patients, listed; the grid row of each, by its date
// of service ("010121" ... "010521").
struct TFiveClaims {
  explicit TFiveClaims(TScenario& s) {
    const char* patients[] = {"Able, Ann", "Baker, Bob", "Cole, Cy", "Dunn, Di", "Eves, Ed"};
    std::map<int32_t, QString> dates;
    for (int i = 0; i < 5; ++i) {
      const QString date = QStringLiteral("0%1").arg(10121 + 100 * i);
      dates[StoreListedClaim(s, QString::fromLatin1(patients[i]), date)] = date;
    }
    s.Nav("iClaim_ClaimList");
    List = s.ModuleAs<TfrmClaimList>();
    EXPECT_NE(List, nullptr);
    if (!List) return;
    for (const auto& [id, date] : dates) Date[RowOf(*List, id)] = date;
    EXPECT_EQ(Date.size(), 5u);
  }
  // The clerk clicks the rows, in order.
  void Click(const std::vector<TClick>& clicks) const {
    for (const TClick& click : clicks) TScenario::ClickRow(List->grdData, click.row, 1, click.modifiers);
  }
  // The grid rows shown selected, top to bottom.
  std::vector<int> ShownSelected() const {
    std::vector<int> rows;
    for (int r = 0; r < List->grdData->Model()->rowCount(); ++r)
      if (List->grdData->selectionModel()->isRowSelected(r, QModelIndex())) rows.push_back(r);
    return rows;
  }
  // The rows whose pages the batch file holds, in file order.
  std::vector<int> RowsInFile(const QString& file) const {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<std::pair<qsizetype, int>> found;
    for (const auto& [row, date] : Date) {
      const qsizetype at = bytes.indexOf(("PCN-" + date).toLatin1());
      if (at >= 0) found.emplace_back(at, row);
    }
    std::sort(found.begin(), found.end());
    std::vector<int> rows;
    for (const auto& [at, row] : found) rows.push_back(row);
    return rows;
  }

  TfrmClaimList* List = nullptr;
  std::map<int, QString> Date;  // by grid row
};

struct TSelectionCase {
  const char* name;
  std::vector<TClick> clicks;
  std::vector<int> shown;    // the rows shown selected afterwards, top to bottom
  std::vector<int> inFile;   // the rows' pages in the ECH file, in file order
};

}  // namespace listselection

using namespace listselection;

TEST(ClaimListSelection, TheEchFileTakesExactlyTheRowsShownSelectedInTheOrderTheyWereSelected) {
  const TSelectionCase cases[] = {
      {"a range downwards", {{0, kPlain}, {2, kShift}}, {0, 1, 2}, {0, 1, 2}},
      {"a range upwards", {{2, kPlain}, {0, kShift}}, {0, 1, 2}, {0, 1, 2}},
      {"a range extended again", {{1, kPlain}, {4, kShift}, {3, kShift}}, {1, 2, 3}, {1, 2, 3}},
      {"rows picked one by one", {{3, kPlain}, {0, kCtrl}, {2, kCtrl}}, {0, 2, 3}, {3, 0, 2}},
      {"Ctrl+click after a range", {{0, kPlain}, {2, kShift}, {4, kCtrl}}, {0, 1, 2, 4}, {0, 1, 2, 4}},
      {"Ctrl+click removes one row of a range", {{0, kPlain}, {3, kShift}, {1, kCtrl}}, {0, 2, 3}, {0, 2, 3}},
      {"a range extended from a row picked second", {{4, kPlain}, {2, kCtrl}, {0, kShift}}, {0, 1, 2, 4}, {4, 0, 1, 2}},
      {"a plain click starts anew", {{0, kPlain}, {2, kShift}, {4, kPlain}}, {4}, {4}},
  };
  for (const TSelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    TFiveClaims claims(s);
    ASSERT_NE(claims.List, nullptr);
    claims.Click(c.clicks);
    EXPECT_EQ(claims.ShownSelected(), c.shown);

    const QString batch = s.Env.Path("batch.txt");
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.FileNames = {batch};
    ASSERT_TRUE(s.Button("btnMTBECH"));
    ASSERT_FALSE(s.Dialogs.Shown.empty());
    EXPECT_EQ(s.Dialogs.Shown.front().text,
              c.shown.size() == 1 ? QString("Send this claim to ECH file.")
                                  : QString("Send these %1 claims to ECH file.").arg(c.shown.size()));
    EXPECT_EQ(claims.RowsInFile(batch), c.inFile);
    const int n = static_cast<int>(c.inFile.size());
    EXPECT_EQ(s.LastMessage(), QString("ECH File '%1' Successfully created\n\n%2 written (%3).")
                                   .arg(batch, n == 1 ? QString("1 claim") : QString("%1 claims").arg(n),
                                        n == 1 ? QString("1 page") : QString("%1 pages").arg(n)));
  }
}

// Delete removes the rows shown selected after a Ctrl+click, and no other.
TEST(ClaimListSelection, DeleteRemovesExactlyTheRowsShownSelected) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  TFiveClaims claims(s);
  ASSERT_NE(claims.List, nullptr);
  claims.Click({{0, kPlain}, {2, kShift}, {4, kCtrl}});
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBDelete"));
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
  EXPECT_EQ(s.Dialogs.Shown[0].text, "Are you sure that you want to delete these 4 records?");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tbl_PARTA_Main"), "Dunn, Di");
}

// The last selected row taken away with Ctrl+click: nothing is selected,
// and each command says so instead of doing nothing without a word.
TEST(ClaimListSelection, WithNoRowSelectedPrintEchAndDeleteSaySo) {
  const std::pair<const char*, QString> commands[] = {
      {"btnMTBPrint", "Select the claims to print."},
      {"btnMTBECH", "Select the claims to send to the ECH file."},
      {"btnMTBDelete", "Select the claims to delete."},
  };
  for (const auto& [button, told] : commands) {
    SCOPED_TRACE(button);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::Yes;
    TFiveClaims claims(s);
    ASSERT_NE(claims.List, nullptr);
    claims.Click({{1, kPlain}, {1, kCtrl}});
    ASSERT_EQ(claims.ShownSelected(), std::vector<int>{});
    s.Dialogs.Shown.clear();
    s.Button(button);
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(s.Dialogs.Shown[0].text, told);
    EXPECT_EQ(s.Dialogs.Shown[0].kind, TMsgKind::Information);
    EXPECT_EQ(s.Dialogs.FilesAsked, 0);
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 5);
  }
}
