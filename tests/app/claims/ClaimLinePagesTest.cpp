// Paging through a claim's service lines: page steps, add page, insert,
// duplicate, delete and the re-flow of lines across pages, run as scripts
// of operations over claims of given page sizes.
#include "app/claims/ClaimLinePages.h"

#include "app/claims/ClaimAmount.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

namespace {

// A claim whose pages hold the given numbers of lines; line k (over the
// whole claim) has the description "Lk" and the charge k.
TClaimRecord MakeClaim(const std::vector<int>& pages) {
  TClaimRecord r;
  int k = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    for (int i = 0; i < pages[p]; ++i) {
      TClaimLine line;
      ++k;
      line.SetCell(lcFL42, "0450");
      line.SetCell(lcFL43, QString("L%1").arg(k));
      line.SetCell(lcFL45, "010524");
      line.SetCell(lcFL47, QString::number(k));
      line.Page = static_cast<int32_t>(p + 1);
      r.Lines().push_back(line);
    }
  }
  return r;
}

// The store as "page:descriptions" groups, "1:L1 L2|2:L3" (a row without a
// service date shows as "_", a line without a description as "-").
std::string Store(const TClaimRecord& r) {
  QStringList groups;
  int page = 0;
  QStringList cur;
  for (const TClaimLine& line : r.Lines()) {
    if (line.Page != page) {
      if (page) groups << QString("%1:%2").arg(page).arg(cur.join(' '));
      page = line.Page;
      cur.clear();
    }
    cur << (!line.IsServiceLine() ? QString("_") : line.Cell(lcFL43).isEmpty() ? QString("-") : line.Cell(lcFL43));
  }
  if (page) groups << QString("%1:%2").arg(page).arg(cur.join(' '));
  return groups.join('|').toStdString();
}

// The page grid's descriptions down to its last non-empty row ("_" for a row without description).
std::string Grid(const TClaimLinePages& pages) {
  int last = -1;
  for (int r = 0; r < kClaimPageLines; ++r)
    if (!pages.Cell(r, lcFL42).isEmpty() || !pages.Cell(r, lcFL43).isEmpty()) last = r;
  QStringList rows;
  for (int r = 0; r <= last; ++r) rows << (pages.Cell(r, lcFL43).isEmpty() ? QString("_") : pages.Cell(r, lcFL43));
  return rows.join(' ').toStdString();
}

// "L1 L2 ... Ln" for lines a..b.
std::string Run(int a, int b) {
  QStringList l;
  for (int i = a; i <= b; ++i) l << QString("L%1").arg(i);
  return l.join(' ').toStdString();
}

struct PageCase {
  const char* name;
  std::vector<int> pages;
  std::vector<std::string> script;  // "next", "prior", "add", "store", "ins R", "del R", "dup R", "date R TEXT"
  std::string store;                // expected store
  int current, count;               // expected page labels
  std::string grid;                 // expected page grid ("" = not checked)
  bool lastResult = true;           // result of the last operation that returns one
};

const PageCase kCases[] = {
    {"load shows page 1", {22, 8}, {}, "1:" + Run(1, 22) + "|2:" + Run(23, 30), 1, 2, Run(1, 22)},
    // Other software may store a page with more than 22 lines: the rows over
    // 22 go to the top of the next page, a page they fill over 22 in turn.
    {"load deals a page over 22 onto the next pages", {23, 22, 5}, {},
     "1:" + Run(1, 22) + "|2:" + Run(23, 44) + "|3:" + Run(45, 50), 1, 3, Run(1, 22)},
    {"a last page over 22 gains a page", {22, 25}, {"next", "next"},
     "1:" + Run(1, 22) + "|2:" + Run(23, 44) + "|3:L45 L46 L47", 3, 3, "L45 L46 L47"},
    {"add page refused below 22 lines", {21}, {"add"}, "1:" + Run(1, 21), 1, 1, Run(1, 21), false},
    {"add page on a full page", {22}, {"add"}, "1:" + Run(1, 22), 2, 2, ""},
    {"add page then back", {22}, {"add", "prior"}, "1:" + Run(1, 22), 1, 2, Run(1, 22)},
    {"next on the only page", {4}, {"next"}, "1:L1 L2 L3 L4", 1, 1, "L1 L2 L3 L4", false},
    {"prior on page 1", {22, 1}, {"prior"}, "1:" + Run(1, 22) + "|2:L23", 1, 2, Run(1, 22), false},
    {"step forward and back keeps order", {22, 22, 3}, {"next", "next", "prior", "store"},
     "1:" + Run(1, 22) + "|2:" + Run(23, 44) + "|3:L45 L46 L47", 2, 3, Run(23, 44)},
    {"insert on a full page pushes the last line over", {22}, {"ins 4"},
     "1:L1 L2 L3 L4 _ " + Run(5, 21) + "|2:L22", 1, 2, "L1 L2 L3 L4 _ " + Run(5, 21)},
    {"insert below the last entry appends", {3}, {"ins 10"}, "1:L1 L2 L3 _", 1, 1, "L1 L2 L3 _"},
    {"blank line left without a date is dropped", {22}, {"ins 0", "store"}, "1:" + Run(1, 21) + "|2:L22", 1, 2, ""},
    {"one blank line at a time", {10}, {"ins 2", "ins 4"}, "1:L1 L2 _ " + Run(3, 10), 1, 1, "", false},
    {"delete re-flows the next page up", {22, 5}, {"del 2"}, "1:L1 L2 " + Run(4, 23) + "|2:" + Run(24, 27), 1, 2,
     "L1 L2 " + Run(4, 23)},
    {"delete the only line of the last page", {22, 1}, {"next", "del 0"}, "1:" + Run(1, 22), 1, 1, Run(1, 22)},
    {"delete the only line of the claim", {1}, {"del 0"}, "", 1, 1, ""},
    {"delete on page 2 of 4", {22, 22, 22, 3}, {"next", "del 5"},
     "1:" + Run(1, 22) + "|2:" + Run(23, 27) + " " + Run(29, 45) + "|3:" + Run(46, 67) + "|4:L68 L69", 2, 4, ""},
    {"delete on a row without a date does nothing", {3}, {"del 5"}, "1:L1 L2 L3", 1, 1, "L1 L2 L3", false},
    {"a cleared service date leaves the store", {3}, {"date 1 ", "store"}, "1:L1 L3", 1, 1, "L1 L2 L3"},
    {"a date without a code is a line", {2}, {"date 3 010524", "store"}, "1:L1 L2 -", 1, 1, ""},
    {"duplicate copies the row above", {5}, {"dup 3", "store"}, "1:L1 L2 L3 L3 L5", 1, 1, "L1 L2 L3 L3 L5"},
    {"duplicate on the first row copies it below", {2}, {"dup 0", "store"}, "1:L1 L1", 1, 1, "L1 L1"},
};

void RunScript(TClaimLinePages& pages, const std::vector<std::string>& script, bool& last) {
  for (const std::string& step : script) {
    const QStringList w = QString::fromStdString(step).split(' ');
    const int row = w.size() > 1 ? w[1].toInt() : 0;
    if (w[0] == "next") last = pages.NextPage();
    if (w[0] == "prior") last = pages.PriorPage();
    if (w[0] == "add") last = pages.AddPage();
    if (w[0] == "store") pages.StoreBack();
    if (w[0] == "ins") last = pages.InsertBlankLine(row);
    if (w[0] == "del") last = pages.DeleteLine(row);
    if (w[0] == "dup") pages.DuplicateLine(row);
    if (w[0] == "date") pages.SetCell(row, lcFL45, w.size() > 2 ? w[2] : QString());
  }
}

TEST(ClaimLinePages, PageAndLineOperations) {
  for (const PageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TClaimRecord r = MakeClaim(c.pages);
    TClaimLinePages pages(r);
    bool last = true;
    RunScript(pages, c.script, last);
    EXPECT_EQ(Store(r), c.store);
    EXPECT_EQ(pages.CurrentPage(), c.current);
    EXPECT_EQ(pages.PageCount(), c.count);
    EXPECT_EQ(pages.CurPageText().toStdString(), std::to_string(c.current));
    if (!c.grid.empty()) {
      EXPECT_EQ(Grid(pages), c.grid);
    }
    EXPECT_EQ(last, c.lastResult);
    EXPECT_GE(pages.CurrentPage(), 1);
    EXPECT_LE(pages.CurrentPage(), pages.PageCount());
  }
}

TEST(ClaimLinePages, DuplicateAsksToOverwriteOnlyAFilledDescription) {
  TClaimRecord r = MakeClaim({3});
  TClaimLinePages pages(r);
  EXPECT_TRUE(pages.NeedsOverwrite(2));   // L3 holds a description
  EXPECT_FALSE(pages.NeedsOverwrite(3));  // an empty row
  pages.SetCell(3, lcFL42, "0300");       // other cells filled, description empty
  EXPECT_FALSE(pages.NeedsOverwrite(3));
  EXPECT_EQ(TClaimLinePages::DuplicateSource(0), 0);
  EXPECT_EQ(TClaimLinePages::DuplicateTarget(0), 1);
  EXPECT_EQ(TClaimLinePages::DuplicateSource(5), 4);
  EXPECT_EQ(TClaimLinePages::DuplicateTarget(5), 5);
}

TEST(ClaimLinePages, EditsMarkTheClaimButPageStepsDoNot) {
  TClaimRecord r = MakeClaim({22, 2});
  TClaimLinePages pages(r);
  pages.NextPage();
  pages.PriorPage();
  EXPECT_FALSE(pages.Edited);
  // A page stored back as it was shown is no edit; a cell typed since is,
  // also when a page step took it in first.
  EXPECT_FALSE(pages.StoreBack());
  EXPECT_FALSE(pages.Edited);
  pages.SetCell(3, lcFL46, "7");
  pages.NextPage();
  EXPECT_FALSE(pages.Edited);
  EXPECT_TRUE(pages.StoreBack());
  EXPECT_TRUE(pages.Edited);
  EXPECT_FALSE(pages.StoreBack());
}

// The totals line's revenue code is shown only on the last page, but the
// claim keeps it on every page; page totals add one page's lines.
TEST(ClaimLinePages, TheTotalsLineCodeStaysOnEveryPage) {
  TClaimRecord r = MakeClaim({22, 3});
  r.SetBox("edt_49A", "0001");
  TClaimLinePages pages(r);
  EXPECT_EQ(pages.TotalChargesText(), "");
  EXPECT_EQ(r.Box("edt_49A"), "0001");
  pages.NextPage();
  EXPECT_EQ(r.Box("edt_49A"), "0001");
  EXPECT_EQ(pages.TotalChargesText(), "325.00");
  EXPECT_EQ(r.TotalCharges(1), 253.0);
  EXPECT_EQ(r.TotalCharges(2), 72.0);
}

}  // namespace

namespace {

// Rows stored without their service date (an older file, another program):
// a page holding only such rows counts, page steps and store-backs of the
// other pages keep them, and the first of them is found on its page and
// row whichever page is shown.
TEST(ClaimLinePages, RowsStoredWithoutTheirDateStayOnTheirPages) {
  TClaimRecord r = MakeClaim({22, 1});
  TClaimLine undated;
  undated.SetCell(lcFL43, "U1");
  undated.SetCell(lcFL47, "40");
  undated.Page = 2;
  r.Lines().push_back(undated);
  undated.SetCell(lcFL43, "U2");
  undated.Page = 3;
  r.Lines().push_back(undated);
  TClaimLinePages pages(r);
  EXPECT_EQ(pages.PageCount(), 3);
  int32_t page = 0;
  int row = -1;
  ASSERT_TRUE(pages.FindUndatedRow(page, row));
  EXPECT_EQ(page, 2);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(pages.UndatedRowMessage(page, row).toStdString(),
            "Line 2 of page 2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.");

  pages.StoreBack();
  EXPECT_TRUE(pages.NextPage());
  EXPECT_EQ(Store(r), "1:" + ::Run(1, 22) + "|2:L23 _|3:_");
  EXPECT_EQ(Grid(pages), "L23 U1");
  EXPECT_EQ(pages.UndatedRow(), 1);
  pages.SetCell(1, lcFL45, "010524");  // dated on the page
  ASSERT_TRUE(pages.FindUndatedRow(page, row));
  EXPECT_EQ(page, 3);
  EXPECT_EQ(row, 0);
  EXPECT_TRUE(pages.NextPage());
  EXPECT_EQ(Grid(pages), "U2");
  // The last page's totals add every row, dated or not: 1 + ... + 23 + 40 + 40.
  EXPECT_EQ(pages.TotalChargesText(), "356.00");
}

}  // namespace

namespace {

// Rows stored on page 0 or below (another program writes such rows) stand
// on page 1, before its own rows, fitted like any page: every row shows and
// counts. The X of a row without its date deletes it, and one beside
// another such row keeps that row in its place.
TEST(ClaimLinePages, RowsStoredOnPageZeroOrBelowAndUndatedRowsCanBeDeleted) {
  struct TCase {
    const char* name;
    std::vector<int32_t> storedPages;  // line k (from 1) stands on storedPages[k - 1]
    std::vector<std::string> script;
    std::string store;
    int count;
  };
  auto pagesOf = [](std::initializer_list<std::pair<int32_t, int>> runs) {
    std::vector<int32_t> p;
    for (const auto& [page, n] : runs) p.insert(p.end(), static_cast<size_t>(n), page);
    return p;
  };
  const TCase cases[] = {
      {"page 0 and -1 go to page 1 first", pagesOf({{1, 2}, {0, 1}, {-1, 1}}), {}, "1:L4 L3 L1 L2", 1},
      {"page 0 over a full page 1 deals onto page 2", pagesOf({{0, 1}, {1, 22}}), {},
       "1:L1 " + ::Run(2, 22) + "|2:L23", 2},
      {"X on a row whose date was cleared", pagesOf({{1, 22}, {2, 1}}), {"date 4 ", "del 4"},
       "1:" + ::Run(1, 4) + " " + ::Run(6, 23), 1},
      {"X beside a row whose date was cleared", pagesOf({{1, 5}}), {"date 1 ", "del 3"}, "1:L1 _ L3 L5", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TClaimRecord r = MakeClaim(std::vector<int>{static_cast<int>(c.storedPages.size())});
    for (size_t k = 0; k < c.storedPages.size(); ++k) r.Lines()[k].Page = c.storedPages[k];
    TClaimLinePages pages(r);
    // Every row counts: 1 + 2 + ... + n.
    const double n = static_cast<double>(c.storedPages.size());
    if (pages.OnLastPage()) {
      EXPECT_EQ(pages.TotalChargesText(), FormatClaimAmount(n * (n + 1) / 2));
    }
    bool last = true;
    RunScript(pages, c.script, last);
    EXPECT_TRUE(last);
    EXPECT_EQ(Store(r), c.store);
    EXPECT_EQ(pages.PageCount(), c.count);
  }
}

}  // namespace
