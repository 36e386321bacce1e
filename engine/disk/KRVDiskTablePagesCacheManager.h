// Per-session table-state stamps that let a session trust its cached pages
// of a table in multi-user mode.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The state of one table for one session.
struct TKRVDTPCTableInfo {
  int32_t TableKey = 0;
  int32_t ReadLocks = 0;
  int32_t WriteLocks = 0;
  bool StampValid = false;
  int32_t Stamp = -1;
  void Reset() {
    StampValid = false;
    Stamp = -1;
  }
};

// The state of one session: its tables and the stack of tables it is
// working in right now (last pushed on top). Infos are never removed, so the
// place of a table's info in TableInfos stays good: the stack keeps each
// table's place beside its key, and the two places found last are tried
// first.
struct TKRVDTPCSessionInfo {
  std::vector<TKRVDTPCTableInfo> TableInfos;
  std::vector<int32_t> CurrentTables;
  std::vector<size_t> CurrentPlaces;  // beside CurrentTables
  size_t LastPlace = 0;
  size_t PriorPlace = 0;  // the place found before LastPlace (a read of one
                          // table inside another's is asked of both)
};

// A stamp (the table's change counter as last read) is trusted only while
// the session holds a read or write table lock on the table; the first lock
// of a period and the release of the last one forget it. One object per open
// database file, owned by its disk page manager. Infos are made on first use,
// so no operation fails. No lock of its own: callers hold the database
// object's lock.
class TKRVDiskTablePagesCacheManager {
 public:
  void IncReadLocks(int32_t sessionId, int32_t tableKey);
  void DecReadLocks(int32_t sessionId, int32_t tableKey);
  void IncWriteLocks(int32_t sessionId, int32_t tableKey);
  void DecWriteLocks(int32_t sessionId, int32_t tableKey);
  // The session holds no write lock on the table any more, however many it
  // counted: a transaction's end released them all at once.
  void ForgetWriteLocks(int32_t sessionId, int32_t tableKey);
  bool IsStampValid(int32_t sessionId, int32_t tableKey);
  // Only the first stamp of a lock period counts.
  void SetStamp(int32_t sessionId, int32_t tableKey, int32_t stamp);
  // The table's stamp while the session holds a read or write lock on it
  // and the period's first read checked the file: what the session read of
  // the table since then holds while the stamp stays (no other process can
  // change the table while the lock is held, and any change it made before
  // moved the counter the stamp was read from). False outside such a period.
  // Asked twice for every record read under several users: the last
  // answer is kept while no lock count or stamp has changed since.
  bool TrustedStamp(int32_t sessionId, int32_t tableKey, int32_t& stamp) {
    if (FAnswer.Generation != FGeneration || FAnswer.SessionId != sessionId || FAnswer.TableKey != tableKey) {
      const TKRVDTPCTableInfo& t = Info(sessionId, tableKey);
      // A stamp set outside a lock period (a table's open) vouches for
      // nothing once that moment is over: another process may commit right
      // after it.
      FAnswer = {FGeneration, sessionId, tableKey, t.ReadLocks + t.WriteLocks > 0 && t.StampValid, t.Stamp};
    }
    if (!FAnswer.Trusted) return false;
    stamp = FAnswer.Stamp;
    return true;
  }
  void PushCurrentTable(int32_t sessionId, int32_t tableKey);
  // Removes the first occurrence of the key.
  void PopCurrentTable(int32_t sessionId, int32_t tableKey);
  // Whether the table is on top of the session's stack.
  bool IsCurrentTable(int32_t sessionId, int32_t tableKey) {
    const std::vector<int32_t>& stack = SessionInfo(sessionId).CurrentTables;
    return !stack.empty() && stack.back() == tableKey;
  }
  // The stamp of the table on top of the session's stack; true when that
  // table is locked and its stamp valid. False with an empty stack.
  bool GetCurrentStamp(int32_t sessionId, int32_t& stamp);
  // The same, with the key of that table. Asked at every page fetch that
  // revalidates: no search.
  bool GetCurrentStamp(int32_t sessionId, int32_t& tableKey, int32_t& stamp) {
    const TKRVDTPCSessionInfo& session = SessionInfo(sessionId);
    if (session.CurrentTables.empty()) return false;
    tableKey = session.CurrentTables.back();
    const TKRVDTPCTableInfo& t = session.TableInfos[session.CurrentPlaces.back()];
    stamp = t.Stamp;
    return t.ReadLocks + t.WriteLocks > 0 && t.StampValid;
  }

  // The table's info, made when missing (tests read it).
  const TKRVDTPCTableInfo& TableInfo(int32_t sessionId, int32_t tableKey) { return Info(sessionId, tableKey); }

 private:
  // The info to change: every change moves the generation, so no answer
  // kept before it is given again.
  TKRVDTPCTableInfo& Changed(int32_t sessionId, int32_t tableKey) {
    ++FGeneration;
    return Info(sessionId, tableKey);
  }
  // The place found last is tried first.
  TKRVDTPCTableInfo& Info(int32_t sessionId, int32_t tableKey) {
    TKRVDTPCSessionInfo& session = SessionInfo(sessionId);
    return session.TableInfos[PlaceOf(session, tableKey)];
  }
  TKRVDTPCSessionInfo& SessionInfo(int32_t sessionId) {
    const int64_t index = static_cast<int64_t>(sessionId) + 2;
    if (index >= 0 && index < static_cast<int64_t>(FSessionInfos.size())) return *FSessionInfos[static_cast<size_t>(index)];
    return AddSessionInfo(sessionId);
  }
  TKRVDTPCSessionInfo& AddSessionInfo(int32_t sessionId);
  // Where the table's info lies in the session's infos (made when missing).
  static size_t PlaceOf(TKRVDTPCSessionInfo& session, int32_t tableKey) {
    const std::vector<TKRVDTPCTableInfo>& infos = session.TableInfos;
    if (session.LastPlace < infos.size() && infos[session.LastPlace].TableKey == tableKey) return session.LastPlace;
    if (session.PriorPlace < infos.size() && infos[session.PriorPlace].TableKey == tableKey) {
      std::swap(session.LastPlace, session.PriorPlace);
      return session.LastPlace;
    }
    return FindPlace(session, tableKey);
  }
  // PlaceOf when the place found last is another table's.
  static size_t FindPlace(TKRVDTPCSessionInfo& session, int32_t tableKey);

  std::vector<std::unique_ptr<TKRVDTPCSessionInfo>> FSessionInfos;  // index = session id + 2
  uint64_t FGeneration = 1;
  // TrustedStamp's last answer, good while its generation is the current.
  struct TAnswer {
    uint64_t Generation = 0;
    int32_t SessionId = 0;
    int32_t TableKey = 0;
    bool Trusted = false;
    int32_t Stamp = -1;
  } FAnswer;
};
