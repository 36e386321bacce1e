// Every value a clerk can enter prints inside its box and on the sheet:
// each box label filled to its box's entry limit with its widest letters
// ('W'; '0' in date boxes, '8' in amounts), printed on blank paper in both
// colours and on the pre-printed form, read back with poppler, lies inside
// the frame of the box its name gives, clear of the box's column headings
// on its line and of every other value; a value cut to fit is named, with
// what printed, in what the print says.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <map>

#include "OutputTestUtil.h"
#include "app/claims/ClaimValueCheck.h"
#include "app/output/HCFAFormImage.h"
#include "app/output/HCFALabelRoom.h"
#include "app/shell/DatabaseSchema.h"

namespace {

// The most characters a claim table keeps in `column` of `table`.
int StoredColumnSize(const QString& table, const QString& column) {
  for (const std::string& statement : SchemaStatements()) {
    const QString sql = QString::fromStdString(statement);
    if (!sql.startsWith("CREATE TABLE " + table + " (")) continue;
    const QRegularExpression re("[(,] " + column + " (VARCHAR|CHAR)\\((\\d+)\\)");
    const auto m = re.match(sql);
    if (m.hasMatch()) return m.captured(2).toInt();
  }
  ADD_FAILURE() << "no column " << column.toStdString();
  return 0;
}

// The most characters a clerk can put into a box: its edit's length on
// either claim screen (the tabbed editor takes more in a few), a typed drop
// list what its column keeps.
int EntryLimit(const TClaimBox& box) {
  static const std::map<QString, int> kTabbedEditor = {{"edt_05sub", 10}, {"edt_49A", 13}, {"edt_70A", 8},
                                                       {"edt_70B", 8},     {"edt_70C", 8},  {"edt_71", 9}};
  const int column = StoredColumnSize(QLatin1String(box.Table), QLatin1String(box.Column));
  if (box.Kind == bkDate) return box.DateDigits();
  if (box.MaxLength == 0 || box.NameText() == "edt_04") return column;  // edt_04 has no limit on the tabbed editor
  const auto tab = kTabbedEditor.find(box.NameText());
  return std::min(column, std::max<int>(box.MaxLength, tab == kTabbedEditor.end() ? 0 : tab->second));
}

// Each box field filled to its limit with its widest characters; amounts
// with as many digits as their box prints (a wider one is refused when
// saved and not printed).
TClaimRecord WidestClaim() {
  TClaimRecord record;
  for (const THCFAFieldSpec& f : kHCFABoxFields) {
    const TClaimBox* box = FindClaimBox(QLatin1String(f.Control));
    if (!box) continue;
    const int limit = EntryLimit(*box);
    QString value;
    if (f.Rule == kHCFARuleAmount) value = QString(std::min(limit, 6), '8');
    else value = QString(limit, box->Kind == bkDate ? '0' : 'W');
    EXPECT_TRUE(record.SetBox(QLatin1String(f.Control), value)) << f.Control;
  }
  return record;
}

const TUB04FormBox& FitBoxNamed(const QString& label) {
  for (const TUB04FormBox& box : UB04FormBoxes())
    if (box.Labels.contains(label)) return box;
  static const TUB04FormBox none;
  ADD_FAILURE() << "no box for " << label.toStdString();
  return none;
}

struct TPrintedValue {
  QString Label;
  TPdfWord Word;
};

struct TFitCase {
  const char* name;
  bool blankPaper;
  const char* colour;
};

class HCFAFit : public ::testing::TestWithParam<TFitCase> {};

// Prints the widest claim once per group of labels far apart (so that no
// two labels' words can run together for the reader), and gives each word
// to the label whose line and rectangle it stands on.
std::vector<TPrintedValue> PrintWidest(const TOutputScratch& scratch, const TFitCase& c, const TClaimRecord& record,
                                  QStringList& problems) {
  const THCFALabelSpec* layout = c.blankPaper ? kBlankPaperLabels : kPreprintedLabels;
  const double upi = c.blankPaper ? 96 : 120;
  const auto points = [&](double units) { return units / upi * 72; };
  // Groups: labels of a group stand on different lines or half the form apart.
  std::vector<int> group(kHCFALabelCount, 0);
  int groups = 1;
  for (int i = 0; i < kHCFALabelCount; ++i) {
    for (int g = 0;; ++g) {
      bool clash = false;
      for (int j = 0; j < i && !clash; ++j)
        clash = group[size_t(j)] == g && std::abs(layout[i].Top - layout[j].Top) < 3 * upi / 10 &&
                std::abs(layout[i].Left - layout[j].Left) < 4 * upi;
      if (!clash) {
        group[size_t(i)] = g;
        groups = std::max(groups, g + 1);
        break;
      }
    }
  }
  std::vector<TPrintedValue> printed;
  for (int g = 0; g < groups; ++g) {
    THCFARecordSource source(record);
    std::unique_ptr<THCFAReport> report;
    if (c.blankPaper) {
      auto blank = std::make_unique<TqrHCFAForm2>();
      blank->SelectBackground(c.colour);
      report = std::move(blank);
    } else {
      report = std::make_unique<TqrHCFAForm>();
    }
    auto fill = report->Report.BeforeBand;
    THCFAReport* r = report.get();
    report->Report.BeforeBand = [fill, r, &group, g] {
      const bool print = fill();
      for (int i = 0; i < kHCFALabelCount; ++i)
        if (group[size_t(i)] != g) r->Labels()[size_t(i)]->Caption.clear();
      return print;
    };
    const QString pdf = scratch.Path(QString("%1-%2.pdf").arg(c.name).arg(g));
    PrintToPdf(*report, &source, pdf);
    problems << report->Problems;
    for (const TPdfWord& w : PdfWords(pdf)) {
      const double mid = (w.XMin + w.XMax) / 2, y = (w.YMin + w.YMax) / 2;
      int owner = -1;
      for (int i = 0; i < kHCFALabelCount; ++i) {
        const THCFALabelSpec& s = layout[i];
        const double top = 0.05 * 72 + points(s.Top), left = 0.03 * 72 + points(s.Left);
        if (group[size_t(i)] == g && y >= top && y <= top + points(s.Height) + 2 && mid >= left - 60 &&
            mid <= left + points(s.Width) + 60 && (owner < 0 || std::abs(s.Left + s.Width / 2.0 - upi * (mid / 72 - 0.03)) <
                                                                     std::abs(layout[owner].Left + layout[owner].Width / 2.0 - upi * (mid / 72 - 0.03))))
          owner = i;
      }
      EXPECT_GE(owner, 0) << "a word of no label: " << w.Text.toStdString() << " at " << w.XMin << "," << w.YMin;
      if (owner >= 0) printed.push_back({QString::fromLatin1(layout[owner].Name), w});
    }
  }
  return printed;
}

TEST_P(HCFAFit, EveryValueAtItsEntryLimitPrintsInsideItsBoxAndNamesWhatWasCut) {
  const TFitCase& c = GetParam();
  TOutputScratch scratch;
  const TClaimRecord record = WidestClaim();
  QStringList problems;
  const std::vector<TPrintedValue> printed = PrintWidest(scratch, c, record, problems);
  const THCFALabelSpec* layout = c.blankPaper ? kBlankPaperLabels : kPreprintedLabels;
  const double upi = c.blankPaper ? 96 : 120;
  // Band units across of a point on the sheet.
  const auto units = [&](double x) { return (x / 72 - 0.03) * upi; };
  std::map<QString, QString> text;
  for (const TPrintedValue& p : printed) {
    const THCFALabelSpec& spec = *std::find_if(layout, layout + kHCFALabelCount,
                                               [&](const THCFALabelSpec& s) { return p.Label == QLatin1String(s.Name); });
    SCOPED_TRACE(spec.Name);
    text[p.Label] += (text[p.Label].isEmpty() ? "" : " ") + p.Word.Text;
    EXPECT_GE(p.Word.XMin, 0);
    EXPECT_LE(p.Word.XMax, 612.01);
    // Inside its box's frame (the pre-printed form's boxes where its labels
    // show them), a unit of the layout's rounding allowed.
    const TUB04FormBox& box = FitBoxNamed(p.Label);
    double frameLeft = 1e9, frameRight = -1e9;
    for (const QRectF& r : box.Area) {
      const QRectF f = c.blankPaper ? r : HCFAPreprintedRect(r);
      frameLeft = std::min(frameLeft, f.left());
      frameRight = std::max(frameRight, f.right());
    }
    if (!c.blankPaper) {
      frameLeft = std::min(frameLeft, double(spec.Left));
      frameRight = std::max(frameRight, double(spec.Left + spec.Width));
    }
    EXPECT_GE(units(p.Word.XMin), frameLeft - 1) << p.Word.Text.toStdString();
    EXPECT_LE(units(p.Word.XMax), frameRight + 1) << p.Word.Text.toStdString();
    // Clear of the column headings on its line ("FIRST" beside FL76's last name).
    if (c.blankPaper)
      for (const QRectF& caption : box.Captions) {
        const double top = (p.Word.YMin / 72 - 0.05) * upi, bottom = (p.Word.YMax / 72 - 0.05) * upi;
        if (std::min(bottom, caption.bottom()) - std::max(top, caption.top()) < 1) continue;
        if (caption.intersects(QRectF(QPointF(units(p.Word.XMin), top), QPointF(units(p.Word.XMax), bottom))) &&
            !(box.Key == "67" && &caption == &box.Captions[0]))
          ADD_FAILURE() << spec.Name << " '" << p.Word.Text.toStdString() << "' over a heading of box "
                        << box.Key.toStdString();
      }
  }
  // No value over another on its line.
  for (size_t i = 0; i < printed.size(); ++i)
    for (size_t j = i + 1; j < printed.size(); ++j) {
      const TPdfWord& a = printed[i].Word;
      const TPdfWord& b = printed[j].Word;
      if (printed[i].Label == printed[j].Label) continue;
      // on one line (lines of the layout stand closer than the reader's word heights)
      const bool over = std::min(a.XMax, b.XMax) - std::max(a.XMin, b.XMin) > 0.1 &&
                        std::fabs(a.YMin + a.YMax - b.YMin - b.YMax) / 2 < 4;
      EXPECT_FALSE(over) << printed[i].Label.toStdString() << " '" << a.Text.toStdString() << "' over "
                         << printed[j].Label.toStdString() << " '" << b.Text.toStdString() << "'";
    }
  // What printed is the value, or the start of it with the box named.
  int cut = 0;
  for (const THCFAFieldSpec& f : kHCFABoxFields) {
    const QString value = FormatPrintAmount(record.Box(QLatin1String(f.Control)), false, false);
    const QString expected = f.Rule == kHCFARuleAmount ? value : record.Box(QLatin1String(f.Control));
    QString shown = text[QLatin1String(f.Label)];
    if (expected.isEmpty()) continue;
    shown.remove(' ');
    if (shown == QString(expected).remove(' ')) continue;
    ++cut;
    EXPECT_TRUE(!shown.isEmpty() && expected.startsWith(shown)) << f.Label << " shows '" << shown.toStdString() << "'";
    const QString named = "The Box : " + ClaimBoxTitle(*FindClaimBox(QLatin1String(f.Control))) + " holds \"" +
                          expected + "\", which is wider than its box: it was cut at the box's edge to \"" + shown +
                          "\".";
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const QString& p) { return p.endsWith(named); }))
        << named.toStdString();
  }
  EXPECT_LT(cut, kHCFABoxFieldCount / 3);  // the most print whole, narrower where they must
  EXPECT_EQ(problems.size(), cut) << problems.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothPapers, HCFAFit,
                         ::testing::Values(TFitCase{"BlankBlack", true, "Black (gray)"}, TFitCase{"BlankRed", true, "RED"},
                                           TFitCase{"Preprinted", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
