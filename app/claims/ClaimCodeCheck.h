// The revenue-code check of the service lines: a line whose revenue code
// (FL42) is filled and whose description (FL43) is empty takes the
// description from tblRevCodes; a code the table lacks is added to it. The
// code travels as a statement parameter, never as SQL text, so any typed
// text (quotes included) is looked up and stored as typed.
#pragma once

#include <QString>

#include <optional>

#include <QDate>

class TKRVDatabase;

// VADESC of the first row of tblRevCodes whose VACODE is `code`, or
// nullopt when there is none (an empty description is "", not nullopt).
// Engine errors are raised to the caller.
std::optional<QString> LookUpRevenueCode(TKRVDatabase& db, const QString& code);
// Adds the row (`code`, `description`) to tblRevCodes; commits at once.
void AddRevenueCode(TKRVDatabase& db, const QString& code, const QString& description);

// Whether the check has anything to do for a line: a code and no description.
inline bool RevenueCodeNeedsCheck(const QString& code, const QString& description) {
  return !code.isEmpty() && description.isEmpty();
}

// The date the service-date calendar starts at for a cell's text: today for
// an empty cell; false when the text (its "/" removed) has fewer than six
// characters, a blank, or is no calendar date MMDDYY. Two-digit years up to
// this year's are of this century, later ones of the last.
bool ServiceDateStart(const QString& cellText, QDate& start);
constexpr char kServiceDateFormatMessage[] = "Date Must be in the format of MM/DD/YY.";

// Messages of the check.
constexpr char kNewCodesAddedMessage[] = "New Codes Added to the Database.";
constexpr char kAddCodeQuestion[] = "This Code doesn't exist in the Database, Would you like to add it ?";
