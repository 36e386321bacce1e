#include "app/shell/RecordConflict.h"

#include "engine/client/KRVClientErrors.h"

int32_t RecordConflictCode(const std::exception& error) {
  const auto* engine = dynamic_cast<const EKRVEngineError*>(&error);
  if (!engine) return 0;
  switch (engine->ErrorCode()) {
    case kKRVResultUpdateModified:
    case kKRVResultDeleteModified:
    case kKRVResultUpdateDeleted:
    case kKRVResultDeleteDeleted:
    case kKRVResultRecordLocked:
    case kKRVResultTableLocked:
      return engine->ErrorCode();
    default:
      return 0;
  }
}

QString RecordConflictText(int32_t code) {
  switch (code) {
    case kKRVResultRecordLocked:
      return QStringLiteral(
          "Another user is editing this record, so it cannot be changed or deleted here now.\n"
          "Try again when the other user has saved or closed it.");
    case kKRVResultTableLocked:
      return QStringLiteral(
          "Another user is working on this list right now, so the record cannot be changed or deleted here.\n"
          "Try again in a moment.");
    case kKRVResultUpdateModified:
      return QStringLiteral(
          "This record was changed by another user after this screen showed it, so your change was not saved.\n"
          "The screen now shows the new values: make your change again if it is still needed.");
    case kKRVResultDeleteModified:
      return QStringLiteral(
          "This record was changed by another user after this screen showed it, so it was not deleted.\n"
          "The screen now shows the new values: delete it again if that is still wanted.");
    case kKRVResultUpdateDeleted:
    case kKRVResultDeleteDeleted:
      return QStringLiteral(
          "This record was deleted by another user.\n"
          "The screen now shows the records as they are stored.");
    default:
      return QString();
  }
}
