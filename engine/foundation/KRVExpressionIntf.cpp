#include "engine/foundation/KRVExpressionIntf.h"

#include <atomic>

namespace {

// Set at start-up and read by every session, so the two entries are atomic.
std::atomic<std::unique_ptr<TKRVExpression> (*)()> gCreateExpression{nullptr};
std::atomic<bool (*)(const TKRVVariant&, TKRVAdvancedFieldType)> gIsExpressionDefault{nullptr};

}  // namespace

void KRVRegisterExpressionServices(const TKRVExpressionServices& services) {
  gCreateExpression.store(services.CreateExpression);
  gIsExpressionDefault.store(services.IsExpressionDefault);
}

bool TKRVExpression::GetRecordFields(std::vector<int32_t>&) { return false; }

std::unique_ptr<TKRVExpression> KRVCreateExpression() {
  auto create = gCreateExpression.load();
  return create ? create() : nullptr;
}

bool IsExpressionDefault(const TKRVVariant& value, TKRVAdvancedFieldType fieldType) {
  auto test = gIsExpressionDefault.load();
  return test ? test(value, fieldType) : false;
}
