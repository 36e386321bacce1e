// The engine's one exception class and the per-subsystem message tables.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/KRVFormat.h"

// Every engine error. Carries the fixed native code of its raise site; the
// message ends in " - Native error: " and that code.
class EKRVException : public std::exception {
 public:
  // Create: message + " - Native error: " + the code zero-padded to five digits.
  EKRVException(int32_t errorCode, std::string_view message);

  // CreateFmt: `format` filled with `args`; when they do not fit, the format
  // itself + " Arguments are invalid!". Then " - Native error: " + the code
  // right-aligned in five columns (blank-padded).
  static EKRVException CreateFmt(int32_t errorCode, std::string_view format, std::span<const TKRVFormatArg> args);
  static EKRVException CreateFmt(int32_t errorCode, std::string_view format,
                                 std::initializer_list<TKRVFormatArg> args) {
    return CreateFmt(errorCode, format, std::span<const TKRVFormatArg>(args.begin(), args.size()));
  }

  int32_t NativeErrorCode() const { return FNativeErrorCode; }
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  struct TFullMessage {};
  EKRVException(TFullMessage, int32_t errorCode, std::string message)
      : FNativeErrorCode(errorCode), FMessage(std::move(message)) {}

  int32_t FNativeErrorCode;
  std::string FMessage;
};

// One row of a subsystem's message table.
struct TKRVMessage {
  int32_t Code;
  const char* Text;
};

// The message texts of one subsystem, looked up by native code, so a raise
// site names only its code and arguments and each text is written once.
class TKRVMessageTable {
 public:
  template <size_t N>
  constexpr TKRVMessageTable(const TKRVMessage (&rows)[N]) : FRows(rows, N) {}

  // The text for `code`; a code missing from the table yields
  // "Unknown engine error" (a table test guards against that).
  const char* Text(int32_t code) const;
  std::span<const TKRVMessage> Rows() const { return FRows; }

 private:
  std::span<const TKRVMessage> FRows;
};

// Raise `code` with its table text: without arguments as Create, with
// arguments as CreateFmt.
[[noreturn]] void KRVRaise(const TKRVMessageTable& table, int32_t code);
[[noreturn]] void KRVRaise(const TKRVMessageTable& table, int32_t code, std::initializer_list<TKRVFormatArg> args);

// The message of a caught failure: an engine error's message, another
// exception's what(), or "Unknown error".
std::string KRVExceptionText(const std::exception_ptr& error);

// The foundation's message table (errors of memory, types, values, streams,
// compression, metadata, cursor and session).
extern const TKRVMessageTable gFoundationMessages;
