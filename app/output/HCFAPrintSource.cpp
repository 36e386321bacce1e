#include "app/output/HCFAPrintSource.h"

#include <algorithm>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimSession.h"
#include "app/output/PrintEnvironment.h"
#include "app/shell/AppText.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVParams.h"

TClaimPrintScreen& ClaimPrintScreen() {
  static TClaimPrintScreen screen;
  return screen;
}

const TClaimRecord* OpenClaimRecord() {
  if (!ClaimScreenOpen()) return nullptr;
  if (ClaimPrintScreen().Record) return ClaimPrintScreen().Record();
  return &ClaimSession().Claim;
}

// ---- the open claim screen's record

THCFARecordSource::THCFARecordSource(const TClaimRecord& record, int32_t page)
    : FRecord(record),
      FFirst(page > 0 ? page : 1),
      FLast(page > 0 ? page : record.PageCount()),
      FPage(FFirst - 1) {}

bool THCFARecordSource::NextPage(QStringList&) {
  if (FPage >= FLast) return false;
  ++FPage;
  return true;
}

THCFAPage THCFARecordSource::ReadPage(bool) {
  THCFAPage page;
  const bool lastPage = FPage == FRecord.PageCount();
  page.Box = [this, lastPage](const THCFAFieldSpec& field) {
    if (!lastPage && qstrcmp(field.Control, "edt_49A") == 0) return QString();
    return FRecord.Box(QLatin1String(field.Control));
  };
  for (const TClaimLine& line : FRecord.PageLines(FPage)) {
    std::array<QString, 8> cells;
    for (int c = 0; c < 8; ++c) cells[size_t(c)] = line.Cell(c);
    page.Lines.push_back(cells);
  }
  page.CurPage = QString::number(FPage);
  page.TotPage = QString::number(FRecord.PageCount());
  page.CreationDate = FRecord.CreationDate();
  page.PrintTotals = lastPage;
  page.TotalCharges = FRecord.TotalChargesText();
  page.TotalNonCovCharges = FRecord.TotalNonCovChargesText();
  return page;
}

// ---- stored claims

namespace {

QString FieldText(const TKRVField* field) {
  if (field == nullptr || field->IsNull()) return QString();
  return AnsiToQString(field->GetAsString());
}

// A query on the named database with integer parameters.
// The parameter definitions of the claim report's queries: both keys are
// integer inputs, declared before any value is set.
struct TReportParamDef {
  const char* Name;
  TKRVFieldType DataType;
  TKRVParamType ParamType;
};
constexpr TReportParamDef kReportParamDefs[] = {
    {"CLAIMID", ftInteger, TKRVParamType::ptInput},
    {"PAGEID", ftInteger, TKRVParamType::ptInput},
};

class TParamQuery {
 public:
  TParamQuery(const std::string& databaseName, const std::string& sql) {
    FQuery.SetDatabaseName(databaseName);
    FQuery.SetSQL(sql);
    for (const TReportParamDef& def : kReportParamDefs) {
      if (TKRVParam* param = FQuery.Params().FindParam(def.Name)) {
        param->SetDataType(def.DataType);
        param->SetParamType(def.ParamType);
      }
    }
  }
  ~TParamQuery() { FQuery.Close(); }
  TParamQuery& Set(const char* name, int32_t value) {
    FQuery.ParamByName(name).SetAsInteger(value);
    return *this;
  }
  TKRVQuery& Open() {
    FQuery.Open();
    FQuery.First();
    return FQuery;
  }

 private:
  TKRVQuery FQuery;
};

// Every column of the current row into `boxes` (upper-cased names).
void ReadRow(TKRVQuery& q, std::map<QString, QString>& boxes) {
  if (q.Eof()) return;
  for (int i = 0; i < q.FieldCount(); ++i) {
    const TKRVField* f = q.Field(i);
    boxes[QString::fromStdString(f->FieldName()).toUpper()] = FieldText(f);
  }
}

// An integer key of the linking row, or 0 when it is empty.
int32_t KeyOf(TKRVQuery& q, const char* column) {
  const TKRVField* f = q.FindField(column);
  if (f == nullptr || f->IsNull()) return 0;
  return f->GetAsInteger();
}

}  // namespace

THCFADatabaseSource::THCFADatabaseSource(const std::string& databaseName, std::vector<int32_t> claimIds,
                                         std::map<int32_t, QString> names)
    : FDatabaseName(databaseName), FClaimIds(std::move(claimIds)), FNames(std::move(names)) {}

QString THCFADatabaseSource::NameOf(int32_t claimId) const {
  const auto named = FNames.find(claimId);
  if (named != FNames.end() && !named->second.isEmpty()) return named->second;
  const auto patient = FBoxes.find(QStringLiteral("FL08_B"));
  if (patient != FBoxes.end() && !patient->second.trimmed().isEmpty()) return patient->second.trimmed();
  return QStringLiteral("A selected claim");
}

bool THCFADatabaseSource::LoadClaim(int32_t claimId, QString& message) {
  FBoxes.clear();
  FPages.clear();
  {
    TParamQuery a(FDatabaseName, "Select * from tbl_PARTA_Main Where IDPart_A = :CLAIMID");
    TKRVQuery& q = a.Set("CLAIMID", claimId).Open();
    if (q.Eof()) {
      FDeleted << NameOf(claimId);
      return false;
    }
    ReadRow(q, FBoxes);
  }
  int32_t keys[3] = {0, 0, 0};
  {
    TParamQuery link(FDatabaseName,
                     "Select UB04FK_PARTB, UB04FK_PARTD, UB04FK_PARTE from UB04_Main Where UB04FK_PARTA = :CLAIMID");
    TKRVQuery& q = link.Set("CLAIMID", claimId).Open();
    if (q.Eof()) {
      // The claim list shows no claim without it: the claim is being deleted.
      FDeleted << NameOf(claimId);
      return false;
    }
    const char* columns[3] = {"UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"};
    for (int i = 0; i < 3; ++i) {
      keys[i] = KeyOf(q, columns[i]);
      if (keys[i] == 0) {
        message = NameOf(claimId) + QStringLiteral(" was not printed: a part of the claim is missing from the database.");
        return false;
      }
    }
  }
  // A key that names no row leaves that part's boxes empty.
  const char* parts[3] = {"Select * from tbl_PARTB_Main Where IDPart_B = :ID",
                          "Select * from tbl_PARTD_Main Where IDPart_D = :ID",
                          "Select * from tbl_PARTE_Main Where IDPart_E = :ID"};
  for (int i = 0; i < 3; ++i) {
    TParamQuery part(FDatabaseName, parts[i]);
    ReadRow(part.Set("ID", keys[i]).Open(), FBoxes);
  }
  ReadLines(claimId);
  for (const TClaimLine& line : FLines)
    if (FPages.empty() || FPages.back() != line.Page) FPages.push_back(line.Page);
  FMaxPage = FPages.empty() ? 1 : FPages.back();
  if (FPages.empty()) FPages.push_back(1);  // a claim without lines prints its one page
  return true;
}

void THCFADatabaseSource::ReadLines(int32_t claimId) {
  struct TRead {
    TClaimLine Line;
    int32_t LineNo;
    TPrintedAmounts Printed;
  };
  std::vector<TRead> read;
  {
    TParamQuery lines(FDatabaseName, "Select * from tbl_PARTC_Main Where Claim_ID = :CLAIMID");
    TKRVQuery& q = lines.Set("CLAIMID", claimId).Open();
    const TKRVField* cells[kClaimLineColumns];
    for (int c = 0; c < kClaimLineColumns; ++c) cells[c] = q.FindField(ClaimLineColumnName(c));
    const TKRVField* page = q.FindField("Page");
    const TKRVField* lineNo = q.FindField("Line");
    const TKRVField* created = q.FindField("Creation_Date");
    // A stored amount as it is written and as its total adds it: the
    // stored number in its shortest text, rounded to cents once (a number
    // other software stored as 1E15 or 1.005 is no exponent, nor more
    // than cents, on the form).
    auto amount = [](const TKRVField* f) {
      return f == nullptr || f->IsNull() ? QString() : WrittenAmountText(LineAmountText(f->GetAsFloat()));
    };
    for (; !q.Eof(); q.Next()) {
      TRead row;
      for (int c = 0; c < kClaimLineColumns; ++c)
        row.Line.SetCell(c, c == lcFL47 || c == lcFL48 ? amount(cells[c]) : FieldText(cells[c]));
      // A row stored without a page stands on page 1, as the claim screens load it.
      row.Line.Page = page == nullptr || page->IsNull() ? 1 : page->GetAsInteger();
      row.LineNo = lineNo == nullptr || lineNo->IsNull() ? 0 : lineNo->GetAsInteger();
      row.Printed = {FieldText(created)};
      read.push_back(std::move(row));
    }
  }
  std::stable_sort(read.begin(), read.end(), [](const TRead& a, const TRead& b) {
    return a.Line.Page != b.Line.Page ? a.Line.Page < b.Line.Page : a.LineNo < b.LineNo;
  });
  FLines.clear();
  FPrinted.clear();
  for (TRead& row : read) {
    FLines.push_back(std::move(row.Line));
    FPrinted.push_back(std::move(row.Printed));
  }
  // The pages the claim screens show the rows on (the rows keep their
  // order, so FPrinted stays beside them).
  FitStoredPages(FLines);
}

bool THCFADatabaseSource::NextPage(QStringList& problems) {
  if (FClaimId != 0 && FPageIndex + 1 < FPages.size()) {
    FPage = FPages[++FPageIndex];
    return true;
  }
  while (FNextClaim < FClaimIds.size()) {
    const int32_t id = FClaimIds[FNextClaim++];
    QString message;
    if (!LoadClaim(id, message)) {
      if (!message.isEmpty()) problems << message;
      FClaimId = 0;
      continue;
    }
    FClaimId = id;
    FPageIndex = 0;
    FPage = FPages[0];
    return true;
  }
  return false;
}

THCFAPage THCFADatabaseSource::ReadPage(bool totalsPerClaim) {
  SetPrintPage(FClaimId, FPage, FMaxPage);
  THCFAPage page;
  page.FromDatabase = true;
  page.ClaimName = NameOf(FClaimId);
  page.Box = [this](const THCFAFieldSpec& field) {
    auto it = FBoxes.find(QString::fromLatin1(field.Column).toUpper());
    return it == FBoxes.end() ? QString() : it->second;
  };
  // The page's rows as read with the claim, 22 at most (FitStoredPages).
  // The sums exact in cents, of the amounts as the lines print them.
  TClaimAmountSum charges, nonCovered;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (totalsPerClaim || FLines[i].Page == FPage) {
      charges.Add(FLines[i].Cell(lcFL47));
      nonCovered.Add(FLines[i].Cell(lcFL48));
    }
    if (FLines[i].Page != FPage) continue;
    if (page.Lines.empty()) page.CreationDate = FPrinted[i].CreationDate;
    page.Lines.push_back(FLines[i].Cells);
  }
  page.CurPage = QString::number(FPage);
  page.TotPage = QString::number(FMaxPage);
  page.PrintTotals = !totalsPerClaim || FPage == FMaxPage;
  if (page.PrintTotals) {
    // The sums of what the pages print: this page's rows, or every row of the claim.
    page.TotalCharges = charges.Text();
    page.TotalNonCovCharges = nonCovered.Text();
  }
  return page;
}
