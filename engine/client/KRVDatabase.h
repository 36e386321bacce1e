// TKRVDatabase: the database component. A program names and opens one
// database through it: it belongs to a session component under its
// DatabaseName (datasets find it there by that name), points to the file by
// DatabaseFileName, carries the connection settings and, while connected,
// owns one engine session (TKRVLocalSession). It opens, closes, creates,
// deletes, repairs and copies database files, settles a wrong password
// through OnPassword or the password dialog, offers the repair of a file
// that was not closed cleanly, runs transactions and lists the tables.
//
// DatabaseName "MEMORY" with no file name reaches the process's in-memory
// database, "TEMP" the temporary one (components the session makes on
// demand for datasets that name them).
//
// Errors: the component's state errors ("Database name missing", "Cannot
// perform this operation on an open database", "... on a closed
// database", "Database is already within a transaction", "Duplicate
// database name '%s'", "Database file '%s' does not exist", "Cannot create
// database") are dataset errors naming the component; the engine's errors
// pass on as EKRVException.
//
// Lock order: the session lock around the engine calls of open, create and
// copy, then the engine's own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/KRVAdvDefs.h"
#include "engine/foundation/KRVBase.h"
#include "platform/dataset/KRVComponent.h"

class TKRVDataSet;
class TKRVLocalSession;
class TKRVSession;

// The address users are asked to write to when a file cannot be converted.
inline constexpr const char* kKRVSupportAddress = "support@korvanta.example";

class TKRVDatabase;
using TKRVDatabaseNotifyEvent = std::function<void(TKRVDatabase& sender)>;
// OnPassword (set Password, answer true to try again) and OnNeedRepair
// (answer true to repair).
using TKRVDatabaseAnswerEvent = std::function<void(TKRVDatabase& sender, bool& answer)>;
using TKRVDatabaseProgressEvent = std::function<void(TKRVDatabase& sender, int percent, bool& continueWork)>;
// The steps of CopyDatabase around the copy.
using TKRVCopyStepEvent = std::function<void()>;
using TKRVCopyProgressEvent = std::function<void(int percent, bool& continueCopy)>;

class TKRVDatabase : public TKRVComponent {
 public:
  // Joins `owner` when it is a session component, else the default session.
  explicit TKRVDatabase(TKRVComponent* owner = nullptr);
  // Closes and leaves its session component.
  ~TKRVDatabase() override;

  // ---- properties
  bool Connected() const { return FHandle != nullptr; }
  // Open or Close when it changes.
  void SetConnected(bool value);
  // Always "6.09 "; a value written is kept and never used.
  static std::string CurrentVersion() { return "6.09 "; }
  void SetCurrentVersion(const std::string& value) { FStoredVersion = value; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // A new file name closes the component first.
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Refused while connected; the name must be unique in the session
  // component (a component it made on demand and nobody uses gives way).
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  // Refused while connected; joins that session component when it exists.
  void SetSessionName(const std::string& value);
  // After connecting: the engine's read-only state.
  bool ReadOnly() const { return FReadOnly; }
  // Why the engine opened the file read-only when it was not asked to (the
  // file may not be written, or another program holds it); empty
  // otherwise.
  const std::string& ReadOnlyReason() const { return FReadOnlyReason; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool KeepConnection() const { return FKeepConnection; }
  // Off while no dataset uses the component closes it.
  void SetKeepConnection(bool value);

  bool Exclusive = false;
  std::string Password;
  // Shares the engine session with another connected component of the same
  // name and session component that also has it.
  bool HandleShared = false;
  // Session slots of a file this component creates; after connecting, the
  // file's number.
  int32_t MaxConnections = 500;
  bool MultiUser = false;
  // No dialogs and no message boxes.
  bool SilentMode = false;
  // Handed to the cursors of the component's tables.
  bool DisableTempFiles = false;
  // Used when this component creates or copies a file; read back from the
  // file on connect.
  uint8_t CipherId = 0;
  int32_t PageSize = 4096;
  int32_t ExtentPageCount = 8;

  // Asked after a wrong password: set Password and answer true to try again.
  TKRVDatabaseAnswerEvent OnPassword;
  // Asked when the file was not closed cleanly: answer true to repair.
  // RepairAfterDamagedJournal says why while it is asked.
  TKRVDatabaseAnswerEvent OnNeedRepair;
  TKRVDatabaseNotifyEvent BeforeRepair, AfterRepair;
  TKRVDatabaseProgressEvent OnRepairProgress;
  // Kept for the program's forms; nothing here calls them.
  TKRVDatabaseNotifyEvent BeforeCompact, AfterCompact, BeforeChangePassword, AfterChangePassword,
      BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TKRVDatabaseProgressEvent OnCompactProgress, OnChangePasswordProgress, OnChangeDatabaseSettingsProgress;

  // ---- the engine side
  // The engine session while connected (own or borrowed), else nullptr.
  TKRVLocalSession* Handle() const { return FHandle; }
  TKRVSession* Session() const { return FSession; }
  bool CreatedOnDemand() const { return FCreatedOnDemand; }
  // While the repair is offered: true when the file was refused for a
  // rollback journal that cannot be played back, so the commit that was
  // cut short may be partly in the file and the repair keeps that part;
  // false when the file was only not closed cleanly.
  bool RepairAfterDamagedJournal() const { return FRepairAfterDamagedJournal; }
  // Datasets that opened the component through their session component.
  int32_t UseCount() const { return FUseCount; }

  // ---- operations
  // Connects: a wrong password is asked for again (OnPassword, else the
  // password dialog unless SilentMode), at most kKRVMaxPasswordPrompts
  // times; a file not closed cleanly offers a repair; an older format is
  // converted. Nothing when connected.
  void Open();
  // Closes the attached datasets, then the engine session. Nothing when
  // closed.
  void Close();
  // Creates the file DatabaseFileName with this component's settings; the
  // component stays closed.
  void CreateDatabase();
  // Deletes the file; false when it could not be deleted.
  bool DeleteDatabase();
  // Copies every table into "<file>.tmp" and puts the copy in place of the
  // file (only a copy made whole and checked replaces it, in one rename).
  // True when the file was replaced; `errorText` tells what the copy could
  // not copy, or why the file was left as it was.
  bool RepairDatabase(std::string& errorText);
  // Copies the database in repair mode into `destFileName` (with the repair
  // events or the wait window).
  bool CopyDatabaseTo(const std::string& destFileName, std::string& errorText);
  // The copy itself: a new file `destFileName` with the given settings
  // receives every table. 20303 when the destination's file system has less
  // room than the file's size. Without `repair` a failure raises (30449 the
  // new file, 20199 a table); with it the failure is a line of `errorText`
  // (the new file's failure ends the copy). False when `progress` stopped it.
  bool CopyDatabase(const std::string& destFileName, std::string& errorText, const TKRVCopyStepEvent& before,
                    const TKRVCopyProgressEvent& progress, const TKRVCopyStepEvent& after, int32_t maxConnections,
                    int32_t extentPageCount, int32_t pageSize, uint8_t cipherId, const std::string& password,
                    bool repair);
  // Opens, extends the file to its reserved size, closes; Exclusive is
  // restored afterwards.
  void ExtendToReservedSize();
  // Cuts the file right after its highest page in use, so free pages at
  // its end go back to the file system. Only on a closed component ("Cannot
  // perform this operation on an open database"): it opens the database,
  // cuts the file and closes it again.
  void TruncateUnusedPages();
  // The table names; connects for the call when closed (and closes again).
  // Swallows every error: a database that cannot be opened has no tables.
  void GetTableNames(TKRVStringList& list);
  // Connects when closed (and stays connected); false without connection.
  bool TableExists(const std::string& tableName);
  // "Database is already within a transaction" when one is open.
  void StartTransaction();
  // 20229 outside a transaction.
  void Commit(bool flushFile = true);
  void Rollback();
  bool InTransaction() const;

  void CloseDataSets();

  // Where CopyDatabase asks for the free room of the destination's file
  // system (KRVFreeBytesFor); tests put their own answer here.
  static std::function<int64_t(const std::string& path)> FreeBytesOf;
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TKRVDataSet* DataSet(int32_t index) const { return FDataSets.at(static_cast<size_t>(index)); }

 private:
  friend class TKRVSession;
  friend class TKRVDataSet;

  void CheckName() const;
  void CheckClosed() const;
  void CheckOpen() const;
  // Finds the session component named SessionName (raising for an unknown
  // one when `forOperation`), moves to it, checks the name's uniqueness
  // there and, for an operation, activates it.
  void Attach(bool forOperation);
  // Opens, runs `operation` of the engine session, closes (also when it
  // raises).
  void RunOpened(void (TKRVLocalSession::*operation)());
  void CheckUniqueName(const std::string& name);
  std::unique_ptr<TKRVLocalSession> NewHandle();
  // Connects a new engine session; handles a file that needs repair.
  void ConnectHandle();
  bool AskPassword(std::string& password);
  void AddDataSet(TKRVDataSet* dataSet);
  void RemoveDataSet(TKRVDataSet* dataSet);

  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FSessionName;
  std::string FStoredVersion;
  bool FReadOnly = false;
  std::string FReadOnlyReason;
  bool FKeepConnection = true;
  TKRVSession* FSession = nullptr;
  TKRVLocalSession* FHandle = nullptr;
  std::unique_ptr<TKRVLocalSession> FOwnHandle;
  bool FBorrowed = false;
  bool FCreatedOnDemand = false;
  bool FInRepair = false;
  bool FOpenForRepair = false;  // the handles' OpenForRepair
  bool FRepairAfterDamagedJournal = false;
  bool FDestroying = false;
  int32_t FUseCount = 0;
  std::vector<TKRVDataSet*> FDataSets;
  // Its datasets' field definitions per table, made once (TKRVDataSet).
  TKRVDataFieldDefsCopies FFieldDefsCopies;
};
