// LASTAUTOINC(table, field) of the SQL engine reads the last auto-increment
// value of a table column through a table component: the table is opened
// read-only by session name, database name (or in the memory database) and
// table name, and asked for the last value its engine session was given.
// The SQL module registers this source with the expression nodes when it
// starts and removes it when it stops.
#pragma once

void KRVRegisterTableAutoincSource();
void KRVUnregisterTableAutoincSource();
