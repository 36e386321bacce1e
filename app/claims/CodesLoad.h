// The UB-04 code sets the claim screens offer in their drop lists and
// pickers: eleven lists of item texts and the revenue-code table. They are
// built from texts compiled into the program (no database, no file) by
// LoadCodeLists when the main window is created, and emptied again by
// FreeCodeLists when it is destroyed. Only the user-interface thread
// touches them.
//
// Every list item is one text: the code, " - " and the description
// ("1 - HOSPITAL"); the code is the text before the first " - ". The lists
// keep their build order (not sorted) and may hold a code twice
// (gPointsOfOrigin has two meanings each for 5 and 6). A code whose
// standard description is not known to this program has the item text
// code + " - " with an empty description.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One row of the revenue-code table: a four-digit code and its description
// (upper case, at most 150 characters; empty where not known).
struct TRevenueCode {
  QString VACODE;
  QString VADESC;
};

// FL04 digits 2, 3 and 4 (type of facility, bill classification, frequency).
extern QStringList gFacilityTypes;
extern QStringList gBillClassifications;
extern QStringList gBillFrequencies;
// FL13 and FL16 admission and discharge hour.
extern QStringList gHourCodes;
// FL14 priority (type) of admission.
extern QStringList gAdmissionTypes;
// FL15 point of origin.
extern QStringList gPointsOfOrigin;
// FL17 patient discharge status.
extern QStringList gPatientStatuses;
// FL18 to FL28 condition codes.
extern QStringList gConditionCodes;
// FL31 to FL34 occurrence codes.
extern QStringList gOccurrenceCodes;
// FL35 and FL36 occurrence span codes.
extern QStringList gOccurrenceSpanCodes;
// FL39 to FL41 value codes.
extern QStringList gValueCodes;
// The revenue codes of FL42, one row per code, in ascending code order.
extern std::vector<TRevenueCode> gRevenueCodeTable;

// Builds all twelve objects anew from the built-in texts (a second call
// replaces what the first built; nothing is added twice).
void LoadCodeLists();
// Empties the eleven lists (in the order above) and the revenue table and
// gives back their memory. The objects themselves stay valid, empty.
void FreeCodeLists();
// Appends one row to gRevenueCodeTable.
void AddRevenueCode(const QString& code, const QString& description);

// The built-in revenue codes (the rows LoadCodeLists puts into
// gRevenueCodeTable), whether or not the lists are loaded.
const std::vector<TRevenueCode>& BuiltInRevenueCodes();
// The built-in items of gOccurrenceCodes and gOccurrenceSpanCodes, whether
// or not the lists are loaded.
QStringList BuiltInOccurrenceCodes();
QStringList BuiltInOccurrenceSpanCodes();

// code + " - " + description.
QString CodeItemText(const QString& code, const QString& description);
// The code of an item text: the text before the first " - ", or the whole
// text when it holds none ("01 - EMERGENCY" -> "01", "Y" -> "Y").
QString CodeOfItem(const QString& itemText);
// The description of an item text: the text after the first " - ", or
// empty when it holds none.
QString DescriptionOfItem(const QString& itemText);
// The first item of `list` whose code equals `code` (compared exactly),
// or an empty text when none has it.
QString FindCodeItem(const QStringList& list, const QString& code);

// The list a claim-screen drop list shows for the form-locator key
// ("FL" + the box's tag), compared as text the way the drop lists pick:
// "FL13" and "FL16" the hour codes, "FL14" the admission types, "FL15" the
// points of origin, "FL17" the patient statuses, "FL18" to "FL28" (text
// order) the condition codes, "FL31" to "FL34" the occurrence codes,
// "FL35" to "FL36" the span codes, "FL39" to "FL41" the value codes.
// Null for any other key (the drop list then has fixed items or reads a
// code table of the database).
const QStringList* CodeListForKey(const QString& key);
