// What a clerk is told when a record operation meets another user's work
// on the same database file: the record is being edited elsewhere (locked),
// was changed or deleted since this screen read it, or its table is locked
// for a moment. The engine reports these with its result codes (-4 to -7,
// -12, -13); the clerk sees what happened and what to do instead, never
// the engine's own text.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>

// The engine's result code when `error` is such a conflict, else 0.
int32_t RecordConflictCode(const std::exception& error);
// The clerk's text for a conflict code (empty for any other code). A
// changed or deleted record's text says the screen now shows the stored
// values: the caller reads them anew before it shows the text.
QString RecordConflictText(int32_t code);
