// An older database for the scenarios of its upgrade, and the start that
// opens it: a file of schema build 28 holding claims and a clerk's
// settings, named to the program through "DBPath.cfg".
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "OlderSchema.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/TextCipher.h"
#include "engine/client/KRVDatabase.h"

// Writes "DBPath.cfg" of the data folder of `env` naming `file`.
inline void PointAt(TScratchEnvironment& env, const QString& file) {
  const QString data = env.Path("data") + "/Dalquintor/UB04/";
  QDir().mkpath(data);
  QFile cfg(data + "DBPath.cfg");
  ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
  cfg.write(QByteArray::fromStdString(EncodeText(file.toStdString())) + "\r\n");
}

// The older database: build 28 without the code tables FL59 and FL76, its
// code-codes table without its counter and two list indexes missing, with
// three claims of three lines each and settings of a clerk's own.
inline void MakeOlderDatabase(const std::string& file) {
  CreateDefaultDatabase(file, DatabasePassword(), kOlderDatabaseBuild);
  TKRVDatabase db;
  db.SetDatabaseName("PREP");
  db.SetDatabaseFileName(file);
  db.Password = DatabasePassword();
  db.SilentMode = true;
  db.Open();
  for (const std::string& statement : OlderDatabaseChanges()) krvtest::Exec("PREP", statement);
  krvtest::Exec("PREP",
                "UPDATE tblSettings SET FirstRun = :f, PrintMode = :p, FL52TYPE = :t, DEFAULTP_Name = :n, "
                "DEFAULTP_NPI = :npi",
                {1, 2, 0, "General Hospital", "1234567893"});
  krvtest::Exec("PREP", "INSERT INTO tblPatient (FL08_A, FL08_B, FL11) VALUES (:id, :name, :sex)",
                {"PAT-1", "Doe, Jane", "F"});
  for (int claim = 1; claim <= 3; ++claim) {
    const std::string n = std::to_string(claim);
    krvtest::Exec("PREP", "INSERT INTO tbl_PARTA_Main (FL01_1, FL03_A, FL08_B, ID_PATIENT) VALUES (:p, :c, :n, 1)",
                  {"General Hospital", "PCN-" + n, "Doe, Jane"});
    const std::string a = krvtest::FirstValue("PREP", "SELECT MAX(IDPART_A) FROM tbl_PARTA_Main");
    krvtest::Exec("PREP", "INSERT INTO tbl_PARTB_Main (FL38_A, FL39_A) VALUES (:i, :v)", {"Blue Shield " + n, "01"});
    krvtest::Exec("PREP", "INSERT INTO tbl_PARTD_Main (FL50_A, FL56) VALUES (:p, :npi)", {"MEDICARE", "1234567893"});
    krvtest::Exec("PREP", "INSERT INTO tbl_PARTE_Main (FL66, FL67, FL72_A) VALUES (:q, :d, :e)",
                  {"0", "R51." + n, "W19"});
    krvtest::Exec("PREP",
                  "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE) "
                  "VALUES (:a, :b, :c, :d, :e)",
                  {a, krvtest::FirstValue("PREP", "SELECT MAX(IDPart_B) FROM tbl_PARTB_Main"), a,
                   krvtest::FirstValue("PREP", "SELECT MAX(IDPart_D) FROM tbl_PARTD_Main"),
                   krvtest::FirstValue("PREP", "SELECT MAX(IDPart_E) FROM tbl_PARTE_Main")});
    for (int line = 1; line <= 3; ++line)
      krvtest::Exec("PREP",
                    "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43, FL46, FL47) "
                    "VALUES (:c, :l, 1, :r, :d, :u, :a)",
                    {a, line, "0" + std::to_string(300 + line), "LAB LINE " + std::to_string(line), "1",
                     std::to_string(claim * 100 + line) + ".25"});
  }
  db.Close();
}

