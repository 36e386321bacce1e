/*
 * Ties a named database component to a session and to the engine handle that does the file work,
 * and runs create, copy, repair and truncate on top of that. Open finds the session by name,
 * borrows a shared handle or builds one from the component's fields, retries passwords and may
 * repair the file before keeping the handle. FHandle is the open state; FOwnHandle owns it unless
 * FBorrowed is set, so Close must detach datasets and borrowers before freeing it. A repair
 * re-enters Open through CopyDatabaseTo, with FInRepair and FOpenForRepair marking the nested
 * calls.
 */
#include "engine/client/KRVDatabase.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "engine/client/KRVClientMessages.h"
#include "engine/client/KRVClientWindows.h"
#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVFreeSpace.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVPasswordRetry.h"
#include "engine/client/KRVRepairFile.h"
#include "engine/client/KRVRepairPrompt.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVModules.h"
#include "platform/KRVCodePage.h"
#include "platform/dataset/KRVDBError.h"

namespace {

constexpr const char* kOpenDatabase = "Cannot perform this operation on an open database";
constexpr const char* kClosedDatabase = "Cannot perform this operation on a closed database";

bool FileExists(const std::string& path) {
  struct stat st {};
  // An empty path is answered without asking the system; any existing entry counts, a directory
  // included.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// "MEMORY" and "TEMP" (any case) name the process's in-memory databases.
std::string SingletonName(const std::string& databaseName) {
  // Returns the upper-case form, so "Memory" gives "MEMORY"; a name that is not one of the two
  // gives an empty string, which callers read as "a file database".
  const std::string upper = KRVAnsiUpperCase(databaseName);
  return upper == "MEMORY" || upper == "TEMP" ? upper : std::string();
}

// Restores a flag or value when leaving a scope.
template <typename T>
class TRestore {
 public:
  // The value is saved at construction, so the guard must be declared before the field is changed.
  // It holds a reference and cannot be copied, since a copy would write the old value back a
  // second time.
  explicit TRestore(T& target) : FTarget(target), FSaved(target) {}
  ~TRestore() { FTarget = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;
  const T& Saved() const { return FSaved; }

 private:
  T& FTarget;
  T FSaved;
};

// The text of a client message filled with its arguments.
std::string MessageText(int32_t code, std::initializer_list<TKRVFormatArg> args) {
  std::string out;
  const char* pattern = gClientMessages.Text(code);
  // If the arguments do not fit the pattern, the unfilled pattern is returned, so the caller still
  // has a text to report.
  if (!KRVTryFormat(pattern, std::span<const TKRVFormatArg>(args.begin(), args.size()), out)) out = pattern;
  return out;
}

}  // namespace

// Replaceable process-wide; CopyDatabase falls back to KRVFreeBytesFor when it has been set empty.
std::function<int64_t(const std::string& path)> TKRVDatabase::FreeBytesOf = KRVFreeBytesFor;

// An owner that is a session becomes this database's session; any other owner, or none, gives the
// default one. The name is stored beside the pointer because Attach looks the session up again by
// name.
TKRVDatabase::TKRVDatabase(TKRVComponent* owner) : TKRVComponent(owner) {
  auto* session = dynamic_cast<TKRVSession*>(owner);
  if (!session) session = KRVSessionList().DefaultSession();
  FSession = session;
  if (FSession) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
  }
}

TKRVDatabase::~TKRVDatabase() {
  // Set before Close so that CheckUniqueName, which deletes idle databases created on demand, does
  // not delete this one a second time while it is going.
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the engine session is gone all the same.
  }
  FDataSets.clear();
  if (FSession) FSession->RemoveDatabase(this);  // a session going clears FSession first
  FSession = nullptr;
}

// ---------------------------------------------------------------- guards and binding

void TKRVDatabase::CheckName() const {
  // A database created on demand may be nameless; one set up by a caller may not.
  if (FDatabaseName.empty() && !FCreatedOnDemand) KRVDatabaseError("Database name missing", this);
}

void TKRVDatabase::CheckClosed() const {
  if (Connected()) KRVDatabaseError(kOpenDatabase, this);
}

void TKRVDatabase::CheckOpen() const {
  if (!Connected()) KRVDatabaseError(kClosedDatabase, this);
}

// With forOperation the session is fetched with GetSession and activated; without it FindSession
// is used, and an unknown name leaves the present binding alone. A change of session moves the
// component from one list to the other before the name is checked, because the check runs against
// the new session's databases. If the name is taken there, it is cleared before the error goes on.
void TKRVDatabase::Attach(bool forOperation) {
  TKRVSessionList& list = KRVSessionList();
  TKRVSession* session = forOperation ? list.GetSession(FSessionName) : list.FindSession(FSessionName);
  if (!session) return;
  if (session != FSession) {
    if (FSession) FSession->RemoveDatabase(this);
    FSession = session;
    FSession->AddDatabase(this);
  }
  try {
    CheckUniqueName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (forOperation) FSession->SetActive(true);
}

void TKRVDatabase::CheckUniqueName(const std::string& name) {
  if (!FSession || name.empty()) return;
  // The lock is held over the whole search because the list must not change under the index. It is
  // recursive, so code run by the delete below may take it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(KRVSessionList().SessionLock());
  for (bool again = true; again;) {
    again = false;
    for (int32_t i = 0; i < FSession->DatabaseCount(); ++i) {
      TKRVDatabase* other = FSession->Database(i);
      if (other == this || !KRVSameName(other->DatabaseName(), name)) continue;
      // Two components may carry the same name when both share handles; Open then lets the later
      // one borrow the handle.
      if (HandleShared && other->HandleShared) continue;
      // An on-demand database with no users gives way to the new claimant instead of causing a
      // duplicate error.
      if (other->FCreatedOnDemand && other->FUseCount == 0 && !other->FDestroying) {
        delete other;  // it leaves the list: look again from the start
        again = true;
        break;
      }
      KRVDatabaseErrorFmt("Duplicate database name '%s'", {name}, this);
    }
  }
}

// ---------------------------------------------------------------- properties

void TKRVDatabase::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value) Open();
  else Close();
}

void TKRVDatabase::SetDatabaseFileName(const std::string& value) {
  if (value == FDatabaseFileName) return;
  // A new file name closes an open database quietly, whereas a new database or session name raises
  // an error while it is open.
  SetConnected(false);
  FDatabaseFileName = value;
}

void TKRVDatabase::SetDatabaseName(const std::string& value) {
  if (value == FDatabaseName) return;
  CheckClosed();
  CheckUniqueName(value);
  FDatabaseName = value;
}

void TKRVDatabase::SetSessionName(const std::string& value) {
  if (value == FSessionName && FSession) return;
  CheckClosed();
  FSessionName = value;
  Attach(false);
}

void TKRVDatabase::SetKeepConnection(bool value) {
  FKeepConnection = value;
  // Dropping the wish to stay connected closes at once only if nobody uses the database; Close
  // does nothing when it is already closed.
  if (!value && FUseCount == 0) Close();
}

// ---------------------------------------------------------------- open and close

std::unique_ptr<TKRVLocalSession> TKRVDatabase::NewHandle() {
  // Builds a configured but unconnected handle from the current fields. Password and the repair
  // flag are read here, so they must be set before the call, and each new attempt needs a new
  // handle.
  auto handle = std::make_unique<TKRVLocalSession>();
  // A file name wins over the in-memory names: "memory" with a file name set is an ordinary file
  // database.
  const std::string singleton = FDatabaseFileName.empty() ? SingletonName(FDatabaseName) : std::string();
  handle->DatabaseName = singleton.empty() ? FDatabaseName : singleton;
  handle->DatabaseFileName = FDatabaseFileName;
  handle->Password.Password = Password;
  handle->Password.CipherId = CipherId;
  handle->PageSize = PageSize;
  handle->ExtentPageCount = ExtentPageCount;
  handle->ConnectionLimit = MaxConnections;
  handle->ReadOnly = FReadOnly;
  handle->Exclusive = Exclusive;
  handle->MultiUser = MultiUser;
  handle->OpenForRepair = FOpenForRepair;
  if (MultiUser) handle->SessionName = FSessionName;
  return handle;
}

void TKRVDatabase::ConnectHandle() {
  std::unique_ptr<TKRVLocalSession> handle = NewHandle();
  // A file refused for a rollback journal that cannot be played back is
  // offered the repair as one not closed cleanly; without it the refusal
  // stands.
  std::exception_ptr refusal;
  try {
    handle->SetConnected(true);  // a failure frees the handle on the way out
  } catch (const EKRVException& e) {
    if (e.NativeErrorCode() != kKRVDamagedJournalCode) throw;
    refusal = std::current_exception();
  }
  if (refusal || handle->NeedRepair) {
    TKRVClientWindows* windows = SilentMode ? nullptr : KRVClientWindows();
    bool repair = false;
    // A refused handle never opened and has no format version to give, so the threshold itself
    // stands in for it.
    const double formatVersion = refusal ? kKRVOldFormatBelow : handle->FileFormatVersion();
    FRepairAfterDamagedJournal = static_cast<bool>(refusal);
    switch (KRVRepairPromptFor(formatVersion, SilentMode, DesignTimeMode != 0, FInRepair,
                               static_cast<bool>(OnNeedRepair))) {
      case TKRVRepairPrompt::OpenAsIs: break;
      case TKRVRepairPrompt::AskHandler: OnNeedRepair(*this, repair); break;
      case TKRVRepairPrompt::Confirm: repair = windows && windows->AskYesNo(kKRVRepairConfirmText); break;
      case TKRVRepairPrompt::AnnounceAndRepair:
        if (windows) windows->ShowMessage(kKRVOldFormatText, TKRVMessageKind::Information);
        repair = true;
        break;
    }
    if (refusal && !repair) std::rethrow_exception(refusal);
    if (repair) {
      // The handle is freed first because the repair opens the same file again through this
      // component. FHandle is still null at this point, which lets the CheckClosed calls inside
      // the repair pass.
      handle.reset();
      std::string errorText;
      {
        TRestore<bool> inRepair(FInRepair);
        // The repair comes back into ConnectHandle; the flag tells the prompt choice there that a
        // repair is already running.
        FInRepair = true;
        try {
          RepairDatabase(errorText);
        } catch (...) {
          KRVRaise(gClientMessages, 20238, {std::string(kKRVSupportAddress)});
        }
      }
      if (!errorText.empty() && windows) windows->ShowMessage(errorText, TKRVMessageKind::Warning);
      // A repair that returns with an error text still leads to this reopening; one that throws
      // ends in message 20238 instead.
      handle = NewHandle();
      handle->SetConnected(true);
    }
  }
  FOwnHandle = std::move(handle);
  FHandle = FOwnHandle.get();
  FBorrowed = false;
}

bool TKRVDatabase::AskPassword(std::string& password) {
  if (OnPassword) {
    bool tryAgain = false;
    // The handler is expected to leave its answer in the Password field, which is read back
    // afterwards; tryAgain decides whether another attempt is made.
    OnPassword(*this, tryAgain);
    password = Password;
    return tryAgain;
  }
  if (SilentMode) return false;
  TKRVClientWindows* windows = KRVClientWindows();
  if (!windows) return false;
  std::string typed;
  if (!windows->AskPassword(typed)) return false;
  Password = typed;
  password = typed;
  return true;
}

// A shared handle is taken as it is, without the file check, password retries, read-back of
// settings or notification below. Otherwise the file must exist unless the database is in memory
// or was created on demand. If connecting fails, FHandle stays null and the database counts as
// closed.
void TKRVDatabase::Open() {
  if (FHandle) return;
  CheckName();
  Attach(true);
  if (HandleShared) {
    if (TKRVLocalSession* shared = FSession->FindDatabaseHandle(FDatabaseName)) {
      FHandle = shared;
      FBorrowed = true;
      return;
    }
  }
  auto lock = FSession->LockSession();
  const bool singleton = FDatabaseFileName.empty() && !SingletonName(FDatabaseName).empty();
  if (!FCreatedOnDemand && !singleton && !FileExists(FDatabaseFileName))
    KRVDatabaseErrorFmt("Database file '%s' does not exist", {FDatabaseFileName}, this);
  std::string password = Password;
  KRVConnectWithPasswordRetries(
      password,
      [this](const std::string& tried) {
        // NewHandle takes the password from the field, so the attempt must be stored before
        // connecting.
        Password = tried;
        ConnectHandle();
      },
      [this](std::string& answer) { return AskPassword(answer); });
  if (!DesignTimeMode) {
    FReadOnly = FHandle->ReadOnly;
    // A later open asks for read-only itself (FReadOnly stays set) and
    // keeps the first open's reason.
    if (!FReadOnly)
      FReadOnlyReason.clear();
    else if (!FHandle->ReadOnlyReason.empty())
      FReadOnlyReason = FHandle->ReadOnlyReason;
  }
  // The handle's values replace the requested ones. CopyDatabaseTo relies on this to give the copy
  // the same cipher, page size, extent and connection limit as the source.
  CipherId = FHandle->Password.CipherId;
  PageSize = FHandle->PageSize;
  ExtentPageCount = FHandle->ExtentPageCount;
  if (!singleton) MaxConnections = FHandle->ConnectionLimit;
  FSession->NotifyDatabase(0, *this);
}

void TKRVDatabase::Close() {
  if (!FHandle) return;
  // Listeners are told while FHandle is still set, before any dataset is closed.
  if (FSession) FSession->NotifyDatabase(1, *this);
  CloseDataSets();
  if (FBorrowed) {
    FHandle = nullptr;
    FBorrowed = false;
    FUseCount = 0;
    return;
  }
  // Components that borrowed this engine session let go of it first: it is
  // about to be freed.
  if (FSession) {
    // Closing a borrower can shorten the list, so the walk goes downwards and checks the index
    // against the current count each time. A borrower's Close takes the short path above and frees
    // nothing.
    for (int32_t i = FSession->DatabaseCount(); i > 0; --i) {
      if (i > FSession->DatabaseCount()) continue;
      TKRVDatabase* other = FSession->Database(i - 1);
      if (other != this && other->FBorrowed && other->FHandle == FHandle) other->Close();
    }
  }
  // The component is marked closed before the engine disconnects, so an exception from the
  // disconnect still leaves it closed, and the local pointer frees the handle.
  std::unique_ptr<TKRVLocalSession> handle = std::move(FOwnHandle);
  FHandle = nullptr;
  FUseCount = 0;
  handle->SetConnected(false);
}

void TKRVDatabase::CloseDataSets() {
  // Queries first, looking again from the start after each. A dataset that
  // closes leaves the list; one that stays (another usage of the database
  // holds it) is let go, so this ends.
  for (size_t i = 0; i < FDataSets.size();) {
    TKRVDataSet* dataSet = FDataSets[i];
    if (!dataSet->ClosesBeforeTables()) {
      ++i;
      continue;
    }
    dataSet->CloseDataSet();
    // The pointer is compared with the list before it is used, since closing may have removed the
    // dataset.
    if (i < FDataSets.size() && FDataSets[i] == dataSet) {
      FDataSets.erase(FDataSets.begin() + static_cast<std::ptrdiff_t>(i));
      dataSet->FDatabase = nullptr;
    }
    i = 0;
  }
  while (!FDataSets.empty()) {
    TKRVDataSet* dataSet = FDataSets.back();
    dataSet->CloseDataSet();
    if (!FDataSets.empty() && FDataSets.back() == dataSet) {
      FDataSets.pop_back();
      dataSet->FDatabase = nullptr;
    }
  }
}

void TKRVDatabase::AddDataSet(TKRVDataSet* dataSet) {
  // Adding a dataset twice keeps one entry.
  for (TKRVDataSet* listed : FDataSets)
    if (listed == dataSet) return;
  FDataSets.push_back(dataSet);
}

void TKRVDatabase::RemoveDataSet(TKRVDataSet* dataSet) { std::erase(FDataSets, dataSet); }

// ---------------------------------------------------------------- files

void TKRVDatabase::CreateDatabase() {
  CheckName();
  Attach(true);
  CheckClosed();
  auto lock = FSession->LockSession();
  std::unique_ptr<TKRVLocalSession> handle = NewHandle();
  if (!handle) KRVDatabaseError("Cannot create database", this);
  handle->CreateDatabase();
}

bool TKRVDatabase::DeleteDatabase() {
  Attach(true);
  CheckClosed();
  // A file that is missing or cannot be removed gives false, not an exception.
  return std::remove(FDatabaseFileName.c_str()) == 0;
}

void TKRVDatabase::ExtendToReservedSize() {
  CheckName();
  Attach(true);
  TRestore<bool> exclusive(Exclusive);
  RunOpened(&TKRVLocalSession::ExtendToReservedSize);
}

void TKRVDatabase::TruncateUnusedPages() {
  CheckName();
  Attach(true);
  CheckClosed();
  RunOpened(&TKRVLocalSession::TruncateUnusedPages);
}

// The database is closed after the operation whether or not it throws; the operation's own error
// is passed on.
void TKRVDatabase::RunOpened(void (TKRVLocalSession::*operation)()) {
  Open();
  try {
    (FHandle->*operation)();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

bool TKRVDatabase::RepairDatabase(std::string& errorText) {
  // The copy is checked by opening it and reading its table list.
  auto checkCopy = [this](const std::string& copyName, std::string& error) {
    try {
      // A separate silent component opens the copy, so the check asks the user nothing and leaves
      // this component's state alone. The session is set before the name because names are checked
      // for uniqueness per session.
      TKRVDatabase check;
      check.SetSessionName(FSessionName);
      check.SetDatabaseName(GetUniqueName("TempDatabase"));
      check.SetDatabaseFileName(copyName);
      check.Password = Password;
      check.SilentMode = true;
      check.Open();
      TKRVStringList names;
      check.Handle()->GetTableNames(names);
      check.Close();
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  };
  return KRVRepairWithCopy(
      FDatabaseFileName,
      [this](const std::string& copyName, std::string& text) { return CopyDatabaseTo(copyName, text); }, checkCopy,
      KRVSystemRepairFileOps(), errorText);
}

bool TKRVDatabase::CopyDatabaseTo(const std::string& destFileName, std::string& errorText) {
  CheckName();
  Attach(true);
  CheckClosed();
  // The repair's opens take the file as it stands.
  TRestore<bool> forRepair(FOpenForRepair);
  FOpenForRepair = true;
  // This open and close is done for its side effect: Open reads page size, extent, connection
  // limit and cipher from the file, and keeps a password that was asked for. The final call passes
  // these fields on to the copy.
  Open();
  Close();
  // The repair handlers: the events when assigned, else the wait window.
  std::unique_ptr<TKRVWaitOperation> wait;
  auto begin = [&] {
    if (BeforeRepair) BeforeRepair(*this);
    else if (!SilentMode) wait = std::make_unique<TKRVWaitOperation>("Repairing Database...", true);
  };
  auto progress = [&](int percent, bool& continueCopy) {
    if (OnRepairProgress) OnRepairProgress(*this, percent, continueCopy);
    else if (wait) continueCopy = wait->Step(percent);
  };
  auto end = [&] {
    if (AfterRepair) AfterRepair(*this);
    else wait.reset();
  };
  return CopyDatabase(destFileName, errorText, begin, progress, end, MaxConnections, ExtentPageCount, PageSize,
                      CipherId, Password, true);
}

bool TKRVDatabase::CopyDatabase(const std::string& destFileName, std::string& errorText,
                                const TKRVCopyStepEvent& before, const TKRVCopyProgressEvent& progress,
                                const TKRVCopyStepEvent& after, int32_t maxConnections, int32_t extentPageCount,
                                int32_t pageSize, uint8_t cipherId, const std::string& password, bool repair) {
  CheckName();
  Attach(true);
  CheckClosed();
  TRestore<bool> exclusive(Exclusive);
  TRestore<bool> silent(SilentMode);
  errorText.clear();
  std::unique_ptr<TKRVDatabase> dest;
  bool result = false;
  // The destination is destroyed, and so closed, before the caller's closing step runs.
  auto finish = [&] {
    dest.reset();
    if (after) after();
  };
  if (before) before();
  try {
    KRVCheckFreeSpaceForCopy(FDatabaseFileName, destFileName, FreeBytesOf ? FreeBytesOf : KRVFreeBytesFor);
    dest = std::make_unique<TKRVDatabase>();
    try {
      dest->SetSessionName(FSessionName);
      dest->SetDatabaseName(GetUniqueName("TempDatabase"));
      dest->SetDatabaseFileName(destFileName);
      dest->Password = password;
      dest->CipherId = cipherId;
      dest->PageSize = pageSize;
      dest->ExtentPageCount = extentPageCount;
      dest->MaxConnections = maxConnections;
      dest->SilentMode = true;
      dest->CreateDatabase();
      dest->Open();
    } catch (...) {
      const std::string message = KRVExceptionText(std::current_exception());
      errorText = MessageText(30449, {message});
      // Without repair the error is raised and the outer handler calls finish; with repair it is
      // returned as text.
      if (!repair) KRVRaise(gClientMessages, 30449, {message});
      finish();
      return false;
    }
    Exclusive = true;
    SilentMode = true;
    Open();
    // Silence covers just the opening of the source; the caller's setting is back before tables
    // are copied.
    SilentMode = silent.Saved();
    FHandle->SetRepairMode(true);
    TKRVStringList names;
    FHandle->GetTableNames(names);
    const auto count = static_cast<int32_t>(names.size());
    bool continueCopy = true;
    int32_t done = 0;
    try {
      for (; done < count && continueCopy; ++done) {
        const std::string& name = names[static_cast<size_t>(done)];
        try {
          TKRVTable source;
          source.SetSessionName(FSessionName);
          source.SetDatabaseName(FDatabaseName);
          source.SetTableName(name);
          // The first open rebuilds the disk table's record page index.
          if (repair) source.OpenForRepair();
          source.Open();
          source.Close();
          // Progress goes to the caller's event (never to a wait window of
          // the table's own).
          source.BeforeCopy = [](TKRVCustomDataSet&) {};
          source.AfterCopy = [](TKRVCustomDataSet&) {};
          source.OnCopyProgress = [&](TKRVCustomDataSet&, int percent, bool& go) {
            if (progress) progress(percent, go);
          };
          // Each table gets an equal share of the percentage in whole numbers: with three tables
          // the ranges are 0 to 33, 33 to 66 and 66 to 100. With no tables the loop is not
          // entered, so the division by count never sees zero.
          source.CopyTable(name, errorText, done * 100 / count, (done + 1) * 100 / count, true, false, repair,
                           password, destFileName, continueCopy);
        } catch (...) {
          const std::string message = KRVExceptionText(std::current_exception());
          if (!repair) KRVRaise(gClientMessages, 20199, {name, message});
          // A repair notes the failed table and goes on with the next, saving what can be read.
          errorText += MessageText(20199, {name, message}) + "\r\n";
        }
      }
    } catch (...) {
      if (FHandle) FHandle->SetRepairMode(false);
      Close();
      throw;
    }
    FHandle->SetRepairMode(false);
    Close();
    // Both tests are needed: cancelling during the last table still leaves done equal to count.
    if (continueCopy && done == count) {
      if (progress) progress(100, continueCopy);
      dest->Close();
      dest->ExtendToReservedSize();
      // A repair succeeds even if some tables failed, with errorText naming them; a plain copy
      // needs an empty text.
      result = repair || errorText.empty();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

// ---------------------------------------------------------------- tables and transactions

void TKRVDatabase::GetTableNames(TKRVStringList& list) {
  // A database that was already open stays open after the listing.
  const bool wasConnected = Connected();
  try {
    if (!wasConnected) Open();
    FHandle->GetTableNames(list);
    if (!wasConnected) Close();
  } catch (...) {
    // A database that cannot be read has no tables to list.
  }
}

bool TKRVDatabase::TableExists(const std::string& tableName) {
  // Opens on demand and, unlike GetTableNames, leaves the database open.
  if (!Connected()) Open();
  if (!FHandle) return false;
  return FHandle->TableExists(tableName);
}

void TKRVDatabase::StartTransaction() {
  CheckOpen();
  // Transactions do not nest at this level: a second start is an error.
  if (FHandle->InTransaction) KRVDatabaseError("Database is already within a transaction", this);
  FHandle->StartTransaction();
}

void TKRVDatabase::Commit(bool flushFile) {
  CheckOpen();
  FHandle->Commit(flushFile);
}

void TKRVDatabase::Rollback() {
  CheckOpen();
  FHandle->Rollback();
}

// A closed database answers false here, while the calls above raise an error.
bool TKRVDatabase::InTransaction() const { return FHandle && FHandle->InTransaction; }
