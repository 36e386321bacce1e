// Context help of the claim screens: one title and text per form locator
// ("01" to "81"), kept in tblctHelp. The program carries its own texts
// (written from the form's public instructions) and puts any that a
// database lacks into its help table; the screens look a text up by its
// help number.
#pragma once

#include <QString>

#include <span>

class TKRVDatabase;

struct TClaimHelpText {
  const char* Number;  // "01" .. "81"
  const char* Title;
  const char* Text;
};

// The built-in texts, one per form locator, in locator order.
std::span<const TClaimHelpText> ClaimHelpTexts();
// The built-in text of `number`, or null.
const TClaimHelpText* FindClaimHelpText(const QString& number);

// Adds to tblctHelp of `db` every built-in text whose number has no row
// yet; returns the number of rows added. Engine errors pass on.
int FillHelpTable(TKRVDatabase& db);

struct TClaimHelp {
  QString Title;
  QString Text;
};
// The help of `number`: the row of tblctHelp (looked up with the number as
// a statement parameter) when `db` is given and holds one, else the
// built-in text; both empty when neither has it.
TClaimHelp LookUpClaimHelp(TKRVDatabase* db, const QString& number);

// Help numbers and status texts of the service-line grid's columns 0..7.
const char* LineColumnHelpNumber(int column);
const char* LineColumnStatusText(int column);
