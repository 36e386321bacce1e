// The form-entry claim screen, driven by scripted keys on the offscreen
// platform: its boxes against the box list kept in tests/data, the section
// keys, the box rules, a claim typed in and saved against the claim model,
// the picks of the master lists, master data added from a claim, and a
// rendering of the screen with every box's text inside its box.
#include "app/claims/ClaimOriginal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "ClaimTestDatabase.h"
#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimFormImage.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/CodesLoad.h"
#include "app/claims/TypeOfBill.h"
#include "app/shell/ModuleRegistry.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stand in the global
// namespace, where Qt declares its string types; inside the unnamed namespace below they would not
// be found. With them a failed EXPECT_EQ prints readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(',').toStdString(); }

namespace {

// One row of the box list.
struct TBoxRow {
  // One text per table column, kept as written in the file. Entry is the input mask for a date and
  // the item list for a drop list, Marks is searched for phrases such as "right" or "disabled",
  // and an empty Length means the box has no limit of its own.
  QString FL, Name, Kind, Tab, Place, Length, Entry, Marks, Hint;
};

// Parses the Markdown table of boxes named by KRV_TEST_DATA. A file that cannot be opened yields
// an empty vector, which the caller's size assertion turns into a failure instead of a loop over
// nothing.
std::vector<TBoxRow> ReadBoxRows() {
  const QByteArray dataDir = qgetenv("KRV_TEST_DATA");
  QFile file(QDir(QString::fromLocal8Bit(dataDir)).filePath("app/claim-boxes.md"));
  std::vector<TBoxRow> rows;
  if (!file.open(QIODevice::ReadOnly)) return rows;
  QString hint;
  QString fl;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    // Table rows start with a bar and a space; prose, the heading row and a rule written as "|---"
    // fall out here.
    if (!line.startsWith("| ") || line.startsWith("| FL ")) continue;
    QStringList cells = line.split('|');
    // A row of nine cells with a bar at both ends splits into eleven pieces, the first and last of
    // them empty, so the cells are numbered 1 to 9 and anything shorter is no box row.
    if (cells.size() < 11) continue;
    for (QString& c : cells) c = c.trimmed();
    TBoxRow r{cells[1], cells[2].remove('`'), cells[3], cells[4], cells[5], cells[6], cells[7].remove('`'), cells[8],
              cells[9]};
    // A dash means "same hint as the row above", but only within the same form locator. The
    // remembered hint is left alone here, so several dash rows in a run all take the hint of the
    // row that spelled it out.
    if (r.Hint == QStringLiteral("—") && r.FL == fl) {
      r.Hint = hint;
    } else {
      // Drops the quotation marks at both ends: a cell of 10 characters keeps the 8 from index 1.
      if (r.Hint.startsWith('"')) r.Hint = r.Hint.mid(1, r.Hint.size() - 2);
      hint = r.Hint;
    }
    // Must follow the comparison above, which needs the locator of the row before.
    fl = r.FL;
    rows.push_back(r);
  }
  return rows;
}

// Gives each test its own database, session and shown screen. The tests act through the helpers
// below: Type enters text but stays in the box, and the box's exit rules run when the focus moves
// on, by the next Focus or Type or by Leave.
class ClaimOriginalScreen : public ::testing::Test {
 protected:
  // The session and the database name are in place before the screen is created, since the screen
  // takes its claim and its settings from them. The failed assertion at the end would skip the
  // test body, because every focus check needs an active window.
  void SetUp() override {
    LoadCodeLists();
    // The session is a pointer shared by the whole program; the one it replaces is kept so that
    // TearDown can put it back.
    FBefore = SetClaimSession(&Session);
    TfrmClaimOriginal::DatabaseName = Db.Db.DatabaseName();
    Screen = TfrmBase::Create<TfrmClaimOriginal>();
    Screen->resize(1100, 900);
    Screen->show();
    QApplication::setActiveWindow(Screen);
    ASSERT_TRUE(QTest::qWaitForWindowActive(Screen));
  }
  void TearDown() override {
    // The screen goes first, while its session and database still exist; the members are destroyed
    // after TearDown. The session pointer and the static database name outlive the test, so both
    // are reset for the next one.
    delete Screen;
    SetClaimSession(FBefore);
    TfrmClaimOriginal::DatabaseName = "UB04";
  }
  QWidget* W(const char* name) { return Screen->Boxes().Widget(name); }
  // Stores `claim` as it stands and opens it on a new screen, as the claim list does.
  void OpenStored(TClaimRecord& claim) {
    // Storing as it stands lets a test put a claim in the database whose values the screen's own
    // save would refuse, such as February 30.
    TClaimSaveOptions asStored;
    asStored.Mode = TClaimSaveMode::AsStored;
    // A fatal assertion leaves just this helper, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(SaveClaimRecord(Db.Db, claim, asStored).Ok());
    delete Screen;
    // Set before the new screen is created, which is how it knows to open a stored claim and which
    // one. The number is read after the save.
    Session.EditClaim = true;
    Session.EditClaimID = claim.IDPART_A;
    Screen = TfrmBase::Create<TfrmClaimOriginal>();
    Screen->show();
  }
  void Focus(const char* name) {
    QWidget* w = W(name);
    w->setFocus(Qt::OtherFocusReason);
    // Lets any events queued by the focus change run, so that the entry and exit rules have taken
    // effect when the helper returns.
    QApplication::processEvents();
  }
  void Leave() {
    // Out of the box onto the page grid, as a click elsewhere would.
    Screen->LineGrid().Grid()->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
  QString FocusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
  // Replaces the box's text with real key events, so that key filters, limits and change handlers
  // all take part, unlike SetText. A widget that is not a combo box is taken to be a line edit.
  void Type(const char* name, const QString& text) {
    Focus(name);
    QWidget* w = W(name);
    // Selecting everything first makes the first key replace the old text instead of adding to it.
    // An editable combo box keeps its selection in its inner line edit, though the keys go to the
    // combo box.
    if (auto* c = qobject_cast<QComboBox*>(w)) c->lineEdit()->selectAll();
    else static_cast<QLineEdit*>(w)->selectAll();
    // keyClicks with an empty string sends no key at all and would leave the old value; Delete
    // removes the selected text.
    if (text.isEmpty()) QTest::keyClick(w, Qt::Key_Delete);
    else QTest::keyClicks(w, text);
  }

  TClaimTestDatabase Db;
  TClaimSession Session;
  // Answers the program's message boxes from a script and keeps what was shown, in order. Shown
  // grows through a test, so counts in later assertions include the earlier messages unless the
  // test clears it.
  TScriptedDialogs Dialogs;
  TfrmClaimOriginal* Screen = nullptr;
  // The session that was current before SetUp, handed back by TearDown.
  TClaimSession* FBefore = nullptr;
};

// ---------------------------------------------------------------- the boxes

TEST_F(ClaimOriginalScreen, EveryBoxAgreesWithTheBoxList) {
  const std::vector<TBoxRow> rows = ReadBoxRows();
  // Both the list and the program's own table must hold 256 boxes; together with the lookup of
  // each listed name below, this catches a box missing on either side.
  ASSERT_EQ(rows.size(), 256u);
  EXPECT_EQ(ClaimBoxCount(), 256);
  // Entering a box changes its colour, so the palette checks below need the focus to be elsewhere.
  Leave();  // every box at rest
  for (const TBoxRow& row : rows) {
    SCOPED_TRACE(row.Name.toStdString());
    QWidget* w = Screen->Boxes().Widget(row.Name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), row.Name);
    const TClaimBox* box = FindClaimBox(row.Name);
    // Kind.
    auto* edit = qobject_cast<QLineEdit*>(w);
    if (row.Kind == "drop") {
      EXPECT_NE(qobject_cast<QComboBox*>(w), nullptr);
    } else {
      // Stops the test here for a row that is not a drop list, since the checks after it use the
      // pointer.
      ASSERT_NE(edit, nullptr);
      // An input mask is what sets a date box apart from a plain one; a memo is a line edit whose
      // text sits at the top.
      EXPECT_EQ(!edit->inputMask().isEmpty(), row.Kind == "date");
      EXPECT_EQ(bool(edit->alignment() & Qt::AlignTop), row.Kind == "memo");
    }
    // Place.
    static const QRegularExpression place("^(\\d+),(\\d+) (\\d+)×(\\d+)$");
    const auto m = place.match(row.Place);
    ASSERT_TRUE(m.hasMatch()) << row.Place.toStdString();
    // A place is written as left, top, width and height, so "12,40 100×20" is QRect(12, 40, 100,
    // 20). The sign between the sizes is a multiplication sign, not the letter x.
    EXPECT_EQ(w->geometry(), QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                   m.captured(4).toInt()));
    // Entry limit and mask.
    if (row.Kind == "date") {
      // A Qt mask may carry its blank character after a semicolon; just the part before it is
      // measured, and literal separators count towards the length.
      EXPECT_EQ(edit->inputMask().section(';', 0, 0).size(), row.Length.toInt());
      EXPECT_EQ(QString::fromLatin1(box->Mask), row.Entry);
    } else if (edit) {
      // 32767 is QLineEdit's own default, so an empty Length cell states that no limit was set.
      EXPECT_EQ(edit->maxLength(), row.Length.isEmpty() ? 32767 : row.Length.toInt());
    }
    // Focus order and hint.
    EXPECT_EQ(box->TabOrder, row.Tab.toInt());
    EXPECT_EQ(QString::fromLatin1(box->Hint), row.Hint);
    // Marks.
    const bool shaded = row.Marks.contains("shaded");
    EXPECT_EQ(box->Shaded, shaded);
    if (edit) {
      EXPECT_EQ(edit->palette().color(QPalette::Base), shaded ? kClaimShadeColour : QColor(Qt::white));
      // Disabled boxes are right-aligned too, though their row need not say "right".
      EXPECT_EQ(bool(edit->alignment() & Qt::AlignRight), row.Marks.contains("right") || row.Marks.contains("disabled"));
    }
    // The comparison works both ways: a box marked disabled takes no focus, and a box not so
    // marked must take it.
    EXPECT_EQ(w->focusPolicy() == Qt::NoFocus, row.Marks.contains("disabled"));
    EXPECT_EQ(box->Case == ccUpper, row.Marks.contains("upper case"));
    if (row.Kind == "drop") {
      EXPECT_EQ(QString::fromLatin1(box->Items), row.Entry);
    }
  }
}

// The form's focus order over its boxes and other controls, as the form's
// design gives it (box, position in the focus order); the disabled totals
// (113, 114), the hidden FL05 lock button (15) and the hidden grids never
// take the focus.
const std::pair<const char*, int> kFormFocusOrder[] = {
    {"edt_01A", 0}, {"edt_01B", 1}, {"edt_01C", 2}, {"edt_01D", 3}, {"edt_02A", 4}, {"edt_02B", 6}, {"edt_02C", 7},
    {"edt_02D", 8}, {"edt_03A", 9}, {"edt_03B", 10}, {"edt_04", 11}, {"edt_05sub", 13}, {"edt_05", 14},
    {"edtD_06A", 16}, {"edtD_06B", 17}, {"edt_07", 18}, {"edt_08A", 19}, {"edt_08B", 20}, {"edt_09A", 21},
    {"edt_09B", 22}, {"edt_09C", 23}, {"edt_09D", 24}, {"edt_09E", 25}, {"edtD_10", 26}, {"edt_11", 27},
    {"edtD_12", 28}, {"edt_13", 29}, {"edt_14", 30}, {"edt_15", 31}, {"edt_16", 32}, {"edt_17", 33}, {"edt_18", 34},
    {"edt_19", 35}, {"edt_20", 36}, {"edt_21", 37}, {"edt_22", 38}, {"edt_23", 39}, {"edt_24", 40}, {"edt_25", 41},
    {"edt_26", 42}, {"edt_27", 43}, {"edt_28", 44}, {"edt_29", 45}, {"edt_30a", 46}, {"edt_30b", 47}, {"edt_31A", 48},
    {"edtD_31A", 49}, {"edt_31B", 50}, {"edtD_31B", 51}, {"edt_32A", 52}, {"edtD_32A", 53}, {"edt_32B", 54},
    {"edtD_32B", 55}, {"edt_33A", 56}, {"edtD_33A", 57}, {"edt_33B", 58}, {"edtD_33B", 59}, {"edt_34A", 60},
    {"edtD_34A", 61}, {"edt_34B", 62}, {"edtD_34B", 63}, {"edt_35A", 64}, {"edtD_35A", 65}, {"edtD_35A2", 66},
    {"edt_35B", 67}, {"edtD_35B", 68}, {"edtD_35B2", 69}, {"edt_36A", 70}, {"edtD_36A", 71}, {"edtD_36A2", 72},
    {"edt_36B", 73}, {"edtD_36B", 74}, {"edtD_36B2", 75}, {"edt_37A", 76}, {"edt_37B", 77}, {"edt_38A", 78},
    {"edt_38B", 79}, {"edt_38C1", 80}, {"edt_38C2", 81}, {"edt_38C3", 82}, {"edt_39A", 83}, {"edtD_39A", 84},
    {"edt_40A", 85}, {"edtD_40A", 86}, {"edt_41A", 87}, {"edtD_41A", 88}, {"edt_39B", 89}, {"edtD_39B", 90},
    {"edt_40B", 91}, {"edtD_40B", 92}, {"edt_41B", 93}, {"edtD_41B", 94}, {"edt_39C", 95}, {"edtD_39C", 96},
    {"edt_40C", 97}, {"edtD_40C", 98}, {"edt_41C", 99}, {"edtD_41C", 100}, {"edt_39D", 101}, {"edtD_39D", 102},
    {"edt_40D", 103}, {"edtD_40D", 104}, {"edt_41D", 105}, {"edtD_41D", 106}, {"edt_49A", 108},
    {"edtD_CreationDate", 112}, {"edt_TotalCharges", 113}, {"edt_TotalNonCovCharges", 114}, {"edt_50A", 115},
    {"edt_51A", 116}, {"edt_52A", 117}, {"edt_53A", 118}, {"edt_54A", 119}, {"edt_55A", 120}, {"edt_50B", 121},
    {"edt_51B", 122}, {"edt_52B", 123}, {"edt_53B", 124}, {"edt_54B", 125}, {"edt_55B", 126}, {"edt_50C", 127},
    {"edt_51C", 128}, {"edt_52C", 129}, {"edt_53C", 130}, {"edt_54C", 131}, {"edt_55C", 132}, {"edt_56", 133},
    {"edt_57A", 134}, {"edt_57B", 135}, {"edt_57C", 136}, {"edt_58A", 137}, {"edt_59A", 138}, {"edt_60A", 139},
    {"edt_61A", 140}, {"edt_62A", 141}, {"edt_58B", 142}, {"edt_59B", 143}, {"edt_60B", 144}, {"edt_61B", 145},
    {"edt_62B", 146}, {"edt_58C", 147}, {"edt_59C", 148}, {"edt_60C", 149}, {"edt_61C", 150}, {"edt_62C", 151},
    {"edt_63A", 152}, {"edt_63B", 153}, {"edt_63C", 154}, {"edt_64A", 155}, {"edt_64B", 156}, {"edt_64C", 157},
    {"edt_65A", 158}, {"edt_65B", 159}, {"edt_65C", 160}, {"edt_66", 161}, {"edt_67", 162}, {"iedt_67", 163},
    {"edt_67A", 164}, {"iedt_67A", 165}, {"edt_67B", 166}, {"iedt_67B", 167}, {"edt_67C", 168}, {"iedt_67C", 169},
    {"edt_67D", 170}, {"iedt_67D", 171}, {"edt_67E", 172}, {"iedt_67E", 173}, {"edt_67F", 174}, {"iedt_67F", 175},
    {"edt_67G", 176}, {"iedt_67G", 177}, {"edt_67H", 178}, {"iedt_67H", 179}, {"edt_67I", 180}, {"iedt_67I", 181},
    {"edt_67J", 182}, {"iedt_67J", 183}, {"edt_67K", 184}, {"iedt_67K", 185}, {"edt_67L", 186}, {"iedt_67L", 187},
    {"edt_67M", 188}, {"iedt_67M", 189}, {"edt_67N", 190}, {"iedt_67N", 191}, {"edt_67O", 192}, {"iedt_67O", 193},
    {"edt_67P", 194}, {"iedt_67P", 195}, {"edt_67Q", 196}, {"iedt_67Q", 197}, {"edt_68a", 198}, {"edt_68b", 199},
    {"edt_69", 200}, {"edt_70A", 201}, {"edt_70B", 202}, {"edt_70C", 203}, {"edt_71", 204}, {"edt_72A", 205},
    {"iedt_72A", 206}, {"edt_72B", 207}, {"iedt_72B", 208}, {"edt_72C", 209}, {"iedt_72C", 210}, {"edt_73", 211},
    {"edt_74", 212}, {"edtD_74", 213}, {"edt_74A", 214}, {"edtD_74A", 215}, {"edt_74B", 216}, {"edtD_74B", 217},
    {"edt_74C", 218}, {"edtD_74C", 219}, {"edt_74D", 220}, {"edtD_74D", 221}, {"edt_74E", 222}, {"edtD_74E", 223},
    {"edt_75", 224}, {"edt_761", 225}, {"edt_762", 226}, {"edt_763", 227}, {"edt_764", 228}, {"edt_765", 229},
    {"edt_771", 230}, {"edt_772", 231}, {"edt_773", 232}, {"edt_774", 233}, {"edt_775", 234}, {"edt_786", 235},
    {"edt_781", 236}, {"edt_782", 237}, {"edt_783", 238}, {"edt_784", 239}, {"edt_785", 240}, {"edt_796", 241},
    {"edt_791", 242}, {"edt_792", 243}, {"edt_793", 244}, {"edt_794", 245}, {"edt_795", 246}, {"edt_80A", 247},
    {"edt_80B", 248}, {"edt_80C", 249}, {"edt_80D", 250}, {"edt_81A1", 251}, {"edt_81A2", 252}, {"edt_81A3", 253},
    {"edt_81B1", 254}, {"edt_81B2", 255}, {"edt_81B3", 256}, {"edt_81C1", 257}, {"edt_81C2", 258}, {"edt_81C3", 259},
    {"edt_81D1", 260}, {"edt_81D2", 261}, {"edt_81D3", 262},
    {"btnTypeOfBill", 12}, {"sgRevCode", 107}, {"btnAddPage", 109}, {"btnPriorPage", 110}, {"btnNextPage", 111},
};

// Compares the design's focus order with the chain Qt really holds, then presses keys at the
// places where the order passes through a button or the line grid. The grid needs its own checks
// because Tab moves between its cells.
TEST_F(ClaimOriginalScreen, TabFollowsTheFormsFocusOrderThroughTheLineGrid) {
  std::vector<std::pair<int, QString>> expected;
  for (const auto& [name, tab] : kFormFocusOrder)
    if (tab != 113 && tab != 114) expected.emplace_back(tab, QString::fromLatin1(name));
  // The table lists the buttons and the grid after the boxes, so it is put in order by position
  // before it is compared.
  std::sort(expected.begin(), expected.end());
  QStringList want;
  for (const auto& e : expected) want << e.second;
  // The live chain from FL01 a over the controls that take the focus by Tab.
  QStringList chain;
  QWidget* w = W("edt_01A");
  // The focus chain is a ring, and a wrong chain may never give all the names; the step limit ends
  // the walk and lets the comparison below report what was found.
  for (size_t i = 0; i < 5000 && chain.size() < want.size(); ++i) {
    // Keeps the widgets a user could reach by Tab. Unnamed widgets, such as inner parts of a
    // control, are passed over, and a name is taken once even if the ring comes round again.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(Screen) && !w->objectName().isEmpty() &&
        !chain.contains(w->objectName()))
      chain << w->objectName();
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(chain, want);
  // A clerk on the keyboard reaches the lines: Tab from FL41 d lands in the grid.
  Focus("edtD_41D");
  // Keys go to whichever widget has the focus, as they would from a real keyboard, because in the
  // grid that may be a cell editor and not the table.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QApplication::processEvents();
  QWidget* grid = Screen->LineGrid().Grid();
  EXPECT_TRUE(QApplication::focusWidget() == grid || grid->isAncestorOf(QApplication::focusWidget())) << FocusName().toStdString();
  // Tab goes from cell to cell inside the grid; Ctrl+Tab leaves it for FL49, Ctrl+Shift+Tab for FL41 d.
  auto* table = static_cast<QTableWidget*>(grid);
  // Row index 21 is the twenty-second line of the page. Even from this cell, Tab has to keep the
  // focus in the grid; leaving takes Ctrl+Tab.
  table->setCurrentCell(21, 7);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(grid->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == grid);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(FocusName(), "edt_49A");
  grid->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "edtD_41D");
  // The type of bill button holds position 12, between FL04 at 11 and the small FL05 box at 13.
  Focus("edt_04");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "btnTypeOfBill");
  Focus("edt_49A");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "btnAddPage");
}

TEST_F(ClaimOriginalScreen, EnteringABoxShowsItsHintAndShade) {
  Focus("edt_09C");
  EXPECT_EQ(Screen->StatusText(), "Enter the Patient's State");
  EXPECT_EQ(W("edt_09C")->palette().color(QPalette::Base), kClaimShadeColour);
  // The help number has two digits and comes from the form locator, so FL09 c gives "09" and not
  // "9".
  EXPECT_EQ(Screen->Boxes().HelpNumber, "09");
  Focus("edtD_35A2");
  EXPECT_EQ(Screen->Boxes().HelpNumber, "35");
  EXPECT_EQ(W("edt_09C")->palette().color(QPalette::Base), QColor(Qt::white));
  // The FL77 boxes share the help of FL76, so the number cannot be read off the box name. Entering
  // the box also marks its help as pending.
  Focus("edt_772");
  EXPECT_EQ(Screen->Boxes().HelpNumber, "76");
  EXPECT_TRUE(Screen->Boxes().HelpPending);
}

// What leaving a box does to its colour and to the status line, by the
// form's exit rules; "?" stands for a status line left as it was.
TEST_F(ClaimOriginalScreen, LeavingABoxSetsTheColourAndStatusOfItsExitRule) {
  // The shade is spelled out as numbers here, not taken from the program's constant, so a changed
  // constant shows up as a failure.
  const QColor shade(253, 231, 221), white(Qt::white);
  struct Case {
    const char* box;
    QColor colour;
    const char* status;  // "" cleared, "?" untouched, else the hint
  };
  const Case cases[] = {
      {"edt_39B", shade, ""},
      {"edt_41D", shade, ""},
      {"edt_52B", shade, ""},
      {"edt_59B", shade, ""},
      {"edt_54A", white, ""},
      {"edt_55C", white, ""},
      {"edt_54B", shade, ""},
      {"edtD_31B", shade, "Occurrence Date"},
      {"edtD_41D", shade, "Value Code Amount"},
      {"edt_30a", white, "N/A - Unlabeled Field"},
      {"edt_51B", white, nullptr},
      {"edt_58B", white, nullptr},
      {"iedt_67", white, "Patient on Admission Indicator"},
      {"iedt_72B", white, "Present on Admission Indicator"},
      {"edt_765", shade, nullptr},  // keeps the focus colour its entry gave
      {"edt_81A1", white, "?"},
      {"edt_81C3", white, "?"},
      {"edt_50B", shade, "Secondary Payer Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Focus(c.box);
    // The marker is written after the box is entered, because entry puts up a hint of its own. If
    // the exit rule leaves the status line alone the "?" survives the next focus change, which is
    // what the FL81 rows expect.
    Screen->Boxes().OnStatus(QStringLiteral("?"));
    Focus("edt_04");  // a box whose entry changes nothing
    EXPECT_EQ(W(c.box)->palette().color(QPalette::Base), c.colour);
    // A case without a status text is compared with the hint in the box table; the others must
    // show exactly the text of their row.
    const QString hint = QString::fromLatin1(FindClaimBox(c.box)->Hint);
    if (c.status) EXPECT_EQ(Screen->StatusText().toStdString(), std::string(c.status));
    else EXPECT_EQ(Screen->StatusText(), hint);
  }
  // Entering the FL81 A and C rows takes the focus colour and leaves the status line alone.
  Focus("edt_04");
  // A known text, so that the check below can tell a status line left alone from one that was
  // rewritten.
  Screen->Boxes().OnStatus(QStringLiteral("kept"));
  Focus("edt_81C2");
  EXPECT_EQ(Screen->StatusText(), "kept");
  EXPECT_EQ(W("edt_81C2")->palette().color(QPalette::Base), shade);
}

// Drop lists at rest hold the items the form's design gives them, none chosen.
TEST_F(ClaimOriginalScreen, DropListsAtRestHoldTheirDesignItems) {
  struct Case {
    const char* box;
    int count;
    const char* first;
  };
  // A null first item means that just the count is checked; FL14 and FL31 start empty because
  // their lists are filled on demand.
  const Case cases[] = {{"edt_11", 3, "M"},  {"edt_13", 24, "00 - 12:00 - 12:59 Midnight"}, {"edt_16", 24, nullptr},
                        {"edt_52A", 2, "Y"}, {"edt_53C", 2, "Y"}, {"edt_59B", 2, "Y"}, {"edt_762", 2, "Y"},
                        {"edt_792", 2, "Y"}, {"edt_14", 0, nullptr}, {"edt_31A", 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    auto* combo = qobject_cast<QComboBox*>(W(c.box));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), c.count);
    EXPECT_EQ(combo->currentText(), "");
    if (c.first) {
      EXPECT_EQ(combo->itemText(0).toStdString(), c.first);
    }
  }
  // One item for each hour from 00, so the item at index 23 is the last hour of the day.
  EXPECT_EQ(qobject_cast<QComboBox*>(W("edt_16"))->itemText(23), "23 - 11:00 - 11:59 PM");
  // Down in a fresh FL11 gives the first letter.
  Focus("edt_11");
  QTest::keyClick(W("edt_11"), Qt::Key_Down);
  EXPECT_EQ(Screen->Boxes().Text("edt_11"), "M");
  EXPECT_FALSE(Screen->Boxes().Text("edt_11").isEmpty());
}

// Ctrl+D runs a box's double-click action only in the sections that say so:
// not in the FL72 indicators, which belong to the FL66 section.
TEST_F(ClaimOriginalScreen, CtrlDRunsTheDoubleClickActionOnlyWhereItsSectionSays) {
  QStringList runs;
  // The real handler is kept and a recorder takes its place, so the test sees which boxes ask for
  // their action without opening any list.
  const auto before = Screen->Boxes().OnDoubleClick;
  Screen->Boxes().OnDoubleClick = [&runs](const QString& n) { runs << n; };
  const std::pair<const char*, bool> cases[] = {{"iedt_72A", false}, {"iedt_72C", false}, {"edt_72B", true},
                                                {"edt_69", true},     {"iedt_67", false},  {"edt_67", true},
                                                {"edt_38B", true},    {"edt_50B", false},  {"edt_02A", false}};
  for (const auto& [box, runsAction] : cases) {
    // Cleared for each case, so a run left from the box before cannot count for this one.
    runs.clear();
    Focus(box);
    QTest::keyClick(W(box), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(runs.contains(box), runsAction) << box;
  }
  // The recorder refers to a local list that ends with the test body, while the screen lives on
  // until TearDown, so the real handler goes back here.
  Screen->Boxes().OnDoubleClick = before;
}

// The line grid covers the form's line area and its row buttons stand level
// with its rows, one every 18 pixels.
TEST_F(ClaimOriginalScreen, LineGridAndRowButtonsStandOnTheFormsLineArea) {
  QWidget* grid = Screen->LineGrid().Grid();
  // Positions are mapped to the canvas because the grid and the buttons may sit inside other
  // widgets; the figures are in pixels of the form picture.
  EXPECT_EQ(QRect(grid->mapTo(Screen->Canvas(), QPoint(0, 0)), grid->size()), QRect(12, 319, 884, 397));
  auto* table = static_cast<QTableWidget*>(grid);
  // Twenty-two rows of 18 pixels make 396: the last row starts at 378 and ends at 396, one pixel
  // short of the grid's height of 397.
  EXPECT_EQ(table->rowViewportPosition(21) + table->rowHeight(21), 396);
  const struct {
    const char* button;
    int x, y;
  } cases[] = {{"btnDelRev01", 940, 321}, {"btnInsertLine01", 921, 321}, {"btnDupRev2", 902, 339},
               {"btnInsertLine12", 921, 519}, {"btnDelRev22", 940, 699}};
  for (const auto& c : cases) {
    auto* b = Screen->findChild<QPushButton*>(c.button);
    ASSERT_NE(b, nullptr) << c.button;
    EXPECT_EQ(QRect(b->mapTo(Screen->Canvas(), QPoint(0, 0)), b->size()), QRect(c.x, c.y, 18, 14)) << c.button;
  }
}

// Over a row button a caption says what the button does to its line, just
// above the button; over the form picture it goes away.
TEST_F(ClaimOriginalScreen, RowButtonsSayWhatTheyDoWhileThePointerIsOverThem) {
  const struct {
    const char* button;
    const char* caption;
  } cases[] = {{"btnDelRev05", "DELETE THIS LINE"},
               {"btnInsertLine01", "INSERT NEW LINE HERE"},
               {"btnDupRev2", "DUPLICATE LINE 1 HERE"},
               {"btnDupRev22", "DUPLICATE LINE 21 HERE"}};
  QLabel* caption = Screen->lblMaskDelete;
  ASSERT_NE(caption, nullptr);
  EXPECT_FALSE(caption->isVisible());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    auto* b = Screen->findChild<QPushButton*>(c.button);
    ASSERT_NE(b, nullptr);
    // The move is sent straight to the button, because no real pointer travels over the offscreen
    // window.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(b, &move);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text().toStdString(), c.caption);
    EXPECT_EQ(caption->geometry(),
              QRect(12, b->mapTo(Screen->Canvas(), QPoint(0, 0)).y() - 2, 884, 19));
  }
  // Height 50 is well above the grid, which starts at 319, so this point lies on the form picture
  // and over no row button.
  QMouseEvent over(QEvent::MouseMove, QPointF(400, 50), Screen->Canvas()->mapToGlobal(QPointF(400, 50)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Screen->Canvas(), &over);
  EXPECT_FALSE(caption->isVisible());
  EXPECT_EQ(caption->text(), "");
}

// ------------------------------------------------------------ section keys

TEST_F(ClaimOriginalScreen, AltDJumpsToTheNextSectionAndWraps) {
  // The jump depends on the section of the box, not on its place in the Tab order: both FL39 c and
  // the amount of FL39 d lead to FL40 a. FL49 goes back to FL31, and the very last box wraps round
  // to FL01.
  const std::pair<const char*, const char*> cases[] = {
      {"edt_01B", "edt_02A"},  {"edt_02D", "edt_03A"},   {"edt_07", "edt_08B"},    {"edt_11", "edtD_12"},
      {"edt_17", "edt_18"},    {"edt_30b", "edt_31A"},   {"edt_49A", "edt_31A"},   {"edtD_34B", "edt_35A"},
      {"edt_37B", "edt_38A"},  {"edt_38C3", "edt_39A"},  {"edt_39C", "edt_40A"},   {"edtD_39D", "edt_40A"},
      {"edt_40A", "edt_41A"},  {"edtD_40B", "edt_41A"},  {"edt_41C", "edt_50A"},   {"edtD_41D", "edt_50A"},
      {"edt_56", "edt_57A"},   {"edt_61C", "edt_62A"},   {"edt_65B", "edt_66"},    {"iedt_72C", "edt_69"},
      {"edt_73", "edt_74"},    {"edt_75", "edt_761"},    {"edt_796", "edt_80A"},   {"edt_80D", "edt_81A1"},
      {"edt_81D3", "edt_01A"},
  };
  for (const auto& [from, to] : cases) {
    Focus(from);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(FocusName().toStdString(), to) << from;
  }
  // Every section is reached by Alt+D alone, starting from the first box.
  Focus("edt_01A");
  QStringList visited{"edt_01A"};
  // The bound keeps a jump that never returns to the first box from looping for ever; the start
  // box is counted once, so the expected 21 names include it.
  for (int i = 0; i < 30; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
    if (FocusName() == "edt_01A") break;
    visited << FocusName();
  }
  EXPECT_EQ(visited.size(), 21);
  EXPECT_TRUE(visited.contains("edt_50A"));
  // The creation date goes on in focus order; FL04 has no section.
  Focus("edtD_CreationDate");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
  // No fixed target is checked here, just that the key does not leave the focus where it was.
  EXPECT_NE(FocusName(), "edtD_CreationDate");
}

TEST_F(ClaimOriginalScreen, CtrlDOpensListsAndPickers) {
  // A drop list is filled from its code list and dropped down.
  Focus("edt_14");
  // The list is filled when it is opened, which is why the same box held no items at rest; filling
  // it chooses nothing.
  QTest::keyClick(W("edt_14"), Qt::Key_D, Qt::ControlModifier);
  auto* c = static_cast<QComboBox*>(W("edt_14"));
  EXPECT_EQ(c->count(), gAdmissionTypes.size());
  EXPECT_EQ(c->currentText(), "");
  // Chooses the first item the way a pick from the open list would leave it, with the full item
  // text in the edit part. The popup is then closed before the focus moves.
  c->setCurrentIndex(0);
  c->setEditText(c->itemText(0));
  c->hidePopup();
  Leave();
  // Leaving the box cuts the chosen item down to its code, stores that code in the claim and
  // reduces the list to a single entry.
  EXPECT_EQ(c->currentText(), CodeOfItem(gAdmissionTypes[0]));
  EXPECT_EQ(Session.Claim.Box("edt_14"), CodeOfItem(gAdmissionTypes[0]));
  EXPECT_EQ(c->count(), 1);
  // Fixed items: the sex letters and Y/N.
  Focus("edt_11");
  QTest::keyClick(W("edt_11"), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(static_cast<QComboBox*>(W("edt_11"))->count(), 3);
  Focus("edt_52B");
  QTest::keyClick(W("edt_52B"), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(static_cast<QComboBox*>(W("edt_52B"))->count(), 2);
  // A list of more than 28 items shows 30 rows.
  Focus("edt_18");
  QTest::keyClick(W("edt_18"), Qt::Key_D, Qt::ControlModifier);
  // Guards the check after it: if the condition codes ever shrank to 28 items or fewer, the 30
  // rows expected here would no longer follow from the rule.
  ASSERT_GT(gConditionCodes.size(), 28);
  EXPECT_EQ(static_cast<QComboBox*>(W("edt_18"))->maxVisibleItems(), 30);
  static_cast<QComboBox*>(W("edt_18"))->hidePopup();
  Leave();

  // The birth date gets the eight-digit picker.
  Focus("edtD_10");
  QTest::keyClick(W("edtD_10"), Qt::Key_D, Qt::ControlModifier);
  ASSERT_EQ(Screen->Boxes().DatePickerBox(), "edtD_10");
  // Stands for a click on a day in the calendar. The birth date takes a four-digit year, so the
  // box receives 12311980, not 123180.
  Screen->Boxes().DatePicked(QDate(1980, 12, 31));
  EXPECT_EQ(Screen->Boxes().Text("edtD_10"), "12311980");
  // Ctrl+D in a box without a double-click action changes nothing.
  Type("edt_38B", "SAME");
  QTest::keyClick(W("edt_38B"), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(Screen->Boxes().Text("edt_38B"), "SAME");
}

// ----------------------------------------------------------------- rules

TEST(ClaimBoxRules, ValueAmountsRoundToCents) {
  // An amount with decimals is rounded half up to cents as decimal text: 1.005 gives 1.01,
  // although the nearest double lies just below 1.005. A whole number is trimmed and gets three
  // spaces in place of the cents, while "12.", "12.a5" and an empty text come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"12.5", "12.50"},   {"12.345", "12.35"}, {"12.34567", "12.35"}, {"1.005", "1.01"},  {"12.34", "12.34"},
      {"12.", "12."},      {"125", "125   "},   {" 125 ", "125   "},   {"9.999", "10.00"}, {"-1.5", "-1.50"},
      {"12.a5", "12.a5"},  {"", ""},            {"99.995", "100.00"},  {"0.1", "0.10"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TClaimBoxBinder::FormatValueAmount(in), out) << in;
  // Payer amounts work differently: a whole number gains cents and thousands are grouped. Text
  // that is already formatted must come back the same, since a box is formatted again whenever it
  // is left.
  EXPECT_EQ(TClaimBoxBinder::FormatPayerAmount("1000"), "1,000.00");
  EXPECT_EQ(TClaimBoxBinder::FormatPayerAmount("1234.5"), "1,234.50");
  EXPECT_EQ(TClaimBoxBinder::FormatPayerAmount("1,000.00"), "1,000.00");
  EXPECT_EQ(TClaimBoxBinder::FormatPayerAmount(""), "");
}

TEST_F(ClaimOriginalScreen, AmountBoxesFilterKeysAndFormatOnLeaving) {
  // The letter and the minus after the digits are dropped as they are typed, which leaves 125.5;
  // the cents are filled in when the box is left. No message is shown for the refused keys.
  Type("edtD_39A", "12A5.5-");
  EXPECT_EQ(Screen->Boxes().Text("edtD_39A"), "125.5");
  Leave();
  EXPECT_EQ(Screen->Boxes().Text("edtD_39A"), "125.50");
  EXPECT_TRUE(Dialogs.Shown.empty());
  // A minus is accepted as the first character. Without a decimal point the value gets the three
  // spaces of a whole amount.
  Type("edtD_41A", "-3");
  Leave();
  EXPECT_EQ(Screen->Boxes().Text("edtD_41A"), "-3   ");
  Type("edt_54A", "1000");
  Leave();
  EXPECT_EQ(Screen->Boxes().Text("edt_54A"), "1,000.00");
  // Enter moves on from an amount, not from a name box.
  Focus("edtD_40A");
  QTest::keyClick(W("edtD_40A"), Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edt_41A");
  Focus("edt_01A");
  QTest::keyClick(W("edt_01A"), Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edt_01A");
  // Procedure codes: letters and digits only, kept in upper case.
  Type("edt_74A", "ab-1.");
  // The hyphen is dropped and the letters become upper case, but the period stays.
  EXPECT_EQ(Screen->Boxes().Text("edt_74A"), "AB1.");
}

TEST_F(ClaimOriginalScreen, DatePickerRefusesIncompleteAndImpossibleDates) {
  // Four digits leave the date incomplete. The picker refuses to open, returns false and shows one
  // message, so the count of messages rises by one with each refusal.
  Type("edtD_06A", "0203");
  EXPECT_FALSE(Screen->Boxes().OpenDatePicker("edtD_06A"));
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Date Must be in the format of MM/DD/YY.");
  // All six digits are there, but February 31 is no date, so it is refused as an incomplete one
  // is.
  Type("edtD_06A", "023199");
  EXPECT_FALSE(Screen->Boxes().OpenDatePicker("edtD_06A"));
  EXPECT_EQ(Dialogs.Shown.size(), 2u);
  Type("edtD_06A", "021524");
  EXPECT_EQ(Screen->Boxes().Text("edtD_06A"), "021524");
  ASSERT_TRUE(Screen->Boxes().OpenDatePicker("edtD_06A"));
  // The calendar opens on the date already in the box, with the two-digit year 24 read as 2024; a
  // pick is written back with two digits again.
  EXPECT_EQ(Screen->Boxes().DatePicker()->selectedDate(), QDate(2024, 2, 15));
  Screen->Boxes().DatePicked(QDate(2024, 3, 1));
  EXPECT_EQ(Screen->Boxes().Text("edtD_06A"), "030124");
  Type("edtD_10", "0231");
  EXPECT_FALSE(Screen->Boxes().OpenDatePicker("edtD_10"));
  // The message follows the box's own mask, so the birth date asks for a four-digit year.
  EXPECT_EQ(Dialogs.Shown.back().text, "Date Must be in the format of MM/DD/YYYY.");
}

TEST_F(ClaimOriginalScreen, PayerNameSetsReleaseAndAssignmentFromTheSettings) {
  // A setting of 1 fills in "Y" and 0 fills in "N", one setting for the release box and one for
  // the assignment box.
  Db.Exec("UPDATE TblSettings SET FL52TYPE = 1, FL53TYPE = 0");
  Session.ClaimEdited = false;
  Type("edt_50B", "ACME");
  // Read without leaving FL50 first: the two boxes are filled while the payer name is being typed,
  // and just in the payer's own row.
  EXPECT_EQ(Screen->Boxes().Text("edt_52B"), "Y");
  EXPECT_EQ(Screen->Boxes().Text("edt_53B"), "N");
  EXPECT_EQ(Screen->Boxes().Text("edt_52A"), "");
  Type("edt_50B", "");
  Screen->Boxes().SetText("edt_52B", "");
  // Resets the flag by hand so that the second half starts as an unedited claim. An empty payer
  // name in row C must not bring in the defaults for that row.
  Session.ClaimEdited = false;
  Screen->Boxes().SetText("edt_50B", "");
  Type("edt_50C", "");
  EXPECT_EQ(Screen->Boxes().Text("edt_52C"), "");
}

TEST_F(ClaimOriginalScreen, FederalTaxLockDisablesAndEnablesTheBox) {
  // One of the two buttons shows at a time: btnFedTaxUnLock while the box takes entry,
  // btnFedTaxLock while it is disabled. A click on the visible button switches the box and swaps
  // the buttons.
  EXPECT_TRUE(W("edt_05")->isEnabled());
  EXPECT_TRUE(Screen->btnFedTaxUnLock->isVisible());
  EXPECT_FALSE(Screen->btnFedTaxLock->isVisible());
  QTest::mouseClick(Screen->btnFedTaxUnLock, Qt::LeftButton);
  EXPECT_FALSE(W("edt_05")->isEnabled());
  EXPECT_TRUE(Screen->btnFedTaxLock->isVisible());
  QTest::mouseClick(Screen->btnFedTaxLock, Qt::LeftButton);
  EXPECT_TRUE(W("edt_05")->isEnabled());
  EXPECT_TRUE(Screen->btnFedTaxUnLock->isVisible());
}

TEST_F(ClaimOriginalScreen, TypeOfBillPickerComposesTheCodeAndStaysPut) {
  Screen->Boxes().SetText("edt_04", "131");
  TfrmTypeOfBill picker(Screen);
  // The picker holds no claim data; it reads and writes the box through these two functions.
  // Preparing it already pads a three-digit code, so "131" goes back as "0131".
  picker.Prepare([&] { return Screen->Boxes().Text("edt_04"); },
                 [&](const QString& t) { Screen->Boxes().SetText("edt_04", t); });
  EXPECT_EQ(Screen->Boxes().Text("edt_04"), "0131");
  // The item is found by its leading digit, so the test does not rest on the order of the list.
  int facility8 = -1;
  for (int i = 0; i < picker.chkLbfacBill->count(); ++i)
    if (picker.chkLbfacBill->item(i)->text().startsWith('8')) facility8 = i;
  ASSERT_GE(facility8, 0);
  // Digits are counted from zero after the padding: digit 1 of 0131 is the 3, and replacing it by
  // 8 gives 0831.
  picker.PickTypeOfBillDigit(1, facility8);
  EXPECT_EQ(Screen->Boxes().Text("edt_04"), "0831");
  picker.PlaceBeside(W("edt_04"));
  const QPoint first = picker.pos();
  // Placing it a second time must not move it, so a position worked out from the picker's own last
  // place would fail here.
  picker.PlaceBeside(W("edt_04"));
  EXPECT_EQ(picker.pos(), first);
}

// ------------------------------------------------- life cycle and save

TEST_F(ClaimOriginalScreen, ClaimTypedInSavesTheRowsOfTheClaimModel) {
  TClaimRecord fixture;
  QString error;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("lines23.json"), fixture, &error))
      << error.toStdString();
  // The reference: the claim model saving the fixture as a new claim.
  TClaimRecord reference = fixture;
  reference.IDPART_A = -1;
  reference.IDPart_B = reference.IDPart_D = reference.IDPart_E = 0;
  reference.UB04FK_PartC = 0;
  reference.ID_PATIENT.reset();
  reference.ID_PROVIDER.reset();
  reference.FL08.clear();
  for (TClaimLine& line : reference.Lines()) line.IDPart_C = 0;
  // A second database under its own name, so the reference rows and those of the screen can be
  // compared as whole snapshots.
  TClaimTestDatabase other(false, "OTHER");
  ASSERT_TRUE(SaveClaimRecord(other.Db, reference).Ok());

  // The screen: every box typed in, the lines given to its page grid.
  for (const TClaimBox& box : ClaimBoxes()) {
    // Disabled boxes take no focus and therefore cannot be typed into.
    if (box.Disabled) continue;
    const QString value = fixture.Box(box.NameText());
    // Typed last, once the entry and exit rules of every other box have run.
    if (box.NameText() == "edt_05") continue;
    Type(box.Name, value);
  }
  Type("edt_05", fixture.Box("edt_05"));
  Leave();
  // The lines go straight into the session's claim, and Reset makes the grid show them. Typing
  // them cell by cell is left to other tests.
  Session.Claim.Lines() = reference.Lines();
  Screen->LineGrid().Reset();
  // Compared before the save, because a successful save empties the claim on the screen.
  for (const TClaimBox& box : ClaimBoxes())
    if (!box.Disabled) {
      EXPECT_EQ(Session.Claim.Box(box.NameText()), fixture.Box(box.NameText())) << box.Name;
    }
  // Typing fills boxes that may add master data and report it, so messages from that stage are
  // dropped before the save's own message is awaited.
  Dialogs.Shown.clear();
  Screen->btnMTBCommitClick();
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");
  // Takes DATEOFSERVICE out of both snapshots, so the comparison says nothing about that column.
  // The vector is passed by value and the originals stay whole.
  auto strip = [](std::vector<std::vector<TStoredRow>> all) {
    for (auto& table : all)
      for (auto& row : table) row.erase("DATEOFSERVICE");
    return all;
  };
  EXPECT_EQ(strip(Db.Snapshot()), strip(other.Snapshot()));
  // The screen now holds an empty new claim.
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "");
  // A new claim is not wholly blank: FL49 starts at 0001.
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimOriginalScreen, LoadsAClaimAndAsksBeforeClosingAnEditedOne) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("full.json"), fixture));
  ASSERT_NO_FATAL_FAILURE(OpenStored(fixture));
  EXPECT_TRUE(Session.ClaimFormOpen);
  EXPECT_FALSE(Session.ClaimEdited);
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), fixture.Box("edt_08B"));
  EXPECT_EQ(Screen->Boxes().Text("edtD_10"), fixture.Box("edtD_10"));
  // The grid opens on the first page, so its top left cell shows FL42 of the claim's first line.
  EXPECT_EQ(Screen->LineGrid().Grid()->item(0, 0)->text(), fixture.Lines()[0].Cell(lcFL42));
  // Unedited: closes without a question.
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
  // SetText counts as a change and raises the edited flag, whereas loading the claim did not.
  Screen->Boxes().SetText("edt_80A", "CHANGED");
  EXPECT_TRUE(Session.ClaimEdited);
  // Scripts the answer to the question that follows. Cancel makes the close query return false, so
  // the window stays open.
  Dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_FALSE(Screen->FormCloseQuery());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Save Changes ?");
  // Passed by reference because FormClose takes it that way; the test looks at the session
  // afterwards, which must be back to "no stored claim", with the number at -1.
  bool freeForm = false;
  Screen->FormClose(freeForm);
  EXPECT_FALSE(Session.ClaimFormOpen);
  EXPECT_FALSE(Session.EditClaim);
  EXPECT_EQ(Session.EditClaimID, -1);
}

TEST_F(ClaimOriginalScreen, NewClaimTakesTheDefaultProviderAndMissingBoxesSaveNothing) {
  // Written before the screen is built again: the one from SetUp began its claim before these
  // defaults existed.
  Db.Exec("UPDATE TblSettings SET DEFAULTP_SETTINGS = 1, DEFAULTP_NAME = 'HOME HOSPITAL', DEFAULTP_EIN = '12-3456789'");
  delete Screen;
  // Assigned in place, so the session pointer set in SetUp still points to this object, now with
  // all fields at their starting values.
  Session = TClaimSession();
  Screen = TfrmBase::Create<TfrmClaimOriginal>();
  Screen->show();
  // The new window has to be activated like the first one, or the focus check at the end of the
  // test would have nothing to read.
  QApplication::setActiveWindow(Screen);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Screen));
  EXPECT_EQ(Screen->Boxes().Text("edt_01A"), "HOME HOSPITAL");
  EXPECT_EQ(Screen->Boxes().Text("edt_05"), "12-3456789");
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  // A new claim is dated the day it is made (the claim list's "Date of Creation").
  EXPECT_EQ(Screen->Boxes().Text("edtD_CreationDate"), QDate::currentDate().toString("MMddyy"));
  // The defaults are no change of the user's: leaving asks nothing.
  EXPECT_FALSE(Session.ClaimEdited);
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
  Screen->Boxes().SetText("edt_80A", "TYPED");
  // Compared after the refused save to show that no table was touched.
  const auto before = Db.Snapshot();
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  // The defaults have filled FL01, so the patient's name is the first required box still empty.
  EXPECT_EQ(Dialogs.Shown[0].text, "The Box : 08 - Patient's Name is required in order to Save the Claim.");
  EXPECT_EQ(Db.Snapshot(), before);
  // The claim stays to be mended, with the focus on the empty box.
  EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "TYPED");
  EXPECT_EQ(QApplication::focusWidget(), W("edt_08B"));
}

// Values that are no dates or numbers are refused by the Save and Print
// commands alike: the message names the box, the focus goes there, nothing
// is written and the claim stays on the screen.
TEST_F(ClaimOriginalScreen, SaveRefusesImpossibleDatesAndUnitsAndNamesTheBox) {
  // The required boxes are filled first; without them the save would stop at the missing names and
  // never reach the date.
  Type("edt_01A", "HOSPITAL");
  Type("edt_08B", "DOE, JOHN");
  Type("edtD_06A", "023021");
  Leave();
  QTableWidget* grid = Screen->LineGrid().Grid();
  // One line with a good date and charge but a word for the units, so the units are the one thing
  // wrong with it.
  grid->item(0, lcFL45)->setText("010521");
  grid->item(0, lcFL46)->setText("abc");
  grid->item(0, lcFL47)->setText("100.00");
  const auto before = Db.Snapshot();
  int printed = 0;
  // The services are shared by the whole program. The print dialog is replaced by a counter and
  // put back at the end, because the counter is a local variable of this test.
  const auto print = ClaimServices().ShowPrintDialog;
  ClaimServices().ShowPrintDialog = [&](QWidget*) { ++printed; };
  Screen->btnMTBCommitClick();
  // Two values are wrong but one message comes: the boxes are checked before the lines, and the
  // check stops at the first bad value.
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].text.indexOf("06 - Statement Covers Period From"), -1) << Dialogs.Shown[0].text.toStdString();
  EXPECT_EQ(QApplication::focusWidget(), W("edtD_06A"));
  EXPECT_EQ(Db.Snapshot(), before);
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JOHN");

  Type("edtD_06A", "022821");
  Leave();
  // Printing runs the same check as saving. With the date mended it now reaches the units, names
  // the line and page, and puts the current cell on them.
  Screen->actFilePrint->trigger();
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_TRUE(Dialogs.Shown[1].text.startsWith("Line 1 of page 1, Box 46 - Service Units")) << Dialogs.Shown[1].text.toStdString();
  EXPECT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));  // the cell's editor
  EXPECT_EQ(grid->currentRow(), 0);
  EXPECT_EQ(grid->currentColumn(), int(lcFL46));
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(Db.Snapshot(), before);

  grid->item(0, lcFL46)->setText("1");
  Screen->btnMTBCommitClick();
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");
  EXPECT_EQ(Db.Rows("SELECT FL06_A FROM tbl_PARTA_Main").size(), 1u);
  ClaimServices().ShowPrintDialog = print;
}

// A claim stored with values the check refuses (an older file) still opens
// with every value as stored.
TEST_F(ClaimOriginalScreen, StoredClaimWithImpossibleValuesOpensAsStored) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("minimal.json"), fixture));
  // The two boxes hold their dates in different lengths, eight digits here and six for the
  // admission date; both name February 30.
  fixture.SetBox("edtD_06A", "02302021");
  fixture.SetBox("edtD_12", "023021");
  fixture.Lines()[0].SetCell(lcFL46, "abc");
  ASSERT_NO_FATAL_FAILURE(OpenStored(fixture));
  EXPECT_EQ(Screen->Boxes().Text("edtD_06A"), "02302021");
  // The slashes belong to the input mask and are only shown; the text and the record hold the bare
  // digits.
  EXPECT_EQ(static_cast<QLineEdit*>(W("edtD_06A"))->displayText(), "02/30/2021");
  EXPECT_EQ(Screen->Boxes().Text("edtD_12"), "023021");
  EXPECT_EQ(Screen->LineGrid().Grid()->item(0, lcFL46)->text(), "abc");
  // Writing the boxes back shows that the round trip neither repairs nor cuts the value and does
  // not count as an edit.
  Screen->Boxes().StoreToRecord();
  EXPECT_EQ(Session.Claim.Box("edtD_06A"), "02302021");
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimOriginalScreen, RegisteredAsModuleTwo) {
  TfrmClaimOriginal::Register();
  const TModuleEntry* entry = FindModule(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ClassName, "TfrmClaimOriginal");
  EXPECT_EQ(FindModuleByClass("TfrmClaimOriginal"), entry);
  // The services also give out the open screen, which is how other parts reach it.
  EXPECT_EQ(ClaimServices().ClaimOriginal(), Screen);
}

// ------------------------------------------------------ picks and master data

TEST_F(ClaimOriginalScreen, PicksFillExactlyTheirBoxes) {
  // Copies the text of every box, so a pick can be judged by all that it changed and not just by
  // the boxes one thought to check.
  auto snapshot = [&] {
    std::map<QString, QString> all;
    for (const TClaimBox& box : ClaimBoxes()) all[box.NameText()] = Screen->Boxes().Text(box.NameText());
    return all;
  };
  auto changed = [&](const std::map<QString, QString>& before) {
    QStringList names;
    for (const auto& [name, value] : snapshot())
      if (before.at(name) != value) names << name;
    names.sort();
    return names;
  };
  Db.Exec("UPDATE TblSettings SET FL52TYPE = 0, FL53TYPE = 0");
  // The patient's record also carries the insured, the relation and the payer, so one pick fills
  // FL08 to FL11, the responsible party in FL38 and row A of FL50 to FL65.
  TPickResult patient;
  patient.ListClass = "TfrmPatient";
  patient.Values = {{"PATIENTID", 7},          {"FL08_A", "INS1"},         {"FL08_B", "O'NEIL, ANN"},
                    {"FL09_A", "1 MAIN ST"},   {"FL09_B", "SPRINGFIELD"},  {"FL09_C", "IL"},
                    {"FL09_D", "62701"},       {"FL09_E", "US"},           {"FL10", "12/31/80"},
                    {"FL11", "F"},             {"IFL08_A", "IID"},         {"IFL08_B", "O'NEIL, BOB"},
                    {"RELATION_INSURED", "01 - SPOUSE"}, {"HEALTH_PLAN_ID", "HP1"}, {"ASSIGNMENT", true},
                    {"GROUP_NAME", "GRP"},     {"GROUP_ID", "G1"},         {"TREATMENT_AUTH_CODE", "TA"},
                    {"EMPLOYER_NAME", "ACME"}, {"PAYER_NAME", "MEDICARE"}};
  auto before = snapshot();
  Screen->ApplyPick(patient);
  EXPECT_EQ(changed(before),
            QStringList({"edtD_10", "edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D", "edt_09E", "edt_11",
                         "edt_38A", "edt_38B", "edt_38C1", "edt_50A", "edt_51A", "edt_52A", "edt_53A", "edt_58A",
                         "edt_59A", "edt_60A", "edt_61A", "edt_62A", "edt_63A", "edt_65A"}));
  // The stored birth date has a two-digit year and slashes; the box gets four digits of year and
  // no slashes. City, state and postal code are joined for FL38, and the relation keeps just the
  // code before the dash.
  EXPECT_EQ(Screen->Boxes().Text("edtD_10"), "12311980");
  EXPECT_EQ(Screen->Boxes().Text("edt_38C1"), "SPRINGFIELD, IL 62701");
  EXPECT_EQ(Screen->Boxes().Text("edt_59A"), "01");
  EXPECT_EQ(Screen->Boxes().Text("edt_53A"), "Y");
  EXPECT_EQ(Session.Claim.ID_PATIENT, 7.0);

  // A provider asked for by FL02 fills FL02 only, even after an FL01 opener ran.
  TPickResult provider;
  provider.ListClass = "TfrmProvider";
  provider.Values = {{"ProviderID", 3}, {"FL01_1", "PAY TO"}, {"FL01_2", "2 ELM"}, {"FL01_3", "TOWN"},
                     {"FL01_4", "555"}, {"ProviderNPI", "123"}, {"ProviderEIN", "99-1"}};
  // A leftover flag from an earlier FL01 request. The pick names its own target box, and that has
  // to win.
  Session.ProviderForFL01 = true;
  provider.TargetBox = "edt_02A";
  before = snapshot();
  Screen->ApplyPick(provider);
  EXPECT_EQ(changed(before), QStringList({"edt_02A", "edt_02B", "edt_02C", "edt_02D"}));
  provider.TargetBox = "edt_01A";
  before = snapshot();
  Screen->ApplyPick(provider);
  // In FL01 the same record also supplies the tax number in FL05 and the NPI in FL56, and the tax
  // box is locked afterwards.
  EXPECT_EQ(changed(before), QStringList({"edt_01A", "edt_01B", "edt_01C", "edt_01D", "edt_05", "edt_56"}));
  EXPECT_FALSE(W("edt_05")->isEnabled());
  // An FL38 provider pick fills FL38 only.
  provider.TargetBox = "edt_38A";
  // PayerSource marks a pick for the FL38 address block and says which list it came from.
  provider.PayerSource = "Provider";
  before = snapshot();
  Screen->ApplyPick(provider);
  EXPECT_EQ(changed(before), QStringList({"edt_38A", "edt_38B", "edt_38C1", "edt_38C2"}));

  // A payer for FL50B, and one for FL38.
  TPickResult payer;
  payer.ListClass = "TfrmInsurance";
  payer.TargetBox = "edt_50B";
  payer.Values = {{"FL38_A", "BLUE"}, {"FL38_B", "PO BOX 1"}, {"FL38_B2", "SUITE 2"}, {"FL38_C", "CITY"},
                  {"FL38_D", "NY"},   {"FL38_E", "10001"}};
  before = snapshot();
  Screen->ApplyPick(payer);
  // Choosing a payer sets the release and assignment boxes of its own row as well, from the
  // settings given at the top.
  EXPECT_EQ(changed(before), QStringList({"edt_50B", "edt_52B", "edt_53B"}));
  // With no target box the source alone sends the pick to FL38. The earlier provider values still
  // stand there, so all five boxes change.
  payer.TargetBox.clear();
  payer.PayerSource = "Insurance";
  before = snapshot();
  Screen->ApplyPick(payer);
  EXPECT_EQ(changed(before), QStringList({"edt_38A", "edt_38B", "edt_38C1", "edt_38C2", "edt_38C3"}));
  EXPECT_EQ(Screen->Boxes().Text("edt_38C3"), "NY 10001");

  // An other provider for line 4 (FL79).
  TPickResult other;
  other.ListClass = "TfrmProvider2";
  // The line number chooses the block of boxes: 4 stands for FL79 here.
  other.Line = 4;
  other.Values = {{"PROVIDERNPI", "N4"}, {"PROVIDERQUALIFIER", "G2"}, {"PROVIDEREIN", "E4"}, {"FL01_1", "LAST"},
                  {"FL01_1B", "FIRST"}};
  before = snapshot();
  Screen->ApplyPick(other);
  EXPECT_EQ(changed(before), QStringList({"edt_791", "edt_792", "edt_793", "edt_794", "edt_795"}));
}

TEST_F(ClaimOriginalScreen, DoubleClickOpensTheBoxsListWithItsTarget) {
  // Gives the class name of the list a box opens, or an empty text for a box that opens none.
  EXPECT_EQ(Screen->ListOpenedBy("edt_67C"), "TfrmDiagnosis");
  EXPECT_EQ(Screen->ListOpenedBy("edt_793"), "TfrmProvider2");
  EXPECT_EQ(Screen->ListOpenedBy("edt_50B"), "TfrmInsurance");
  EXPECT_EQ(Screen->ListOpenedBy("edt_38B"), "");
  std::vector<QString> opened;
  TModuleEntry diag;
  diag.Index = 40;
  diag.ClassName = "TfrmDiagnosis";
  diag.CreatePopup = [&](QWidget*) -> QWidget* {
    opened.push_back(ClaimSession().CodeListFilter);
    return nullptr;
  };
  RegisterModule(diag);
  Screen->Boxes().SetText("edt_67C", "250");
  Screen->BoxDoubleClicked("edt_67C");
  ASSERT_EQ(opened.size(), 1u);
  // The text already in the box narrows the list. The filter is there during the call and gone
  // after it, so it has to be caught inside CreatePopup.
  EXPECT_EQ(opened[0], "250");
  EXPECT_EQ(Session.CodeListFilter, "");
  // The target outlives the opening of the list: the pick below names no box, and its code still
  // lands in the box that was double-clicked.
  EXPECT_EQ(Session.PickTarget, "edt_67C");
  TPickResult code;
  code.ListClass = "TfrmDiagnosis";
  code.Values = {{"CodeRef", "250.01"}};
  Screen->ApplyPick(code);
  EXPECT_EQ(Screen->Boxes().Text("edt_67C"), "250.01");
  Screen->BoxDoubleClicked("edt_81C2");
  // The row letter becomes a line number, with C as the third row.
  EXPECT_EQ(Session.PickLine, 3);
}

TEST_F(ClaimOriginalScreen, MasterDataIsAddedLiterallyAndOnlyFromTypedBoxes) {
  auto count = [&](const char* sql) { return Db.Rows(sql).size(); };
  // Passing through a filled box adds nothing.
  Screen->Boxes().SetText("edt_01A", "O'NEIL CLINIC");
  Screen->Boxes().SetText("edt_01D", "555-1234");
  Focus("edt_01D");
  Leave();
  EXPECT_EQ(count("SELECT * FROM tblProvider"), 0u);
  // Typed: added once, the name stored as typed.
  Type("edt_01D", "555-9999");
  Leave();
  auto rows = Db.Rows("SELECT * FROM tblProvider");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["FL01_1"], "O'NEIL CLINIC");
  EXPECT_EQ(Dialogs.Shown.back().text, "New Provider Added to the database!");
  // The clinic is already in the table, so a changed phone number adds no second row.
  Type("edt_01D", "555-0000");
  Leave();
  EXPECT_EQ(count("SELECT * FROM tblProvider"), 1u);
  // A hostile payer name is only a name.
  Type("edt_50A", "X'); DELETE FROM tblP; --");
  Leave();
  rows = Db.Rows("SELECT * FROM tblInsurance");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["FL38_A"], "X'); DELETE FROM tblP; --");
  EXPECT_EQ(count("SELECT * FROM tblProvider"), 1u);
  EXPECT_EQ(Dialogs.Shown.back().text, "New Insurer Added to the database!");
  // A patient needs a name and a birth date.
  Type("edtD_10", "12311980");
  Leave();
  EXPECT_EQ(count("SELECT * FROM tblPatient"), 0u);
  Type("edt_08B", "O'NEIL, ANN");
  // Typed again because the addition is tried on leaving the birth date box after typing in it,
  // and the name is now there.
  Type("edtD_10", "12311980");
  Leave();
  rows = Db.Rows("SELECT * FROM tblPatient");
  ASSERT_EQ(rows.size(), 1u);
  // The table holds the date with slashes, unlike the box, which holds 12311980.
  EXPECT_EQ(rows[0]["FL10"], "12/31/1980");
  EXPECT_EQ(rows[0]["FL08_B"], "O'NEIL, ANN");
  EXPECT_EQ(Dialogs.Shown.back().text, "New Patient Successfully added.");
  // An other provider of FL76.
  Type("edt_764", "D'ARCY");
  Type("edt_765", "JO");
  Leave();
  rows = Db.Rows("SELECT * FROM tblProvider2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["FL01_1"], "D'ARCY");
}

// ------------------------------------------------------------------ help

TEST_F(ClaimOriginalScreen, ContextHelpComesFromTheHelpTableByNumber) {
  EXPECT_EQ(ClaimHelpTexts().size(), 81u);
  // The first call adds all 81 texts and the second finds nothing to add, so texts changed in the
  // table are not overwritten.
  EXPECT_EQ(FillHelpTable(Db.Db), 81);
  EXPECT_EQ(FillHelpTable(Db.Db), 0);
  Db.Exec("UPDATE tblctHelp SET DescriptionHelp = 'State text' WHERE ctHelpNum = '09'");
  EXPECT_EQ(LookUpClaimHelp(&Db.Db, "09").Text, "State text");
  // The number is compared as a plain value, so text that looks like a condition matches no row.
  EXPECT_EQ(LookUpClaimHelp(&Db.Db, "\" OR 1=1 --").Text, "");
  // A drop list's help comes as a message box, the next box's as a balloon.
  Focus("edt_14");
  QTest::keyClick(W("edt_14"), Qt::Key_H, Qt::ControlModifier);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, LookUpClaimHelp(&Db.Db, "14").Text);
  Focus("edt_09C");
  QTest::keyClick(W("edt_09C"), Qt::Key_H, Qt::ControlModifier);
  // The count stays at one: the balloon is no message box, and the status line shows the title of
  // the help.
  EXPECT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Screen->StatusText(), LookUpClaimHelp(&Db.Db, "09").Title);
}

// ------------------------------------------------------------ rendering

TEST_F(ClaimOriginalScreen, FullClaimRendersWithEveryTextInsideItsBox) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("full.json"), fixture));
  // The claim goes straight into the session without the database; the boxes and the grid must
  // then each be told to read it.
  Session.Claim = fixture;
  Screen->Boxes().LoadFromRecord();
  Screen->LineGrid().Reset();
  QWidget* canvas = Screen->Canvas();
  const QImage image = canvas->grab().toImage();
  QTemporaryDir scratch;
  // The picture goes to a temporary folder that is removed with its object, so the test leaves no
  // file behind.
  const QString out = QDir(scratch.path()).filePath("claim-form-full.png");
  EXPECT_TRUE(image.save(out));
  EXPECT_EQ(image.width(), canvas->width());

  // Boxes already seen. Each text is compared with the frames of the boxes before it in the table,
  // not with those after it.
  std::vector<std::pair<QString, QRect>> placed;
  for (const TClaimBox& box : ClaimBoxes()) {
    QWidget* w = Screen->Boxes().Widget(box.NameText());
    SCOPED_TRACE(box.Name);
    // Inside the picture, and inside its printed frame.
    EXPECT_TRUE(QRect(QPoint(0, 0), kClaimFormSize).contains(w->geometry()));
    QString shown;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      shown = c->currentText();
    } else {
      shown = static_cast<QLineEdit*>(w)->displayText();
      align = static_cast<QLineEdit*>(w)->alignment();
    }
    const QFontMetrics metrics(w->font());
    const int advance = metrics.horizontalAdvance(shown);
    EXPECT_LE(advance, w->width()) << shown.toStdString();
    // The font may be up to two pixels taller than its box.
    EXPECT_LE(metrics.height(), w->height() + 2);
    // Where the text is drawn: it stays off every other box.
    const QRect g = w->geometry();
    // Works out where the text starts, two pixels in from the edge. In a right-aligned box at 100
    // with width 50, right() is 149, so a text 30 wide starts at 149 − 2 − 30 = 117.
    const int left = align & Qt::AlignRight ? g.right() - 2 - advance : g.left() + 2;
    // Text that is not at the top is centred: in a box 18 high a font of 14 starts 2 pixels down.
    const int top = align & Qt::AlignTop ? g.top() : g.top() + (g.height() - metrics.height()) / 2;
    const QRect text(left, top, advance, metrics.height());
    if (!shown.isEmpty()) {
      for (const auto& [name, rect] : placed)
        EXPECT_FALSE(rect.adjusted(1, 1, -1, -1).intersects(text)) << "text over " << name.toStdString();
    }
    placed.emplace_back(box.NameText(), w->geometry());
  }
}

}  // namespace

namespace {

TEST_F(ClaimOriginalScreen, PrintSavesFirstAndPrintsNothingWhileBoxesAreMissing) {
  int shown = 0;
  // Kept and put back at the end, since the replacement refers to the local counter and the
  // services outlast the test.
  const auto before = ClaimServices().ShowPrintDialog;
  ClaimServices().ShowPrintDialog = [&](QWidget* owner) {
    EXPECT_EQ(owner, Screen);
    ++shown;
  };
  const auto tables = Db.Snapshot();
  Screen->actFilePrint->trigger();
  // The new claim lacks its required boxes, so the save in front of the print fails, the dialog
  // never opens and the tables stay as they were.
  EXPECT_EQ(shown, 0);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].text.indexOf("required in order to Save the Claim."), -1);
  EXPECT_EQ(Db.Snapshot(), tables);
  Screen->Boxes().SetText("edt_01A", "HOSPITAL");
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  Screen->actFilePrint->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Db.Rows("SELECT * FROM tbl_PARTA_Main").size(), 1u);
  // A save made for printing leaves the claim on the screen, unlike the Save button, which goes on
  // to an empty one.
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JOHN");
  ClaimServices().ShowPrintDialog = before;
}

}  // namespace

namespace {

TEST_F(ClaimOriginalScreen, BoxMenuOnEveryBoxButTypeOfBillCreationDateAndTotals) {
  ASSERT_NE(Screen->popHelp, nullptr);
  QStringList items;
  // An action's text may carry its shortcut after a tab character; just the caption before it is
  // compared.
  for (QAction* a : Screen->popHelp->actions())
    if (!a->isSeparator()) items << a->text().section('\t', 0, 0);
  EXPECT_EQ(items, QStringList({"Help", "Cut", "Copy", "Paste", "Print"}));
  for (const TClaimBox& box : ClaimBoxes()) {
    QWidget* w = W(box.Name);
    // In an editable combo box the menu belongs to the inner line edit, so that is the widget to
    // ask.
    if (auto* c = qobject_cast<QComboBox*>(w)) w = c->lineEdit();
    // The comparison works both ways, so a menu on one of the excepted boxes fails the test as
    // surely as one missing elsewhere.
    const bool without = box.NameText() == "edt_04" || box.NameText() == "edtD_CreationDate" || box.Disabled;
    EXPECT_EQ(w->contextMenuPolicy() == Qt::CustomContextMenu, !without) << box.Name;
  }
}

}  // namespace

namespace {

TEST(ClaimModules, ANewDatabaseGetsTheHelpTextsAndModuleTwoIsTheFormEntryScreen) {
  // A full copy, because registering the modules writes to the shared services and this test has
  // no fixture to restore them.
  const TClaimServices saved = ClaimServices();
  RegisterClaimModules();
  ASSERT_NE(FindModule(2), nullptr);
  EXPECT_EQ(FindModule(2)->ClassName, "TfrmClaimOriginal");
  {
    // Created after the registration, which is what fills the help table of a new database. The
    // inner block closes the database before the services are put back.
    TClaimTestDatabase db(false, "HELPDB");
    EXPECT_EQ(db.Rows("SELECT * FROM tblctHelp").size(), 81u);
    EXPECT_EQ(LookUpClaimHelp(&db.Db, "04").Title, "FL 04 - Type of Bill");
  }
  ClaimServices() = saved;
}

TEST_F(ClaimOriginalScreen, RevenueCodeCheckFillsTheStoredDescriptionOrAddsTheCode) {
  // The doubled quote is SQL's way of writing one, so the stored description is O'NEIL ROOM.
  Db.Exec("INSERT INTO tblRevCodes (VACODE, VADESC) VALUES ('9991', 'O''NEIL ROOM')");
  QTableWidget* grid = Screen->LineGrid().Grid();
  grid->setCurrentCell(0, lcFL42);
  grid->item(0, lcFL42)->setText("9991");
  grid->setCurrentCell(0, lcFL43);  // left of FL44: nothing is checked yet
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "");
  // The check runs when the current cell moves to FL44; the code is known, so its description is
  // filled in without a message.
  grid->setCurrentCell(0, lcFL44);
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "O'NEIL ROOM");
  EXPECT_TRUE(Dialogs.Shown.empty());

  grid->setCurrentCell(1, lcFL42);
  // A code that is not in the table, with a quote in it. Moving past FL43 adds it, reports it once
  // and stores the quote as typed.
  grid->item(1, lcFL42)->setText("99'2");
  grid->setCurrentCell(1, lcFL45);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "New Codes Added to the Database.");
  EXPECT_EQ(Db.Rows("SELECT VADESC FROM tblRevCodes WHERE VACODE = '99''2'").size(), 1u);
}

TEST_F(ClaimOriginalScreen, ServiceDateCellOpensTheCalendarOrSaysTheFormat) {
  QTableWidget* grid = Screen->LineGrid().Grid();
  grid->setCurrentCell(0, lcFL45);
  // Month and day with a single digit do not fit the format, so a message comes and no calendar
  // exists afterwards.
  grid->item(0, lcFL45)->setText("3/5/07");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Date Must be in the format of MM/DD/YY.");
  EXPECT_EQ(Screen->ServiceDatePicker(), nullptr);

  // An empty cell is no error: the calendar opens on today's date.
  grid->item(0, lcFL45)->setText("");
  Screen->sgRevCodeDblClick(0, lcFL45);
  QCalendarWidget* calendar = Screen->ServiceDatePicker();
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->selectedDate(), QDate::currentDate());
  // Acts as the user's choice of a day, and the cell receives it as six digits without slashes.
  emit calendar->activated(QDate(2007, 3, 15));
  EXPECT_EQ(grid->item(0, lcFL45)->text(), "031507");

  // Two digits in each part are accepted with slashes too, and the year 99 is read as 1999.
  grid->item(0, lcFL45)->setText("12/31/99");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_NE(Screen->ServiceDatePicker(), nullptr);
  EXPECT_EQ(Screen->ServiceDatePicker()->selectedDate(), QDate(1999, 12, 31));
  Screen->ServiceDatePicker()->close();
}

TEST_F(ClaimOriginalScreen, ActivationDisablesNew) {
  Screen->hide();
  // Enabled by hand first, so that finding it disabled proves that showing the screen again did
  // it.
  Screen->actFileNew->setEnabled(true);
  Screen->show();
  QApplication::processEvents();
  EXPECT_FALSE(Screen->actFileNew->isEnabled());
}

TEST_F(ClaimOriginalScreen, AClickSelectsTheWholeTextOfTheBoxesThatAskForIt) {
  int selecting = 0;
  // Adds one for each box that selects its text on a click, leaving out the date boxes.
  for (const TClaimBox& box : ClaimBoxes()) selecting += TClaimBoxBinder::SelectsAllOnClick(box) && box.Kind != bkDate;
  EXPECT_EQ(selecting, 135);
  for (const char* name : {"edt_09A", "edt_50A"}) {
    auto* e = qobject_cast<QLineEdit*>(W(name));
    ASSERT_NE(e, nullptr) << name;
    e->setText("SOME TEXT");
    Leave();
    QTest::mouseClick(e, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QApplication::processEvents();
    // The first click brings the focus, and entering may select the text by itself. With the
    // selection cleared and the focus already there, the second click shows the click rule alone.
    e->deselect();
    QTest::mouseClick(e, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // Both boxes go through the same steps, and just the payer name may end up selected; the
    // street box has to keep a plain cursor.
    EXPECT_EQ(e->selectedText() == "SOME TEXT", std::string(name) == "edt_50A") << name;
  }
}

}  // namespace
