// What a clerk sees on the claim screens' totals line and meets when a
// command has nothing to act on: every command either acts or says why not,
// the totals line is empty on every page but the last (FL49 included, its
// value kept), and Alt+D leaves the service lines for the next section as
// it leaves a box.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <utility>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimFormImage.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// Types a service date and a charge on `row` of the page grid.
void TypeLine(QTableWidget* grid, int row, const QString& date, const QString& charge) {
  if (!date.isEmpty()) TScenario::TypeCell(grid, row, lcFL45, date);
  TScenario::TypeCell(grid, row, lcFL47, charge);
}

// A claim with the two required boxes, saved from the form-entry screen.
void SaveSmallClaim(TScenario& s) {
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Keys("Ctrl+S");
  ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
}

// The claim list docked, its first claim selected; null when it is not.
TfrmClaimList* ClaimListWithAClaimSelected(TScenario& s) {
  SaveSmallClaim(s);
  if (::testing::Test::HasFatalFailure()) return nullptr;
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  if (list) TScenario::ClickRow(list->grdData, 0, 1);
  return list;
}

// The claim list's right-click menu, as a right-click on its grid shows it.
QMenu* ShowGridMenu(TfrmClaimList& list) {
  emit list.grdData->customContextMenuRequested(QPoint(5, 5));
  TScenario::Settle();
  return list.findChild<QMenu*>("popContextCustom");
}

}  // namespace

// Page 1 of 2 shows an empty totals line, FL49 too, while the saved claim
// and the last page keep the FL49 typed; an amount in a row without a
// service date is in the totals.
TEST(ScreenCommandScenario, TotalsLineIsEmptyBeforeTheLastPageAndCountsEveryAmount) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  auto* screen = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(screen, nullptr);
  QTableWidget* grid = screen->LineGrid().Grid();
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Type("edt_49A", "0099");
  for (int row = 0; row < kClaimPageLines; ++row) TypeLine(grid, row, "010524", "1");
  s.Dialogs.Answers = {TMsgResult::Yes};  // "Would You like to Add a New page ?"
  s.Click("btnAddPage");
  ASSERT_EQ(screen->LineGrid().TotPageLabel()->text(), "2");
  TypeLine(grid, 0, "010524", "2.25");
  s.Find<QWidget>("edt_01A")->setFocus();
  TScenario::Settle();
  EXPECT_EQ(s.Text("edt_TotalCharges"), "24.25");
  EXPECT_EQ(s.Text("edt_49A"), "0099");

  s.Click("btnPriorPage");
  ASSERT_EQ(screen->LineGrid().CurPageLabel()->text(), "1");
  for (const char* box : {"edt_TotalCharges", "edt_TotalNonCovCharges", "edt_49A"}) EXPECT_EQ(s.Text(box), "") << box;
  // Nothing can be typed into the emptied FL49 there.
  s.Find<QWidget>("edt_49A")->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), "7");
  EXPECT_EQ(s.Text("edt_49A"), "");

  s.Keys("Ctrl+S");
  ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT FL49_A FROM tbl_PARTB_Main"), "0099");
  // The new claim after the save shows its FL49 again.
  EXPECT_EQ(s.Text("edt_49A"), "0001");

  // 5 in a row without a service date, 10 in a service line.
  TypeLine(grid, 0, "", "5");
  TypeLine(grid, 1, "010524", "10");
  s.Find<QWidget>("edt_01A")->setFocus();
  TScenario::Settle();
  EXPECT_EQ(s.Text("edt_TotalCharges"), "15.00");
}

// Alt+D in a service-line cell goes to FL50 (the payers) on both claim
// screens, the tabbed editor showing FL50's page, and types nothing.
TEST(ScreenCommandScenario, AltDInTheServiceLinesGoesToTheNextSection) {
  for (const char* item : {"iClaim_FormEntry", "iClaim_TabEntry"}) {
    SCOPED_TRACE(item);
    TScenario s;
    s.Nav(item);
    auto* tab = s.ModuleAs<TfrmClaimTab>();
    auto* original = s.ModuleAs<TfrmClaimOriginal>();
    ASSERT_TRUE(tab || original);
    if (tab) {
      tab->findChild<QTabWidget*>("pcMain")->setCurrentIndex(2);
      TScenario::Settle();
    }
    QTableWidget* grid = tab ? tab->LineGrid().Grid() : original->LineGrid().Grid();
    TScenario::TypeCell(grid, 0, lcFL43, "ROOM");
    s.Keys("Alt+D");
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "edt_50A");
    EXPECT_EQ(grid->item(0, lcFL43)->text(), "ROOM");
    if (tab) {
      EXPECT_EQ(tab->findChild<QTabWidget*>("pcMain")->currentIndex(), 3);
    }
  }
}

// ECH with nothing to send says so: on an empty list and on a list with no
// claim selected.
TEST(ScreenCommandScenario, ECHWithNothingToSendSaysWhy) {
  TScenario s;
  s.Nav("iClaim_ClaimList");
  ASSERT_NE(s.ModuleAs<TfrmClaimList>(), nullptr);
  s.Dialogs.Shown.clear();
  ASSERT_TRUE(s.Button("btnMTBECH"));
  EXPECT_EQ(s.LastMessage(), "There is no claim in the list to send to the ECH file.");

  ASSERT_NO_FATAL_FAILURE(SaveSmallClaim(s));
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  list->grdData->selectionModel()->clearSelection();
  s.Dialogs.Shown.clear();
  ASSERT_TRUE(s.Button("btnMTBECH"));
  EXPECT_EQ(s.LastMessage(), "Select the claims to send to the ECH file.");
}

// The claim list's right-click menu offers Inactivate as the toolbar does:
// greyed, since the list gives it nothing to do.
TEST(ScreenCommandScenario, ClaimListMenuFollowsTheToolbar) {
  TScenario s;
  TfrmClaimList* list = ClaimListWithAClaimSelected(s);
  ASSERT_NE(list, nullptr);
  QToolButton* toolbar = s.ToolButton("btnMTBDuplicate");
  ASSERT_NE(toolbar, nullptr);
  EXPECT_FALSE(toolbar->isEnabled());
  QMenu* menu = ShowGridMenu(*list);
  ASSERT_NE(menu, nullptr);
  bool seen = false;
  for (QAction* a : menu->actions()) {
    if (a->text() != "Inactivate") continue;
    seen = true;
    EXPECT_FALSE(a->isEnabled());
  }
  EXPECT_TRUE(seen);
  // What the list does serve stays on in the menu.
  for (QAction* a : menu->actions()) {
    if (a->text() == "Print") {
      EXPECT_TRUE(a->isEnabled());
    }
  }
  menu->hide();
}

// Each item of the claim list's right-click menu shows its hint in the main
// window's status bar while the pointer is on it: the list's own items
// ("Edit (Form)", "Edit (Tab)", "Copy (Tab)") as the toolbar's commands do.
TEST(ScreenCommandScenario, ClaimListMenuItemsShowTheirHintsInTheStatusBar) {
  TScenario s;
  TfrmClaimList* list = ClaimListWithAClaimSelected(s);
  ASSERT_NE(list, nullptr);
  QMenu* menu = ShowGridMenu(*list);
  ASSERT_TRUE(menu && menu->isVisible());
  const std::pair<const char*, const char*> kHints[] = {
      {"Edit (Form)", "Open Edit"}, {"Edit (Tab)", "Edit"}, {"Copy (Tab)", "Copy"}, {"New", "New"}, {"ECH", "ECH"}};
  for (const auto& [caption, hint] : kHints) {
    SCOPED_TRACE(caption);
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QLatin1String(caption)) item = a;
    ASSERT_NE(item, nullptr);
    s.Main->sbMain->clearMessage();
    QTest::mouseMove(menu, menu->actionGeometry(item).center());
    TScenario::Settle();
    EXPECT_EQ(menu->activeAction(), item);
    EXPECT_EQ(s.Main->sbMain->currentMessage(), QLatin1String(hint));
  }
  menu->hide();
}

// The home screen's "Check for updates..." is Help > Check for Update: both
// tell the clerk the updater is missing here.
TEST(ScreenCommandScenario, HomeScreenUpdateLinkDoesWhatTheMenuItemDoes) {
  TScenario s;
  ASSERT_TRUE(s.MenuItem("&Help", "Check for Update"));
  const QString fromMenu = s.LastMessage();
  ASSERT_FALSE(fromMenu.isEmpty());
  ASSERT_NE(s.Main->HomeScreen(), nullptr);
  auto* link = s.Main->HomeScreen()->findChild<QLabel*>("lblCheckUpd");
  ASSERT_NE(link, nullptr);
  s.Dialogs.Shown.clear();
  QTest::mouseClick(link, Qt::LeftButton);
  TScenario::Settle();
  EXPECT_EQ(s.LastMessage(), fromMenu);
}

// Every caption of the form picture under the form-entry screen's boxes is
// readable: drawn inside the form, covered by no box, grid, label or button
// of the screen, clear of every other caption and of every frame line, and
// there in ink when the screen is painted. The captions a clerk needs to
// tell the columns, lines and boxes apart are among them: the numbers of the
// service lines level with the grid's rows, the letters of the payer rows
// level with their boxes, "DX" after FL66.
TEST(ScreenCommandScenario, FormPictureCaptionsAreReadableBesideTheBoxes) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
  auto* canvas = s.Find<QWidget>("imgFormbckgrnd");
  ASSERT_NE(canvas, nullptr);
  std::vector<QWidget*> controls;
  for (QWidget* w : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible()) controls.push_back(w);
  ASSERT_GT(controls.size(), 250u);

  const std::vector<TClaimFormCaption> captions = ClaimFormCaptions();
  const QRect form(QPoint(0, 0), kClaimFormSize);
  for (size_t i = 0; i < captions.size(); ++i) {
    const TClaimFormCaption& c = captions[i];
    SCOPED_TRACE(c.Text.toStdString());
    EXPECT_TRUE(form.contains(c.Rect));
    for (QWidget* w : controls)
      EXPECT_FALSE(w->geometry().intersects(c.Rect)) << "under " << w->objectName().toStdString();
    for (size_t j = i + 1; j < captions.size(); ++j)
      EXPECT_FALSE(captions[j].Rect.intersects(c.Rect)) << "overlaps " << captions[j].Text.toStdString();
  }

  // Painted: the form's red ink shows in every caption's rectangle.
  const QImage shot = canvas->grab().toImage();
  auto inked = [&shot](const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 150 && c.blue() < 150) ++n;
      }
    return n;
  };
  for (const TClaimFormCaption& c : captions) EXPECT_GT(inked(c.Rect), 2) << c.Text.toStdString();

  // No caption sits on a frame line: the frames and the captions drawn
  // apart share no inked pixel.
  auto layer = [](int layers) {
    QImage image(kClaimFormSize, QImage::Format_RGB32);
    QPainter p(&image);
    PaintClaimForm(p, Qt::black, layers);
    return image;
  };
  const QImage frames = layer(flrFrames), texts = layer(flrCaptions);
  for (const TClaimFormCaption& c : captions) {
    int onFrame = 0;
    const QRect r = c.Rect.adjusted(-2, -2, 2, 2) & form;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (qGray(frames.pixel(x, y)) < 128 && qGray(texts.pixel(x, y)) < 224) ++onFrame;
    EXPECT_EQ(onFrame, 0) << c.Text.toStdString() << " lies on a frame line";
  }

  // Whether a caption `text` stands level with `row` (a rectangle of the
  // screen) and left of it.
  auto besideRow = [&captions](const QString& text, const QRect& row) {
    return std::any_of(captions.begin(), captions.end(), [&](const TClaimFormCaption& c) {
      return c.Text == text && c.Rect.right() < row.left() && c.Rect.center().y() > row.top() &&
             c.Rect.center().y() < row.bottom();
    });
  };
  auto* grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
  for (int row = 0; row < kClaimPageLines; ++row) {
    const QRect cell = grid->visualItemRect(grid->item(row, lcFL42));
    const QRect onCanvas(grid->viewport()->mapTo(canvas, cell.topLeft()), cell.size());
    EXPECT_TRUE(besideRow(QString::number(row + 1), onCanvas)) << "line number " << row + 1;
  }
  for (const char* first : {"edt_50", "edt_58", "edt_63"})
    for (const QString letter : {"A", "B", "C"}) {
      const QWidget* box = s.Find<QWidget>(first + letter);
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(besideRow(letter, box->geometry())) << "row letter " << letter.toStdString() << " of " << first;
    }
  // "66 DX": the two on one line, a blank apart.
  const QRect* fl66 = nullptr;
  for (const TClaimFormCaption& c : captions)
    if (c.Text == "66") fl66 = &c.Rect;
  ASSERT_NE(fl66, nullptr);
  EXPECT_TRUE(std::any_of(captions.begin(), captions.end(), [fl66](const TClaimFormCaption& c) {
    return c.Text == "DX" && c.Rect.top() == fl66->top() && c.Rect.left() > fl66->right() &&
           c.Rect.left() - fl66->right() < 6;
  }));

  const char* const kNeeded[] = {
      "3a PAT. CNTL #   b. MED. REC. #", "8 PATIENT NAME  a", "9 PATIENT ADDRESS  a", "12 DATE", "13 HR",
      "38", "42 REV. CD.", "43 DESCRIPTION", "44 HCPCS / RATE / HIPPS CODE", "45 SERV. DATE", "46 SERV. UNITS",
      "47 TOTAL CHARGES", "48 NON-COVERED CHARGES", "49", "56 NPI", "57", "66", "67", "68", "69 ADMIT",
      "70 PATIENT", "71 PPS", "72", "73", "74 PRINCIPAL PROCEDURE", "75", "76 ATTENDING  NPI", "77 OPERATING  NPI",
      "78 OTHER", "79 OTHER", "80 REMARKS", "81CC"};
  for (const char* text : kNeeded) {
    const bool found = std::any_of(captions.begin(), captions.end(),
                                   [text](const TClaimFormCaption& c) { return c.Text == QLatin1String(text); });
    EXPECT_TRUE(found) << text;
  }
}
