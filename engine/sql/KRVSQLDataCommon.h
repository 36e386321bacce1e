// What the row-changing statements (INSERT, UPDATE, DELETE) share: their
// message texts, writing an engine value into a dataset field, and the
// statement bracket with its table locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVExprNode.h"
#include "engine/storage/KRVStoredRecordOffer.h"

class TKRVLocalCursor;

class TKRVExpression;
class TKRVLexer;
class TKRVQuery;
struct TSQLCommand;
class TKRVField;
class TKRVTable;
class TKRVVariant;
class TKRVPlatformVariant;

extern const TKRVMessageTable gDataMessages;

// Writes `value` into `field` by the field's type. nullptr raises 30359
// "Value is Null"; a NULL value clears the field. A value the column cannot
// hold (text that reads as no value of the column's type, a number outside
// its range, a kind of value it does not take) raises 30051 "Cannot cast
// from '%s' to '%s' (FieldName='%s', Value='%s')" with the value's type, the
// column's, the column and the value's first 40 characters
// (KRVValueExcerpt), whichever layer refused it.
void StoreValueInField(const TKRVVariant* value, TKRVField& field);
// Called in a handler of any error out of writing `value` into `field`:
// raises that 30051 when the error is a refusal of the value (the field's
// EFieldValueError or the engine's 30051), else the error goes on.
[[noreturn]] void KRVRaiseIfValueRefused(const TKRVField& field, const TKRVVariant& value);
[[noreturn]] void KRVRaiseIfValueRefused(const TKRVField& field, const TKRVPlatformVariant& value);
// The SQL type name of `field`'s column: its table's own, else the name of
// the field's kind.
std::string KRVColumnTypeName(const TKRVField& field);
// Whether StoreValueInField hands a text value to a text field as text
// (true, the default) instead of through a platform value made of it. Both
// store the same; the flag is for comparing the two.
extern bool gKRVStoreTextDirect;

// True when the table's session has a transaction open.
bool KRVTableInTransaction(TKRVTable& table);

// Inside a transaction, before a statement changes the rows it chose (some
// at least): the table's transaction lock (kind 3) is tried once with the
// flag false, as a statement outside a transaction tries it. Granted, no
// other session holds an edit lock on the table, and none can take an
// edit, transaction or write lock on it until this transaction ends, so
// the rows' record locks are granted from memory; the lock is the
// transaction's, as the first row's change would have taken it, and goes
// at its commit or rollback. Refused, nothing changes: each row takes its
// record lock in the file. Nothing is done outside a transaction or when
// gKRVRowsUnderTransactionLock is false (the flag is for comparing the two).
// True when the session holds the table's transaction lock afterwards (no
// other process can then write the table until the transaction ends).
bool KRVTakeTransactionLockForRows(TKRVTable& table);
extern bool gKRVRowsUnderTransactionLock;

// How long the row-changing statements wait for their table's locks. The
// values are process-wide so that tests can shorten them; the defaults are
// the statements' own.
struct TKRVStatementLockWaits {
  // UPDATE and DELETE: single tries of the write lock (kind 4), WriteSleepMs
  // apart, 90 s at most.
  static inline int32_t WriteTries = 1125;
  static inline int32_t WriteSleepMs = 80;
  // INSERT: tries handed to the lock manager, which sleeps a random
  // InsertDelayMs / 2 to InsertDelayMs - 1 ms after each refused one.
  static inline int32_t InsertTries = 1125;
  static inline int32_t InsertDelayMs = 80;
  // UPDATE: a statement another session stopped (KRVUpdateRunAgainCures)
  // is run again, up to UpdateAttempts runs in all, UpdateRetrySleepMs
  // apart. A table that stays locked is not run again: its wait was the
  // bounded one above.
  static inline int32_t UpdateAttempts = 15;
  static inline int32_t UpdateRetrySleepMs = 100;
};

// Whether running an UPDATE again may end otherwise than `error` did: true
// only where another session stopped a row (it holds the row's record
// lock, or changed or deleted the row after it was read). A value or a row
// the statement itself refuses (30051, 30610, a division by zero, NOT
// NULL, a key taken), or anything else, would be refused again: the
// statement answers it at once.
bool KRVUpdateRunAgainCures(const std::exception& error);

// How a statement waits for the write lock of its table.
enum class TKRVStatementWait : uint8_t {
  kSteady,  // UPDATE, DELETE: WriteTries single tries, WriteSleepMs apart
  kRandom,  // INSERT: InsertTries tries of the lock manager, random sleeps
};

// Runs `body` so that its row changes are applied together or not at all.
// Inside a transaction `body` runs inside the cursor's statement bracket,
// which there is a save point: when it raises, its changes are taken back
// and the transaction's earlier ones stay (the error passes on). Otherwise the table lock of kind 4 is taken with the bounded
// wait `wait` (`lockedCode` "Table is locked" when its tries are used up),
// kind 3 is tried once, and `body` runs inside the cursor's statement
// bracket: committed when it returns, rolled back when it raises (the error
// passes on). The locks are released in every case.
// Before the rollback `undo` (when given) takes back what `body` did: the
// in-memory database keeps no log for the bracket to roll back. Its own
// errors are swallowed so that the statement's error is the one reported.
void KRVRunInStatement(TKRVTable& table, int32_t lockedCode, TKRVStatementWait wait,
                       const std::function<void()>& body, const std::function<void()>& undo = {});

// The record ids of the open table's rows that `where` accepts (every row
// when it is nullptr), in the table's order, all chosen before any is
// changed. The condition, bound to the table's cursor, is the cursor's
// filter while the rows are chosen: the table's planned search serves its
// index terms from an index range and tests the rest per record, and the
// ids come from the record bitmap it builds, so no chosen row is read just
// to be chosen. The filter is taken off again before the answer, also after
// an error.
std::vector<TKRVRecordID> KRVChooseRows(TKRVTable& table, TKRVExpression* where);

// Makes a row chosen by KRVChooseRows the table's current row.
// GotoBookmark reads the record twice (to check the bookmark, then to show
// it); the statement's own table has no scroll events and its rows were
// chosen under its lock, so here it is read once. A row gone all the same
// raises the dataset's "Record not found".
void KRVGotoChosenRow(TKRVTable& table, const TKRVRecordID& row);

// The caller's word (KRVOldRecordReadByCaller) that `local` reads `row`
// next, taken before that read: while the table's content stamp stays,
// the row as read is the row as stored. Empty without a local cursor or
// where its table keeps no content stamp (multi-user mode).
TKRVOldRecordRead KRVOldRecordReadBefore(const TKRVLocalCursor* local, const TKRVRecordID& row);

// A statement's delete of every row of its table (no condition) in one
// step, where the table's data may empty itself so
// (TKRVDiskTableData::DeleteAllRecords): the table's transaction lock
// tried first as for chosen rows, the dataset's window read again after.
// False, nothing changed, where it may not: the rows are then chosen and
// deleted one by one. `deleted` counts the rows gone.
bool KRVDeleteAllRows(TKRVTable& table, int32_t& deleted);

// Deletes the rows chosen by KRVChooseRows one after another, counting each
// in `deleted` as it goes. Each row is read once into a buffer of the
// cursor's own and deleted through the cursor, as the dataset's Delete
// would (the same locks and checks, the same errors); the dataset around
// the cursor neither reads its window again after each row nor runs its
// scroll machinery (the statement's table has no events), and the table
// looks for the record the cursor stands on after a delete only after the
// last row. Its window is brought back once at the end, as a Delete leaves
// it, also after an error.
void KRVDeleteChosenRows(TKRVTable& table, const std::vector<TKRVRecordID>& rows, int32_t& deleted);

// ---- UPDATE and DELETE run again with new parameter values

// Tokens [Start, End) of a statement.
struct TKRVTokenSpan {
  int32_t Start = -1;
  int32_t End = -1;
  bool Holds(int32_t token) const { return token >= Start && token < End; }
};

// Whether the parse of `statement` depends on its parameter values only
// through the spans given, which are parsed again on each run: no SELECT
// anywhere (a subquery keeps parsed state of its own) and every parameter
// marker inside one of the spans.
bool KRVMarkersOnlyIn(const TSQLCommand& statement, const std::vector<TKRVTokenSpan>& spans);

// Parses the search condition of `span` again from the lexer's tokens
// (which carry the new values), as the statement's parse made it, and
// answers its tree. The errors of the parse pass on; nullptr when the
// condition does not end where it ended before.
TKRVExprNodePtr KRVParseConditionAgain(TKRVQuery* query, TKRVLexer& lexer, const TKRVTokenSpan& span);
