// A claim given as JSON, one object per claim table:
// {"ClaimID", "tbl_PARTA_Main": {row}, "tbl_PARTB_Main": {row},
//  "tbl_PARTC_Main": [line rows], "tbl_PARTD_Main": {row},
//  "tbl_PARTE_Main": {row}, "UB04_Main": {link row}}
// Keys are column names, letter case ignored; a missing, null or "" value is
// the empty text; FL47 and FL48 are numbers (null: no amount). The ids are
// given, so the record is meant to be written with TClaimSaveMode::AsStored.
// Test claims and claims handed over from elsewhere come in this shape.
#pragma once

#include <QJsonObject>
#include <QString>

#include "app/claims/ClaimRecord.h"

// Fills `record` from `claim`. Returns false and sets `error` (record
// cleared) when a table object is missing or a key names no column of its
// table.
bool ClaimRecordFromJson(const QJsonObject& claim, TClaimRecord& record, QString* error = nullptr);
// Reads the file `path` and fills `record` as above; false with `error`
// when the file cannot be read or is not a JSON object.
bool LoadClaimJsonFile(const QString& path, TClaimRecord& record, QString* error = nullptr);
