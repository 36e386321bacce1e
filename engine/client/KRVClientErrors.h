// The dataset-level error of the client components: a cursor's record
// operation that failed leaves a result code (0 done, -1 to -13) and an
// error text in the cursor instead of raising; the dataset turns a non-zero
// code into EKRVEngineError right after the cursor call. The program's
// dataset error events tell the codes apart by ErrorCode().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/KRVDBError.h"

// Cursor result codes.
enum : int32_t {
  kKRVResultOK = 0,
  kKRVResultAddError = -1,
  kKRVResultUpdateError = -2,
  kKRVResultDeleteError = -3,
  kKRVResultUpdateModified = -4,
  kKRVResultDeleteModified = -5,
  kKRVResultUpdateDeleted = -6,
  kKRVResultDeleteDeleted = -7,
  kKRVResultPostError = -8,  // the text is the message of the error that stopped the post
  kKRVResultTempUpdate = -9,
  kKRVResultTempDelete = -10,
  kKRVResultTempCancel = -11,
  kKRVResultRecordLocked = -12,
  kKRVResultTableLocked = -13,
};

// The text of a result code; for -8 it is `raiserText`; for a code without
// a text, empty.
std::string KRVEngineErrorText(int32_t code, std::string_view raiserText);

// Belongs to the dataset error family, so the datasets' error events see it.
// Message: "Korvanta Engine Error # " + the code in decimal + " " + ErrorText.
class EKRVEngineError : public EDatabaseError {
 public:
  EKRVEngineError(int32_t code, std::string_view text);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }

 private:
  int32_t FErrorCode;
  std::string FErrorText;
};

[[noreturn]] void RaiseEngineError(int32_t code, std::string_view text);
// Raises EKRVEngineError when `code` is not 0.
void CheckEngineResult(int32_t code, std::string_view text);
