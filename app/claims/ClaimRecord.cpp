#include "app/claims/ClaimRecord.h"

#include <algorithm>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimValueCheck.h"
#include "app/claims/ClaimBoxes.h"
#include "app/shell/PickReceiver.h"

namespace {

// The sum of `column` over the service lines (of `page` when it is above
// 0), exact in cents.
TClaimAmountSum SumColumn(const std::vector<TClaimLine>& lines, int column, int32_t page = 0) {
  TClaimAmountSum sum;
  for (const TClaimLine& line : lines) {
    if (!line.IsServiceLine() || (page > 0 && line.Page != page)) continue;
    if (ReadLineCharge(column, line.Cell(column)).Amount) sum.Add(line.Cell(column));
  }
  return sum;
}

double InDollars(const TClaimAmountSum& sum) { return static_cast<double>(sum.Cents()) / 100.0; }

}  // namespace

bool TClaimLine::IsUndated() const {
  if (IsServiceLine()) return false;
  return std::any_of(Cells.begin(), Cells.end(), [](const QString& cell) { return !cell.trimmed().isEmpty(); });
}

const char* ClaimLineColumnName(int column) {
  static const char* const kNames[kClaimLineColumns] = {"FL42", "FL43", "FL44", "FL45",
                                                        "FL46", "FL47", "FL48", "FL49"};
  return kNames[column];
}

TClaimRecord::TClaimRecord() : FValues(static_cast<size_t>(ClaimBoxCount())) {}

QString TClaimRecord::Box(const QString& name) const {
  const int i = ClaimBoxIndex(name);
  return i < 0 ? QString() : FValues[static_cast<size_t>(i)];
}

bool TClaimRecord::SetBox(const QString& name, const QString& value) {
  const int i = ClaimBoxIndex(name);
  if (i < 0) return false;
  FValues[static_cast<size_t>(i)] = value;
  return true;
}

void TClaimRecord::Clear() { *this = TClaimRecord(); }

void TClaimRecord::ClearAllButBoxesAndLines() {
  std::vector<QString> values = std::move(FValues);
  std::vector<TClaimLine> lines = std::move(FLines);
  *this = TClaimRecord();
  FValues = std::move(values);
  FLines = std::move(lines);
}

QString TClaimRecord::CreationDate() const { return Box(QString::fromLatin1(kBoxCreationDate)); }

void TClaimRecord::SetCreationDate(const QString& value) { SetBox(QString::fromLatin1(kBoxCreationDate), value); }

std::vector<TClaimLine> TClaimRecord::ServiceLines() const {
  std::vector<TClaimLine> lines;
  for (const TClaimLine& line : FLines)
    if (line.IsServiceLine()) lines.push_back(line);
  return lines;
}

void TClaimRecord::AppendLine(const TClaimLine& line) {
  TClaimLine added = line;
  const int32_t last = PageCount();
  added.Page = static_cast<int32_t>(PageLines(last).size()) >= kClaimPageLines ? last + 1 : last;
  FLines.push_back(added);
}

void TClaimRecord::CompactLines() {
  FLines.erase(std::remove_if(FLines.begin(), FLines.end(),
                              [](const TClaimLine& l) { return !l.IsServiceLine() && !l.IsUndated(); }),
               FLines.end());
}

int32_t TClaimRecord::PageCount() const {
  int32_t pages = 1;
  for (const TClaimLine& line : FLines) pages = std::max(pages, line.Page);
  return pages;
}

std::vector<TClaimLine> TClaimRecord::PageLines(int32_t page) const {
  std::vector<TClaimLine> lines;
  for (const TClaimLine& line : FLines)
    if (line.Page == page) lines.push_back(line);
  return lines;
}

double TClaimRecord::TotalCharges() const { return InDollars(SumColumn(FLines, lcFL47)); }

double TClaimRecord::TotalNonCovCharges() const { return InDollars(SumColumn(FLines, lcFL48)); }

double TClaimRecord::TotalCharges(int32_t page) const { return InDollars(SumColumn(FLines, lcFL47, page)); }

double TClaimRecord::TotalNonCovCharges(int32_t page) const {
  return InDollars(SumColumn(FLines, lcFL48, page));
}

QString TClaimRecord::TotalChargesText() const { return SumColumn(FLines, lcFL47).Text(); }

QString TClaimRecord::TotalNonCovChargesText() const { return SumColumn(FLines, lcFL48).Text(); }

int TClaimRecord::ApplyPick(const TPickResult& pick) {
  int set = 0;
  if (!pick.TargetBox.isEmpty() && !pick.Code.isEmpty() && SetBox(pick.TargetBox, pick.Code)) ++set;
  for (auto it = pick.Values.cbegin(); it != pick.Values.cend(); ++it) {
    if (it.key().compare(QLatin1String("PatientID"), Qt::CaseInsensitive) == 0) {
      ID_PATIENT = it.value().toDouble();
    } else if (it.key().compare(QLatin1String("ProviderID"), Qt::CaseInsensitive) == 0) {
      ID_PROVIDER = it.value().toDouble();
    } else if (SetBox(it.key(), it.value().toString())) {
      ++set;
    }
  }
  return set;
}

bool TClaimRecord::operator==(const TClaimRecord& other) const {
  if (IDPART_A != other.IDPART_A || IDPart_B != other.IDPart_B || IDPart_D != other.IDPart_D ||
      IDPart_E != other.IDPart_E || FL08 != other.FL08 || ID_PATIENT != other.ID_PATIENT || ID_PROVIDER != other.ID_PROVIDER)
    return false;
  if (FValues != other.FValues || FLines.size() != other.FLines.size()) return false;
  for (size_t i = 0; i < FLines.size(); ++i)
    if (!FLines[i].SameContent(other.FLines[i])) return false;
  return true;
}
