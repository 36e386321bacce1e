#include "engine/foundation/KRVExcept.h"

#include <cstdio>

namespace {

constexpr std::string_view kSuffix = " - Native error: ";

}  // namespace

EKRVException::EKRVException(int32_t errorCode, std::string_view message) : FNativeErrorCode(errorCode) {
  char code[24];
  std::snprintf(code, sizeof code, "%.5d", static_cast<int>(errorCode));
  FMessage.reserve(message.size() + kSuffix.size() + 6);
  FMessage.append(message).append(kSuffix).append(code);
}

EKRVException EKRVException::CreateFmt(int32_t errorCode, std::string_view format,
                                       std::span<const TKRVFormatArg> args) {
  std::string text;
  if (!KRVTryFormat(format, args, text)) {
    text.assign(format);
    text.append(" Arguments are invalid!");
  }
  char code[24];
  std::snprintf(code, sizeof code, "%5d", static_cast<int>(errorCode));
  text.append(kSuffix).append(code);
  return EKRVException(TFullMessage{}, errorCode, std::move(text));
}

const char* TKRVMessageTable::Text(int32_t code) const {
  for (const TKRVMessage& row : FRows)
    if (row.Code == code) return row.Text;
  return "Unknown engine error";
}

void KRVRaise(const TKRVMessageTable& table, int32_t code) { throw EKRVException(code, table.Text(code)); }

void KRVRaise(const TKRVMessageTable& table, int32_t code, std::initializer_list<TKRVFormatArg> args) {
  throw EKRVException::CreateFmt(code, table.Text(code), args);
}

std::string KRVExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EKRVException& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}
