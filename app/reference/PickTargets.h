// Which claim-screen boxes a pick fills: the mapping from a TPickResult to
// (box name, text) pairs that the claim screens apply in their ApplyPick.
// The lists build the TPickResult (ListClass, TargetBox, Line, PayerSource,
// Code, Values = the picked row by column name); this function is the one
// place that turns it into box texts, so the screens need not repeat it.
//
//  TfrmPatient, TargetBox "edt_08A" (Code = the patient's key, also in
//     gPatientID): edt_08A FL08_A, edt_08B FL08_B, edt_09A..E FL09_A..E,
//     edtD_10 ExpandShortDate(FL10 without "/"), edt_11 FL11, edt_38A FL08_B,
//     edt_38B FL09_A, edt_38C1 FL09_B + ", " + FL09_C + " " + FL09_D,
//     edt_38C2 and edt_38C3 empty, edt_58A IFL08_B, edt_59A the first two
//     characters of RELATION_INSURED, edt_50A PAYER_NAME, edt_51A
//     HEALTH_PLAN_ID, edt_53A "Y"/"N" (ASSIGNMENT), edt_60A IFL08_A, edt_61A
//     GROUP_NAME, edt_62A GROUP_ID, edt_63A TREATMENT_AUTH_CODE, edt_65A
//     EMPLOYER_NAME. The tabbed editor applies the five edt_38 rows only
//     when PayerSource is set; the form-entry screen always.
//  TfrmInsurance, PayerSource set, TargetBox "edt_38A":
//     edt_38A FL38_A, edt_38B FL38_B, edt_38C1 FL38_B2, edt_38C2 FL38_C,
//     edt_38C3 FL38_D + " " + FL38_E
//  TfrmInsurance, no PayerSource: TargetBox = the box that opened the list,
//     Code = FL38_A; that box gets the code
//  TfrmInsurance, TargetBox "edt_iPayerName" (the docked patient list):
//     edt_iPayerName FL38_A (the patient's PAYER_NAME column)
//  TfrmProvider, TargetBox "edt_01A" (opened from FL01):
//     edt_01A..edt_01D FL01_1..FL01_4, edt_56 PROVIDERNPI, edt_05 PROVIDEREIN
//  TfrmProvider, TargetBox "edt_38A" (PayerSource set):
//     edt_38A, edt_38B, edt_38C1, edt_38C2 FL01_1..FL01_4
//  TfrmProvider, TargetBox "edt_02A": edt_02A..edt_02D FL01_1..FL01_4
//  TfrmProvider2, Line 1..4, TargetBox "edt_761"/"edt_771"/"edt_781"/"edt_791":
//     edt_7L1 PROVIDERNPI, edt_7L2 PROVIDERQUALIFIER, edt_7L3 PROVIDEREIN,
//     edt_7L4 FL01_1, edt_7L5 FL01_1B (L = 6..9)
//  TfrmCodes, TargetBox "sgRevCode": sgRevCode.0 VACODE, sgRevCode.1 VADESC
//     (columns of the service grid's current row)
//  TfrmProcedures, TargetBox "sgRevCode": sgRevCode.2 CODEREF + " / " + CODEFEE
//  TfrmDiagnosis: TargetBox = the box that opened the list, Code = CODEREF
//  TfrmECI, TfrmDiagProc: TargetBox = the box that opened the list,
//     Code = CODE_ID
//  TfrmPPS, TargetBox "edt_71": edt_71 CODE_ID
//  TfrmCodeCodes, Line 1..4, TargetBox "edt_81A1".."edt_81D1":
//     edt_81X1 LEFT_CODE, edt_81X2 MIDDLE_CODE, edt_81X3 RIGHT_CODE (X = A..D)
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "app/shell/PickReceiver.h"

QList<QPair<QString, QString>> PickBoxTexts(const TPickResult& pick);
