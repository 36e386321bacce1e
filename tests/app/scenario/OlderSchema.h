// What makes a file of schema build 28 (as CreateDefaultDatabase makes it
// at that build) the older database the upgrade is tried on, in the
// scenarios and in the upgrade's benchmark: the code tables FL59 and FL76
// gone, the code-codes table without its counter and with one code of a
// clerk's own, and two list indexes missing.
#pragma once

#include <string>
#include <vector>

constexpr int kOlderDatabaseBuild = 28;

// The statements that make a new file of kOlderDatabaseBuild the older
// database, in the order to run them.
inline const std::vector<std::string>& OlderDatabaseChanges() {
  static const std::vector<std::string> statements = {
      "DROP TABLE FL59",
      "DROP TABLE FL76",
      "DROP TABLE tblCodeCodes",
      "CREATE TABLE tblCodeCodes (ID INTEGER, LEFT_CODE VARCHAR(2), MIDDLE_CODE VARCHAR(10), RIGHT_CODE "
      "VARCHAR(12), DESCRIPTION VARCHAR(20), CHANGEUSER VARCHAR(50), CHANGEDATE DATE)",
      "DROP INDEX tblPatient.PATIENTID",
      "DROP INDEX tblDiagnosis.CODEID",
      "INSERT INTO tblCodeCodes (ID, LEFT_CODE, DESCRIPTION) VALUES (7, 'A1', 'Self pay')",
  };
  return statements;
}
