// The process-wide session list and the session component. A session
// component groups the database components of one session name (datasets
// find their database through it) and is not the engine's session: every
// connected database component owns an engine session of its own.
//
// What is here: the list (default session, lookup by name, auto-name
// numbers, the session lock), the session component's names and
// activation, and its list of database components (datasets find their
// database there by name; a name no component has gets one made on
// demand).
//
// Lock order: the session lock before the engine's locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/KRVComponent.h"

class TKRVDatabase;
class TKRVLocalSession;
class TKRVSession;

// What an active session holds. The default session shares one token that
// lives from its first activation to its deactivation; every other session
// has its own. One token is current at a time (the last session that took
// the session lock).
struct TKRVSessionToken {
  const TKRVSession* Session = nullptr;
};

// The process's sessions, in creation order; the first one added is the
// default session. Thread-safe (its own list lock).
class TKRVSessionList {
 public:
  TKRVSessionList() = default;
  TKRVSessionList(const TKRVSessionList&) = delete;
  TKRVSessionList& operator=(const TKRVSessionList&) = delete;
  // Frees every session still listed, the last first.
  ~TKRVSessionList();

  // The first session added becomes the default session.
  void AddSession(TKRVSession* session);
  void RemoveSession(TKRVSession* session);
  // An empty name gives the default session; otherwise the first session
  // whose SessionName equals `name` ignoring the case of A to Z; nullptr
  // when none.
  TKRVSession* FindSession(std::string_view name) const;
  // FindSession; none: EKRVException 20002 "Invalid session name '%s'".
  TKRVSession* GetSession(std::string_view name) const;
  TKRVSession* DefaultSession() const { return FDefault; }
  int32_t Count() const;

  // The lowest auto-name number free, now taken; and giving one back.
  int32_t TakeAutoNameNumber();
  void ReturnAutoNameNumber(int32_t number);

  // Guards every session's database list and activation.
  std::recursive_mutex& SessionLock() { return FSessionLock; }

 private:
  mutable std::recursive_mutex FListLock;
  std::vector<TKRVSession*> FSessions;
  TKRVSession* FDefault = nullptr;
  std::vector<bool> FAutoNames;
  std::recursive_mutex FSessionLock;
};

// The process's session list with the default session ("Default", no
// owner), made on first use. KRVFreeSessionList frees both (the client
// module's stop); the next KRVSessionList makes them again.
TKRVSessionList& KRVSessionList();
void KRVFreeSessionList();
bool KRVSessionListExists();
// The token of the session that took the session lock last; nullptr when
// none.
const TKRVSessionToken* KRVCurrentSessionToken();

// The session component. Its errors are the dataset errors naming the
// component, with the texts given at each operation.
class TKRVSession : public TKRVComponent {
 public:
  // When `owner` already holds a session with AutoSessionName: "Cannot add
  // a session to the form or data-module while session '%s' has
  // AutoSessionName enabled". Joins the session list.
  explicit TKRVSession(TKRVComponent* owner = nullptr);
  // Deactivates, leaves the session list.
  ~TKRVSession() override;

  bool Active() const { return FToken != nullptr; }
  // True: OnStartup; an empty SessionName raises "Session name missing"; a
  // session that is not the default one activates the default session
  // first; then the token (the default session's shared one, or its own).
  // False: the token is given up and the default session's token becomes
  // current. Under the session lock.
  void SetActive(bool value);

  const std::string& SessionName() const { return FSessionName; }
  // Refused while AutoSessionName is on ("Cannot modify SessionName while
  // AutoSessionName is enabled") and while active; a non-empty name another
  // session has (ignoring case) raises "Duplicate session name '%s'".
  void SetSessionName(const std::string& value);

  bool AutoSessionName() const { return FAutoSessionName; }
  // On: refused while active, and when the owner holds another session
  // ("Cannot enable AutoSessionName property with more than one session on
  // a form or data-module"); the session name becomes the component name,
  // "_" and the lowest free auto-name number + 1. Off: the number is given
  // back (the name stays).
  void SetAutoSessionName(bool value);

  bool KeepConnections = true;
  std::function<void(TKRVSession&)> OnStartup;

  bool IsDefault() const { return FDefault; }
  // "Cannot perform this operation on an active session" when active.
  void CheckInactive() const;
  // Takes the session lock for the caller's work on this session: makes its
  // token current, activating it first when it is not active.
  std::unique_lock<std::recursive_mutex> LockSession();

  // ---- the database components of this session
  int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
  TKRVDatabase* Database(int32_t index) const { return FDatabases.at(static_cast<size_t>(index)); }
  void AddDatabase(TKRVDatabase* database);
  void RemoveDatabase(TKRVDatabase* database);
  // The first component whose DatabaseName (not empty, or made on demand)
  // equals `name` ignoring the case of A to Z; nullptr when none.
  TKRVDatabase* FindDatabase(std::string_view name);
  // With `owner`: first a component of that owner with HandleShared and
  // that name; otherwise FindDatabase.
  TKRVDatabase* FindDatabaseOfOwner(std::string_view name, TKRVComponent* owner);
  // The component of that name (one made on demand, owned by the session,
  // SilentMode, when none exists), connected, its use count raised by 1.
  // A component made here whose open fails is freed again and the error
  // passes on.
  TKRVDatabase* OpenDatabase(const std::string& name, TKRVComponent* owner);
  // Lowers the use count; at 0, unless the component keeps its connection,
  // one made on demand is freed and any other closed.
  void CloseDatabase(TKRVDatabase* database);
  // The engine session of the first connected component of that name with
  // HandleShared; nullptr when none.
  TKRVLocalSession* FindDatabaseHandle(std::string_view name);
  // Called with 0 after a database opened, 1 when it closes, 2 when one is
  // added, 3 when one is removed.
  std::function<void(int event, TKRVDatabase& database)> OnDatabaseEvent;
  void NotifyDatabase(int event, TKRVDatabase& database) {
    if (OnDatabaseEvent) OnDatabaseEvent(event, database);
  }

 private:
  friend class TKRVSessionList;
  static TKRVComponent* CheckOwner(TKRVComponent* owner);
  void Deactivate();
  void UpdateAutoSessionName();

  bool FDefault = false;
  std::string FSessionName;
  bool FAutoSessionName = false;
  bool FUpdatingName = false;
  int32_t FAutoNameNumber = -1;
  TKRVSessionToken* FToken = nullptr;
  std::unique_ptr<TKRVSessionToken> FOwnToken;  // a session other than the default one
  std::vector<TKRVDatabase*> FDatabases;        // not owned, except those made on demand
};
