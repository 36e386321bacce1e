// The local session's and local cursor's message texts, in code order. Add
// a row where its code belongs; a test checks that every code appears once.
#include "engine/client/KRVLocalMessages.h"

namespace {

const TKRVMessage kRows[] = {
    {10027, "Table not found, table name = %s"},
    {10028, "Table not found, table name = %s"},
    {10073, "Table not found, table name = %s"},
    {10110, "Invalid field number - FieldNo = %d, FieldCount = %d"},
    {10113, "Nil pointer occured"},
    {10115, "BLOB field already opened. FieldNo = %d, FieldName = %s"},
    {10118, "Invalid field number - FieldNo = %d, FieldCount = %d"},
    {10119, "Nil pointer occured"},
    {10151, "Table not found, table name = %s"},
    {10260, "Nil pointer occured"},
    {10261, "Nil pointer occured"},
    {10501, "Invalid field number - FieldNo = %d, FieldCount = %d"},
    {10502, "Invalid field number - FieldNo = %d, FieldCount = %d"},
    // A filter text that is not one expression, or no SQL engine to parse it.
    {10505, "Invalid filter expression: '%s'"},
    // A file database is named while no disk engine is registered.
    {10516, "No disk database engine is available for '%s'"},
    // Locate or LocateValue while no SQL engine is there to build the search.
    {10517, "No SQL engine is available to search '%s'"},
    {20021, "Cannot delete index '%s'. Index not found"},
    {20022, "Cannot create index '%s'. Index already exists"},
    {20092, "Cannot create database. Database is already open"},
    {20132, "Table '%s' not found"},
    {20133, "Table '%s' not found"},
    {20134, "Table '%s' not found"},
    {20151, "Pointer is nil"},
    {20221, "Pointer is nil"},
    {20222, "Pointer is nil"},
    {20229, "Database is not within a transaction. Cannot perform operation"},
    {20298, "Database password is invalid."},
    {30451, "Table %s already exists"},
    {30452, "Cannot rename table '%s' into itself"},
    {30593, "Table name '%s' is too long: table names have at most %d characters"},
    {30632, "Table name '%s' is reserved for the tables an ALTER builds"},
};

}  // namespace

const TKRVMessageTable gLocalMessages(kRows);
