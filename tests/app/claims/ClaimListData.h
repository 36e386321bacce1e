// Stored claims in bulk for the claim list's tests and benchmark: claim i
// gets parts A, B, D and E with key i, its linking row and, unless i is a
// multiple of five, two service lines (lines 1 and 2, page 1). Names run
// "PATIENT 00001", ...; every seventh claim is a SMITH in some spelling.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"

inline std::string ListPatientName(int i) {
  if (i % 7 == 0) {
    static const char* smiths[] = {"SMITH, ANN", "Smith, Bo", "Smithers, Cy"};
    return smiths[(i / 7) % 3];
  }
  char name[32];
  std::snprintf(name, sizeof name, "PATIENT %05d", i);
  return name;
}

inline void FillListClaims(TKRVDatabase& db, int first, int count) {
  auto prepared = [&](const char* sql) {
    auto q = std::make_unique<TKRVQuery>();
    q->SetDatabaseName(db.DatabaseName());
    q->SetSQL(sql);
    q->Prepare();
    return q;
  };
  auto a = prepared(
      "INSERT INTO tbl_PARTA_Main (IDPART_A, FL01_1, FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D) "
      "VALUES (:ID, 'GENERAL HOSPITAL', :INS, :NAME, '1 ELM ST', 'SPRINGFIELD', 'IL', '62701')");
  auto b = prepared("INSERT INTO tbl_PARTB_Main (IDPART_B) VALUES (:ID)");
  auto d = prepared("INSERT INTO tbl_PARTD_Main (IDPART_D, FL50_A, FL54_A, FL55_A) VALUES (:ID, 'BIG PAYER', '0', '10')");
  auto e = prepared("INSERT INTO tbl_PARTE_Main (IDPART_E) VALUES (:ID)");
  auto link = prepared(
      "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PARTD, UB04FK_PARTE) VALUES (:A, :B, :D, :E)");
  auto line = prepared(
      "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL45, FL47, Creation_Date) "
      "VALUES (:ID, :LINE, 1, '0450', '01/02/2026', 12.5, '01/03/2026')");
  db.StartTransaction();
  for (int i = first; i < first + count; ++i) {
    a->ParamByName("ID").SetAsInteger(i);
    a->ParamByName("INS").SetAsString("INS" + std::to_string(i));
    a->ParamByName("NAME").SetAsString(ListPatientName(i));
    a->ExecSQL();
    for (TKRVQuery* q : {b.get(), d.get(), e.get()}) {
      q->ParamByName("ID").SetAsInteger(i);
      q->ExecSQL();
    }
    for (const char* key : {"A", "B", "D", "E"}) link->ParamByName(key).SetAsInteger(i);
    link->ExecSQL();
    if (i % 5 != 0) {
      for (int n = 1; n <= 2; ++n) {
        line->ParamByName("ID").SetAsInteger(i);
        line->ParamByName("LINE").SetAsInteger(n);
        line->ExecSQL();
      }
    }
  }
  db.Commit();
}
