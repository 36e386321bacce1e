// The program's own code tables, filled from the built-in UB-04 code sets
// when a database is made (and when the schema upgrade adds a code table):
//
//   FL31 to FL34  the occurrence codes: VACODE the code, VADESC its description
//   FL35, FL36    the occurrence span codes, the same way
//   FL59          the patient's relationships to the insured
//   FL76          the qualifiers of the other providers' secondary id
//   tblRevCodes   the revenue codes: VACODE, VADESC
//
// FL59 and FL76 feed drop lists that show VADESC and keep the text before
// its " - " when they close, so their VADESC holds the whole item text
// ("18 - SELF") and VACODE the code.
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

class TKRVDatabase;

// The code tables FillCodeTables knows, in the order it fills them.
const std::vector<std::string>& CodeTableNames();

// (code, VADESC) rows of one code table, in the order they are added;
// empty for a name not among CodeTableNames (compared without regard to case).
std::vector<std::pair<QString, QString>> CodeTableRows(const std::string& table);

// Adds the rows of each named code table to the connected database `db`,
// in one transaction, every value a parameter. Names not among
// CodeTableNames are skipped. On an error the transaction is rolled back,
// nothing stays added, and the engine's error passes on. Raises the
// engine's error too when `db` is already within a transaction.
void FillCodeTables(TKRVDatabase& db, const std::vector<std::string>& tables);
