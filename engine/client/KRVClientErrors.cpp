/*
 * Turns the result code a cursor left behind into an exception. CheckEngineResult lets 0 pass and
 * hands any other code to RaiseEngineError, which throws; the exception's constructor has
 * KRVEngineErrorText pick the text and puts the fixed prefix and the number in front of it.
 */
#include "engine/client/KRVClientErrors.h"

namespace {

// Texts of -1 .. -13 by position (-code - 1); -8 takes the raiser's text.
const char* const kResultTexts[] = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by other process",
    "Error deleting record - record was modified by other process",
    "Error updating record - record was deleted by other process",
    "Error deleting record - record was deleted by other process",
    nullptr,
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

std::string EngineErrorMessage(int32_t code, const std::string& text) {
  return "Korvanta Engine Error # " + std::to_string(code) + " " + text;
}

}  // namespace

std::string KRVEngineErrorText(int32_t code, std::string_view raiserText) {
  if (code == kKRVResultPostError) return std::string(raiserText);
  if (code >= kKRVResultOK || code < kKRVResultTableLocked) return {};
  // A failed insert names its cause when one was raised (a full disk).
  if (code == kKRVResultInsertFailed && !raiserText.empty())
    return std::string(kResultTexts[0]) + ": " + std::string(raiserText);
  // The negated code less one is the row: -12 gives index 11, "Record is locked". The range test
  // above keeps the index within 0 to 12, and -8, whose row is null, has already returned.
  return kResultTexts[-code - 1];
}

EKRVEngineError::EKRVEngineError(int32_t code, std::string_view text)
    : EDatabaseError(EngineErrorMessage(code, KRVEngineErrorText(code, text))),
      FErrorCode(code),
      FErrorText(KRVEngineErrorText(code, text)) {}

void RaiseEngineError(int32_t code, std::string_view text) { throw EKRVEngineError(code, text); }

void CheckEngineResult(int32_t code, std::string_view text) {
  if (code != kKRVResultOK) RaiseEngineError(code, text);
}
