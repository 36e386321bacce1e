// What the clerk reads on the claim screens, through the main window, one
// row of the table per case: the tabbed editor's page label reads as a
// sentence, and a date the save refuses is quoted as its box shows it.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <algorithm>
#include <functional>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimTab.h"

namespace {

// The words of `caption` and the numbers of `numbers` as they read from
// left to right along the caption's line ("PAGE 2 OF 2"). A number whose
// text would cover a word of the caption, or that stands off its line,
// reads as "<covers>" or "<off the line>".
QString ReadAlong(QLabel* caption, const std::vector<QLabel*>& numbers) {
  QWidget* top = caption->window();
  const QFontMetrics metrics(caption->font());
  const QString text = caption->text();
  const int origin = caption->mapTo(top, caption->contentsRect().topLeft()).x();
  std::vector<std::pair<int, int>> spans;  // of the caption's words
  std::vector<std::pair<int, QString>> words;
  for (qsizetype i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    qsizetype j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    const int left = origin + metrics.horizontalAdvance(text.left(i));
    const int right = origin + metrics.horizontalAdvance(text.left(j));
    spans.emplace_back(left, right);
    words.emplace_back((left + right) / 2, text.mid(i, j - i));
    i = j;
  }
  const QRect line(caption->mapTo(top, QPoint(0, 0)), caption->size());
  for (QLabel* n : numbers) {
    const QPoint centre = n->mapTo(top, n->rect().center());
    const int half = QFontMetrics(n->font()).horizontalAdvance(n->text()) / 2;
    QString shown = n->text();
    for (const auto& [left, right] : spans)
      if (centre.x() + half >= left && centre.x() - half <= right) shown = "<covers>";
    if (centre.y() < line.top() || centre.y() > line.bottom() || !n->isVisible()) shown = "<off the line>";
    words.emplace_back(centre.x(), shown);
  }
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList read;
  for (const auto& w : words) read << w.second;
  return read.join(' ');
}

// The tabbed editor's part C page shows the "lines23" claim (two pages) on
// page `page`; its page label reads "PAGE <page> OF 2".
void PageLabelReads(TScenario& s, int page) {
  TClaimRecord fixture;
  ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
  s.OpenListedClaim(true);
  auto* screen = s.ModuleAs<TfrmClaimTab>();
  ASSERT_NE(screen, nullptr) << s.ModuleClass().toStdString();
  s.Find<QTabWidget>("pcMain")->setCurrentIndex(2);
  TScenario::Settle();
  for (int p = 1; p < page; ++p) s.Click("btnNextPage");
  QLabel* caption = nullptr;
  for (QLabel* l : screen->findChildren<QLabel*>())
    if (l->text() == "PAGE           OF") caption = l;
  ASSERT_NE(caption, nullptr);
  TClaimLineGrid& lines = screen->LineGrid();
  EXPECT_EQ(ReadAlong(caption, {lines.CurPageLabel(), lines.TotPageLabel()}), QStringLiteral("PAGE %1 OF 2").arg(page));
}

// On a new claim with its required boxes, date box `box` typed with `typed`
// (the box shows `shown`, open places and all); Save refuses it quoting `shown`.
void RefusedDateIsQuotedAsShown(TScenario& s, bool tab, const char* box, const char* typed, const char* shown) {
  s.Nav(tab ? "iClaim_TabEntry" : "iClaim_FormEntry");
  auto typeBox = [&](const QString& name, const QString& text) {
    if (tab) s.Find<QTabWidget>("pcMain")->setCurrentIndex(TfrmClaimTab::PageOf(name));
    s.Type(name, text);
  };
  typeBox("edt_01A", "General Hospital");
  typeBox("edt_08B", "Doe, Jane");
  typeBox(box, typed);
  auto* edit = s.Find<QLineEdit>(box);
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(edit->displayText(), shown);
  s.Dialogs.Shown.clear();
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_TRUE(s.LastMessage().contains(QStringLiteral(" holds \"%1\", which is not a calendar date").arg(shown)))
      << s.LastMessage().toStdString();
  EXPECT_FALSE(s.LastMessage().contains(QString::fromLatin1(typed))) << s.LastMessage().toStdString();
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
}

struct TClerkTextCase {
  const char* name;
  std::function<void(TScenario&)> run;
};

const TClerkTextCase kClerkTextCases[] = {
    {"tabbed editor, part C: the page label reads PAGE 2 OF 2", [](TScenario& s) { PageLabelReads(s, 2); }},
    {"tabbed editor, part C: the page label reads PAGE 1 OF 2", [](TScenario& s) { PageLabelReads(s, 1); }},
    {"form entry: box 6 typed 02/30/21 is quoted as 02/30/21",
     [](TScenario& s) { RefusedDateIsQuotedAsShown(s, false, "edtD_06A", "023021", "02/30/21"); }},
    {"form entry: box 12 typed in part is quoted with its open places",
     [](TScenario& s) { RefusedDateIsQuotedAsShown(s, false, "edtD_12", "0230", "02/30/__"); }},
    {"tabbed editor: the birth date 02/30/1990 is quoted as 02/30/1990",
     [](TScenario& s) { RefusedDateIsQuotedAsShown(s, true, "edtD_10", "02301990", "02/30/1990"); }},
};

}  // namespace

TEST(ClerkTextScenario, PageLabelsAndRefusedDatesReadAsTheScreenShowsThem) {
  for (const TClerkTextCase& c : kClerkTextCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    c.run(s);
  }
}
