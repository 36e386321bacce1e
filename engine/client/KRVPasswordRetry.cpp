#include "engine/client/KRVPasswordRetry.h"

#include <exception>

#include "engine/foundation/KRVExcept.h"

void KRVConnectWithPasswordRetries(std::string& password,
                                   const std::function<void(const std::string& password)>& connect,
                                   const std::function<bool(std::string& password)>& askPassword) {
  std::exception_ptr refusal;
  try {
    connect(password);
    return;
  } catch (const EKRVException& e) {
    if (e.NativeErrorCode() != kKRVIncorrectPasswordCode) throw;
    refusal = std::current_exception();
  }
  std::string refused = password;
  for (int prompts = 0; prompts < kKRVMaxPasswordPrompts; ++prompts) {
    if (!askPassword(password)) break;
    if (password == refused) continue;  // the same refusal again: ask, do not connect
    try {
      connect(password);
      return;
    } catch (const EKRVException& e) {
      if (e.NativeErrorCode() != kKRVIncorrectPasswordCode) throw;
      refusal = std::current_exception();
      refused = password;
    }
  }
  std::rethrow_exception(refusal);
}
