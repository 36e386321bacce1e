#include "engine/client/KRVSession.h"

#include <algorithm>

#include "engine/client/KRVClientMessages.h"
#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVDatabase.h"
#include "platform/dataset/KRVDBError.h"

namespace {

// The tokens first: statics go in reverse order, so a list still there at
// exit is freed while the tokens its sessions give up still exist.
std::unique_ptr<TKRVSessionToken> gSharedToken;  // the default session's
const TKRVSessionToken* gCurrentToken = nullptr;
std::unique_ptr<TKRVSessionList> gSessionList;

constexpr const char* kSessionActive = "Cannot perform this operation on an active session";

}  // namespace

TKRVSessionList::~TKRVSessionList() {
  for (;;) {
    TKRVSession* session = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(FListLock);
      if (FSessions.empty()) return;
      session = FSessions.back();
      RemoveSession(session);
    }
    delete session;
  }
}

void TKRVSessionList::AddSession(TKRVSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  if (FSessions.empty()) {
    FDefault = session;
    session->FDefault = true;
  }
  FSessions.push_back(session);
}

void TKRVSessionList::RemoveSession(TKRVSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  std::erase(FSessions, session);
  if (FDefault == session) FDefault = nullptr;
}

TKRVSession* TKRVSessionList::FindSession(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  if (name.empty()) return FDefault;
  for (TKRVSession* session : FSessions) {
    if (KRVSameName(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TKRVSession* TKRVSessionList::GetSession(std::string_view name) const {
  TKRVSession* session = FindSession(name);
  if (!session) KRVRaise(gClientMessages, 20002, {std::string(name)});
  return session;
}

int32_t TKRVSessionList::Count() const {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  return static_cast<int32_t>(FSessions.size());
}

int32_t TKRVSessionList::TakeAutoNameNumber() {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  auto free = std::find(FAutoNames.begin(), FAutoNames.end(), false);
  const auto number = static_cast<int32_t>(free - FAutoNames.begin());
  if (free == FAutoNames.end()) {
    FAutoNames.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TKRVSessionList::ReturnAutoNameNumber(int32_t number) {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  if (number >= 0 && static_cast<size_t>(number) < FAutoNames.size()) FAutoNames[static_cast<size_t>(number)] = false;
}

TKRVSessionList& KRVSessionList() {
  if (!gSessionList) {
    gSessionList = std::make_unique<TKRVSessionList>();
    auto* defaultSession = new TKRVSession(nullptr);  // the first one: the default session
    defaultSession->SetSessionName("Default");
  }
  return *gSessionList;
}

void KRVFreeSessionList() {
  std::unique_ptr<TKRVSessionList> list = std::move(gSessionList);
  list.reset();
  gSharedToken.reset();
  gCurrentToken = nullptr;
}

bool KRVSessionListExists() { return gSessionList != nullptr; }

const TKRVSessionToken* KRVCurrentSessionToken() { return gCurrentToken; }

TKRVComponent* TKRVSession::CheckOwner(TKRVComponent* owner) {
  if (!owner) return owner;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TKRVSession*>(owner->Component(i));
    if (other && other->AutoSessionName()) {
      KRVDatabaseErrorFmt(
          "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
          {other->Name()});
    }
  }
  return owner;
}

TKRVSession::TKRVSession(TKRVComponent* owner) : TKRVComponent(CheckOwner(owner)) {
  KRVSessionList().AddSession(this);
}

TKRVSession::~TKRVSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the components below are let go anyway.
  }
  // The components that stay: those of another session move to the default
  // session; while the list goes they are only let go.
  while (!FDatabases.empty()) {
    TKRVDatabase* database = FDatabases.back();
    FDatabases.pop_back();
    database->FSession = nullptr;
    if (!FDefault && gSessionList) {
      try {
        database->Close();
        database->SetSessionName("");
      } catch (...) {
      }
    }
  }
  if (gSessionList) {
    if (FAutoNameNumber >= 0) gSessionList->ReturnAutoNameNumber(FAutoNameNumber);
    gSessionList->RemoveSession(this);
  }
}

void TKRVSession::SetActive(bool value) {
  if (value == Active()) return;
  if (!value) {
    Deactivate();
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(KRVSessionList().SessionLock());
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) KRVDatabaseError("Session name missing", this);
  if (!FDefault) {
    if (TKRVSession* defaultSession = KRVSessionList().DefaultSession()) defaultSession->SetActive(true);
    FOwnToken = std::make_unique<TKRVSessionToken>();
    FOwnToken->Session = this;
    FToken = FOwnToken.get();
  } else {
    if (!gSharedToken) gSharedToken = std::make_unique<TKRVSessionToken>();
    gSharedToken->Session = this;
    FToken = gSharedToken.get();
  }
  gCurrentToken = FToken;
}

void TKRVSession::Deactivate() {
  // Also while the session list is going: then without its lock.
  std::unique_lock<std::recursive_mutex> lock;
  if (gSessionList) lock = std::unique_lock<std::recursive_mutex>(gSessionList->SessionLock());
  gCurrentToken = FToken;
  // Its databases, the last first: those made on demand are freed, the
  // others closed. Closing one may free another (a dataset letting go), so
  // the position is checked again each time.
  for (size_t i = FDatabases.size(); i > 0; --i) {
    if (i > FDatabases.size()) continue;
    TKRVDatabase* database = FDatabases[i - 1];
    if (database->FCreatedOnDemand) {
      if (!database->FDestroying) delete database;
    } else {
      database->Close();
    }
  }
  if (FDefault) {
    gSharedToken.reset();
    gCurrentToken = nullptr;
  } else {
    FOwnToken.reset();
    gCurrentToken = gSharedToken.get();
  }
  FToken = nullptr;
}

void TKRVSession::SetSessionName(const std::string& value) {
  if (FAutoSessionName && !FUpdatingName) {
    KRVDatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  }
  CheckInactive();
  if (!value.empty()) {
    TKRVSession* other = KRVSessionList().FindSession(value);
    if (other && other != this) KRVDatabaseErrorFmt("Duplicate session name '%s'", {value}, this);
  }
  FSessionName = value;
}

void TKRVSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (!value) {
    KRVSessionList().ReturnAutoNameNumber(FAutoNameNumber);
    FAutoNameNumber = -1;
    FAutoSessionName = false;
    return;
  }
  CheckInactive();
  if (TKRVComponent* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TKRVSession*>(owner->Component(i));
      if (other && other != this) {
        KRVDatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module",
                         this);
      }
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(KRVSessionList().SessionLock());
    FAutoNameNumber = KRVSessionList().TakeAutoNameNumber();
  }
  FAutoSessionName = true;
  UpdateAutoSessionName();
}

void TKRVSession::UpdateAutoSessionName() {
  FUpdatingName = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(FAutoNameNumber + 1));
  } catch (...) {
    FUpdatingName = false;
    throw;
  }
  FUpdatingName = false;
  // The owner's datasets and database components follow the name.
  if (TKRVComponent* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      TKRVComponent* component = owner->Component(i);
      if (auto* dataSet = dynamic_cast<TKRVDataSet*>(component)) {
        if (!KRVSameName(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
      } else if (auto* database = dynamic_cast<TKRVDatabase*>(component)) {
        if (!KRVSameName(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
      }
    }
  }
}

void TKRVSession::CheckInactive() const {
  if (Active()) KRVDatabaseError(kSessionActive, this);
}

std::unique_lock<std::recursive_mutex> TKRVSession::LockSession() {
  std::unique_lock<std::recursive_mutex> lock(KRVSessionList().SessionLock());
  if (!Active()) SetActive(true);
  gCurrentToken = FToken;
  return lock;
}

// ---------------------------------------------------------------- databases

void TKRVSession::AddDatabase(TKRVDatabase* database) {
  std::lock_guard<std::recursive_mutex> guard(KRVSessionList().SessionLock());
  if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end()) FDatabases.push_back(database);
  NotifyDatabase(2, *database);
}

void TKRVSession::RemoveDatabase(TKRVDatabase* database) {
  std::unique_lock<std::recursive_mutex> lock;
  if (gSessionList) lock = std::unique_lock<std::recursive_mutex>(gSessionList->SessionLock());
  std::erase(FDatabases, database);
  NotifyDatabase(3, *database);
}

TKRVDatabase* TKRVSession::FindDatabase(std::string_view name) {
  auto lock = LockSession();
  for (TKRVDatabase* database : FDatabases) {
    if ((!database->DatabaseName().empty() || database->FCreatedOnDemand) &&
        KRVSameName(database->DatabaseName(), name))
      return database;
  }
  return nullptr;
}

TKRVDatabase* TKRVSession::FindDatabaseOfOwner(std::string_view name, TKRVComponent* owner) {
  auto lock = LockSession();
  if (owner) {
    for (TKRVDatabase* database : FDatabases) {
      if (database->Owner() == owner && database->HandleShared && KRVSameName(database->DatabaseName(), name))
        return database;
    }
  }
  return FindDatabase(name);
}

TKRVDatabase* TKRVSession::OpenDatabase(const std::string& name, TKRVComponent* owner) {
  auto lock = LockSession();
  TKRVDatabase* database = FindDatabaseOfOwner(name, owner);
  std::unique_ptr<TKRVDatabase> made;
  if (!database) {
    made = std::make_unique<TKRVDatabase>(this);
    made->FCreatedOnDemand = true;
    made->SetDatabaseName(name);
    made->SetKeepConnection(KeepConnections);
    made->SilentMode = true;
    database = made.get();
  }
  database->Open();  // a component made here goes again when this fails
  ++database->FUseCount;
  made.release();
  return database;
}

void TKRVSession::CloseDatabase(TKRVDatabase* database) {
  if (!database) return;
  auto lock = LockSession();
  if (database->FUseCount > 0) --database->FUseCount;
  if (database->FUseCount > 0 || database->KeepConnection()) return;
  if (database->FCreatedOnDemand) {
    if (!database->FDestroying) delete database;
  } else {
    database->Close();
  }
}

TKRVLocalSession* TKRVSession::FindDatabaseHandle(std::string_view name) {
  auto lock = LockSession();
  for (TKRVDatabase* database : FDatabases) {
    if (database->Connected() && database->HandleShared && KRVSameName(database->DatabaseName(), name))
      return database->Handle();
  }
  return nullptr;
}
