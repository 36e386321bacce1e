#include "engine/client/KRVRepairPrompt.h"

TKRVRepairPrompt KRVRepairPromptFor(double formatVersion, bool silentMode, bool designTime, bool inRepair,
                                    bool hasNeedRepairHandler) {
  if (silentMode || designTime || inRepair) return TKRVRepairPrompt::OpenAsIs;
  if (formatVersion < kKRVOldFormatBelow) return TKRVRepairPrompt::AnnounceAndRepair;
  return hasNeedRepairHandler ? TKRVRepairPrompt::AskHandler : TKRVRepairPrompt::Confirm;
}
