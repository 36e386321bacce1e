// The boxes of a claim: one row per box of the claim screens, in the order
// of the form (form locator, then focus order). The box name is the key by
// which the claim record, both claim screens, the report fill and the pick
// lists address a value; the table and column say where the claim load and
// save keep it. Screens build their boxes from this table; the record keeps
// one value per row.
//
// Names follow the form: "edt_" + two-digit form locator + an optional part
// letter or digit, "edtD_" for date boxes and value-code amounts, "iedt_"
// for present-on-admission indicators. Lookups by name ignore letter case
// (a column such as FL30_A is reached as "edt_30a" and "EDT_30A").
#pragma once

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

// The control a box is.
enum TClaimBoxKind : uint8_t {
  bkEdit,      // one-line edit: names, numbers, codes, free text
  bkDate,      // masked edit; its text is the digits typed, without the mask's separators
  bkMemo,      // memo without line breaks: amounts and a few unlabelled fields
  bkDropList,  // code chosen from a list; holds the text it shows
};

// How the box treats letter case.
enum TClaimBoxCase : uint8_t { ccNormal, ccUpper };

// Where a box stands on the form-entry screen, in pixels of the form picture.
struct TClaimBoxPlace {
  int16_t Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TClaimBox {
  const char* Name;     // "edt_01A"
  const char* Locator;  // two-digit form locator, "01"
  const char* Table;    // claim table that stores it; "" for a computed box (the totals)
  const char* Column;   // its column there; "" for a computed box
  TClaimBoxKind Kind;
  bool Amount;          // a money amount: right-aligned, key-filtered, "." as the decimal point
  int16_t MaxLength;    // most characters the box accepts (with a mask: the masked text); 0 = no limit
  const char* Mask;     // input mask of a date box ("!99/99/99;0;_"), else ""
  const char* Items;    // items given at design time, separated by blanks ("M F U"), else ""
  TClaimBoxCase Case;
  bool Shaded;          // rests in the shade colour of the form's shaded rows
  bool Disabled;        // never takes the focus (the totals)
  TClaimBoxPlace Place; // position on the form-entry screen
  int16_t TabOrder;     // focus order on the form-entry screen
  const char* Hint;     // status text and tooltip; "" when none

  QString NameText() const { return QString::fromLatin1(Name); }
  // The number of characters a date box's stored text holds (6 or 8), 0 for other boxes.
  int DateDigits() const;
};

// Every box, in form order. The table is static and lives for the program.
std::span<const TClaimBox> ClaimBoxes();
int ClaimBoxCount();
// The index of the box `name` in ClaimBoxes() (letter case ignored), or -1.
int ClaimBoxIndex(const QString& name);
// The box `name`, or null when no box has that name.
const TClaimBox* FindClaimBox(const QString& name);
// The box stored in `column` of `table` (letter case ignored), or null.
const TClaimBox* FindClaimBoxByColumn(const QString& table, const QString& column);
// The indexes of the boxes that `table` stores, in table order.
const std::vector<int>& ClaimBoxesOfTable(const QString& table);

// The claim tables.
constexpr char kTablePartA[] = "tbl_PARTA_Main";
constexpr char kTablePartB[] = "tbl_PARTB_Main";
constexpr char kTablePartC[] = "tbl_PARTC_Main";
constexpr char kTablePartD[] = "tbl_PARTD_Main";
constexpr char kTablePartE[] = "tbl_PARTE_Main";
constexpr char kTableClaimLink[] = "UB04_Main";

// Box names the claim logic itself refers to.
constexpr char kBoxProviderName[] = "edt_01A";
constexpr char kBoxPatientName[] = "edt_08B";
constexpr char kBoxCreationDate[] = "edtD_CreationDate";
constexpr char kBoxTotalsRevenueCode[] = "edt_49A";
constexpr char kBoxTotalCharges[] = "edt_TotalCharges";
constexpr char kBoxTotalNonCovCharges[] = "edt_TotalNonCovCharges";
