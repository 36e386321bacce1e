// A claim without widgets: the value of every box by its box name
// (ClaimBoxes.h), the service lines of every page in page order, and the
// ids that tie the claim to its rows in the claim tables. The claim load
// and save, the copy, the totals, the report fill and the batch-file writer
// work on this record; the claim screens bind their boxes to it and apply
// picks to it. It never touches a database or a widget.
//
// Lines: the line store holds one TClaimLine per service line, all lines of
// page 1 first, then those of page 2, and so on; each line carries its page
// (22 lines fit a page; a page may hold fewer). Only lines whose service
// date (FL45) is not empty are service lines: the save writes those and the
// totals add those. A compacted store (CompactLines) holds no empty rows;
// a row with text but no service date, as older files and other programs
// store them, stays in it until the clerk dates or clears it.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct TPickResult;

// The columns of a service line, in the order of the line grid.
enum TClaimLineColumn : int {
  lcFL42 = 0,  // revenue code
  lcFL43,      // description
  lcFL44,      // HCPCS / rate / HIPPS code
  lcFL45,      // service date: a row is a line exactly when this is not empty
  lcFL46,      // service units
  lcFL47,      // total charges (amount text, "." as the point)
  lcFL48,      // non-covered charges (amount text)
  lcFL49,      // unlabelled
};
constexpr int kClaimLineColumns = 8;
// Lines on one claim page.
constexpr int kClaimPageLines = 22;
// The line column names, "FL42" ... "FL49".
const char* ClaimLineColumnName(int column);

struct TClaimLine {
  std::array<QString, kClaimLineColumns> Cells;
  int32_t Page = 1;      // the claim page the line stands on (1..)
  int32_t IDPart_C = 0;  // its row in tbl_PARTC_Main after a load or save; 0 when not stored

  bool IsServiceLine() const { return !Cells[lcFL45].isEmpty(); }
  // A row that is no service line but holds text in some cell (blanks do not count).
  bool IsUndated() const;
  const QString& Cell(int column) const { return Cells.at(static_cast<size_t>(column)); }
  void SetCell(int column, const QString& text) { Cells.at(static_cast<size_t>(column)) = text; }
  // Same cells and page (the row id is not compared).
  bool SameContent(const TClaimLine& other) const { return Cells == other.Cells && Page == other.Page; }
};

class TClaimRecord {
 public:
  TClaimRecord();

  // Ids. IDPART_A is the claim id (-1: a new claim that has no rows yet).
  // The part ids are those of the claim's linking row (0 when none).
  int32_t IDPART_A = -1;
  int32_t IDPart_B = 0;
  int32_t IDPart_D = 0;
  int32_t IDPart_E = 0;
  // UB04_Main.UB04FK_PartC: the row id of the last line the latest save wrote, 0 when none.
  int32_t UB04FK_PartC = 0;
  // The patient and provider of this claim: set by a load (the stored
  // column) and by this claim's own picks; written back by the save.
  // nullopt stores NULL.
  std::optional<double> ID_PATIENT;
  std::optional<double> ID_PROVIDER;
  // tbl_PARTA_Main.FL08: no box shows it; a load keeps it and the save writes it back.
  QString FL08;
  // A digest of what the claim's rows held when this record was last
  // loaded from them or saved into them (every stored value the load
  // reads: part A, the linking row's part ids, parts B, D and E, the
  // lines); nullopt for a record that does not come from the tables. The
  // save of an existing claim compares it with the rows as they stand, so
  // that another workstation's change since is never written over unasked.
  std::optional<uint64_t> StoredStamp;

  bool IsNew() const { return IDPART_A <= 0; }

  // Box values. Box(name) is "" for a box never set; SetBox returns false
  // (and changes nothing) when no box has that name. Names ignore letter case.
  QString Box(const QString& name) const;
  bool SetBox(const QString& name, const QString& value);
  // By index into ClaimBoxes(), for loops over the box table.
  const QString& BoxAt(int index) const { return FValues.at(static_cast<size_t>(index)); }
  void SetBoxAt(int index, const QString& value) { FValues.at(static_cast<size_t>(index)) = value; }
  // The box's value to fill in place (a load reuses the room of the value it replaces).
  QString& BoxRef(int index) { return FValues.at(static_cast<size_t>(index)); }
  // Every box and line emptied, ids reset to a new claim.
  void Clear();
  // As Clear, except that the box values and the lines stay for a load to
  // overwrite in their own room (it must empty every box it does not fill
  // and replace the lines).
  void ClearAllButBoxesAndLines();

  // edtD_CreationDate: the claim's creation date (MMDDYY), repeated in every stored line.
  QString CreationDate() const;
  void SetCreationDate(const QString& value);

  // The line store.
  std::vector<TClaimLine>& Lines() { return FLines; }
  const std::vector<TClaimLine>& Lines() const { return FLines; }
  // The service lines of the store in store order (rows without a service date left out).
  std::vector<TClaimLine> ServiceLines() const;
  // Appends a line on the last page, or on a new page when the last one holds 22.
  void AppendLine(const TClaimLine& line);
  // Removes every row that holds neither a service date nor any text; the
  // rows kept keep their order and pages.
  void CompactLines();
  // The number of pages: the highest page of a line, at least 1.
  int32_t PageCount() const;
  // The lines of `page`, in store order.
  std::vector<TClaimLine> PageLines(int32_t page) const;

  // Totals of the service lines: the sums of FL47 and of FL48 over every
  // line that the save writes. A charge adds exactly when the save takes it
  // (ReadLineCharge, ClaimValueCheck.h).
  double TotalCharges() const;
  double TotalNonCovCharges() const;
  // The same as text with two decimals and "." ("125.50"), summed exactly
  // in cents (TClaimAmountSum).
  QString TotalChargesText() const;
  QString TotalNonCovChargesText() const;
  // The same sums over the service lines of one page (a printout that
  // carries totals on every page).
  double TotalCharges(int32_t page) const;
  double TotalNonCovCharges(int32_t page) const;

  // Applies a pick of a popup list: every value of `pick.Values` whose key
  // names a box is put into that box, a patient or provider pick sets
  // ID_PATIENT or ID_PROVIDER from the picked row's PatientID or ProviderID.
  // Returns the number of boxes set.
  int ApplyPick(const TPickResult& pick);

  // Same boxes, lines (cells and pages) and ids (StoredStamp is not compared).
  bool operator==(const TClaimRecord& other) const;

 private:
  std::vector<QString> FValues;  // one per box of ClaimBoxes()
  std::vector<TClaimLine> FLines;
};
