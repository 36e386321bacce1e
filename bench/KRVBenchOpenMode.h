// The two ways a program-level case opens our file: single-user (the
// engine's defaults) and as the program opens its database
// (SetProgramConnection: multi-user, so every record read takes the
// table's read lock). Each case runs in both, beside one SQLite row:
// "<work>/ours" and "<work>/ours_program", both compared with
// "<work>/sqlite" in the printed ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"

namespace krvbench {

enum class TOpenMode { SingleUser, Program };

// The mode the running case opens our files in (set by RegisterInMode's
// wrapper before each run).
inline TOpenMode& CurrentOpenMode() {
  static TOpenMode mode = TOpenMode::SingleUser;
  return mode;
}

inline TOpenMode OpenModeOf(const TKRVDatabase& db) {
  return db.MultiUser ? TOpenMode::Program : TOpenMode::SingleUser;
}

// Sets the connection settings of `mode` on a closed `db`.
inline void SetOpenMode(TKRVDatabase& db, TOpenMode mode) {
  if (mode == TOpenMode::Program) {
    SetProgramConnection(db);
    return;
  }
  // The component's defaults.
  db.MultiUser = false;
  db.Exclusive = false;
  db.MaxConnections = 500;
  db.DisableTempFiles = false;
}

// Opens `db` in the running case's mode: closed and opened again when it
// is open in the other one. Answers whether it was reopened (the queries
// prepared on it are then stale).
inline bool UseCurrentOpenMode(TKRVDatabase& db) {
  const TOpenMode mode = CurrentOpenMode();
  if (db.Connected() && OpenModeOf(db) == mode) return false;
  const bool wasOpen = db.Connected();
  if (wasOpen) db.Close();
  SetOpenMode(db, mode);
  if (wasOpen) db.Open();
  return wasOpen;
}

// Registers `run(state, args...)` as `name`, run with our files open in
// `mode`. Every row of ours that uses them is registered so: the mode a
// row runs in never depends on the row before it.
template <class Run, class... Args>
benchmark::internal::Benchmark* RegisterInMode(const std::string& name, TOpenMode mode, Run run, Args... args) {
  return benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    CurrentOpenMode() = mode;
    run(state, args...);
  });
}

// Registers `run(state, args...)` as "<work>/ours" and "<work>/ours_program"
// (in that order); answers both for the caller's settings.
template <class Run, class... Args>
std::array<benchmark::internal::Benchmark*, 2> RegisterOurs(const std::string& work, Run run, Args... args) {
  return {RegisterInMode(work + "/ours", TOpenMode::SingleUser, run, args...),
          RegisterInMode(work + "/ours_program", TOpenMode::Program, run, args...)};
}

}  // namespace krvbench
