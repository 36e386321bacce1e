// Scan conditions and the index position cache.
//
// A scan condition carries one restriction of a table scan from a cursor or
// an SQL expression to the table: either a whole filter expression tested on
// every record (an expression condition) or a key search on one index (an
// index condition). The table collects them in a TKRVScanSearchConditionArray,
// lets the SQL engine add the index conditions its filters allow, chooses at
// most two index conditions to drive the scan and takes their comparisons out
// of the filters for the duration of the scan.
//
// The index position cache remembers where in an index B-tree a cursor's
// record was last found, so that the next read in index order does not search
// from the root again.
//
// Nothing here locks: a cache or condition array belongs to one cursor or one
// scan, used under the table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVKeyPath.h"

class TKRVIndexDef;
class TKRVIndexDefs;

// The record ids of the index leaf a walk stands on, copied so that its next
// steps along that leaf need not load the leaf again. The index owns their
// meaning: it trusts them only under the page manager and content stamp
// stored with them, and copies a leaf only once the walk has made a few
// steps without the stamp moving.
class TKRVIndexLeafCopy {
 public:
  // No copy, no steps counted.
  void Clear();

  int32_t PageNo = -1;  // the leaf copied; -1: no copy
  int32_t IndexID = -1;
  int32_t SessionID = -1;
  int32_t EntryCount = 0;
  uint64_t Source = 0;     // serial of the page manager the leaf came from
  uint64_t Stamp = 0;      // that manager's content stamp at the copy
  // Under several users: the table's page trust at the copy
  // (TKRVBaseRecordManager::PageCopyTrust); 0 under one user.
  uint64_t Trust = 0;
  uint64_t SeenStamp = 0;  // its content stamp at the walk's last load
  int32_t QuietSteps = 0;  // steps in a row it stayed put
  std::vector<uint8_t> Values;
};

// The B-tree position of a cursor's current record in one index, with the
// stamp under which it was taken. The index trusts Path only while
// IsValidFor answers true and stores it again (Store) after each move.
class TKRVIndexPositionCache {
 public:
  // Empty: empty path, IndexID and ChangeCount -1.
  TKRVIndexPositionCache() = default;
  TKRVIndexPositionCache(const TKRVIndexPositionCache&) = delete;
  TKRVIndexPositionCache& operator=(const TKRVIndexPositionCache&) = delete;

  // True when the cache is not empty and index id, record id and change
  // count all equal the given ones.
  // Inline: every step of a walk in index order asks it.
  bool IsValidFor(int32_t indexId, int32_t recordPageNo, int32_t recordSlotNo, int32_t changeCount) const {
    return IndexID != -1 && ChangeCount != -1 && IndexID == indexId && RecordPageNo == recordPageNo &&
           RecordSlotNo == recordSlotNo && ChangeCount == changeCount;
  }
  // Copies `path` and records the stamp it belongs to.
  void Store(const TKRVKeyPath& path, int32_t indexId, int32_t recordPageNo, int32_t recordSlotNo,
             int32_t changeCount);
  // Back to empty.
  void Clear();
  // No longer valid for any record; Path and Leaf stay as they are (a walk
  // moves Path on in place and stores it again once the step is done).
  void Invalidate() { ChangeCount = -1; }

  TKRVKeyPath Path;
  int32_t IndexID = -1;  // object id of the index definition; -1 = empty
  int32_t RecordPageNo = 0;
  int32_t RecordSlotNo = 0;
  int32_t ChangeCount = -1;  // the table's record change count; -1 = empty
  // The leaf Path stands on, for the steps that follow along it.
  TKRVIndexLeafCopy Leaf;
};

// Operators of an index condition, in the key order of the index (for an
// index whose first column is descending the SQL comparison is mirrored when
// the condition is made). They are also the B-tree's search conditions.
enum : uint8_t {
  kKRVScanOpNone = 0,  // expression conditions
  kKRVScanOpEqual = 1,
  kKRVScanOpLess = 2,
  kKRVScanOpGreater = 3,
  kKRVScanOpLessOrEqual = 4,
  kKRVScanOpGreaterOrEqual = 5,
};

// One condition of a table scan. With Expression set it is an expression
// condition and the key fields play no part; otherwise IndexID names the
// index whose leading KeyFieldCount columns KeyRecord constrains.
//
// KeyRecord is an engine memory block owned by the condition unless
// KeyNotOwned is set. Expression, Expressions and Nodes are never owned.
class TKRVScanSearchCondition {
 public:
  explicit TKRVScanSearchCondition(bool keyNotOwned = false) : KeyNotOwned(keyNotOwned) {}
  ~TKRVScanSearchCondition();
  TKRVScanSearchCondition(const TKRVScanSearchCondition&) = delete;
  TKRVScanSearchCondition& operator=(const TKRVScanSearchCondition&) = delete;

  // Frees an owned KeyRecord through the engine memory manager and sets it
  // to nullptr; a key that is not owned is left alone.
  void FreeKey();
  // Copies every field of `source`. The key record is copied into a new
  // block of KeySize bytes (none when the source has none) that this
  // condition owns; the lists share the source's nodes and expressions.
  // When the copy cannot be made, nothing changes. Assigning a condition to
  // itself changes nothing.
  void Assign(const TKRVScanSearchCondition& source);
  // An expression, or an index other than -1.
  bool IsValid() const { return Expression != nullptr || IndexID != -1; }

  TKRVExpression* Expression = nullptr;
  uint8_t Operator = kKRVScanOpNone;
  uint8_t* KeyRecord = nullptr;  // a memory record holding the key values
  int32_t KeySize = 0;
  int32_t KeyFieldCount = 0;  // leading index columns constrained
  int32_t IndexID = -1;
  bool FromExpression = false;  // taken from an expression's comparisons
  // For each taken comparison node, the expression it was taken from.
  std::vector<TKRVExpression*> Expressions;
  std::vector<TKRVExpression::TNode*> Nodes;  // parallel to Expressions
  bool KeyNotOwned = false;
  bool PartialKey = false;  // the last constrained column compares as a prefix
  // Set by the table for the scan it runs: the index holds no key whose
  // first column is NULL, so a bound on that column meets only values.
  bool NoNullKeys = false;
  // The key bounds a wider range than the comparisons taken ask for (a
  // TIMESTAMP bound before 1899-12-31 on an index the table keeps): they
  // stay in the filter for every row the scan meets.
  bool Widened = false;
};

// An owning, ordered list of scan conditions. Index and expression
// conditions may be mixed. A failed operation leaves the list as it was
// before the failing step.
class TKRVScanSearchConditionArray {
 public:
  TKRVScanSearchConditionArray() = default;
  TKRVScanSearchConditionArray(const TKRVScanSearchConditionArray&) = delete;
  TKRVScanSearchConditionArray& operator=(const TKRVScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The condition at `index`; std::out_of_range outside 0..Count-1.
  TKRVScanSearchCondition* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }

  // Frees the condition at `index` and closes the gap. 10413 (index, count)
  // outside 0..Count-1, 10414 for an empty slot.
  void Delete(int32_t index);
  // Moves the conditions `first` holds for ahead of the others; each group
  // keeps its order. The conditions themselves stay as they are.
  void PutFirst(bool (*first)(const TKRVScanSearchCondition&));
  // Appends a new expression condition holding `expression` (not owned).
  TKRVScanSearchCondition* AddExpression(TKRVExpression* expression);
  // Appends a copy of `condition` (TKRVScanSearchCondition::Assign). 10388
  // (its IndexID, the count) for a condition with neither expression nor
  // index.
  TKRVScanSearchCondition* AddCondition(const TKRVScanSearchCondition& condition);
  // As AddCondition, appending `condition` itself when it owns its key (a
  // borrowed key is copied as above); the same 10388.
  TKRVScanSearchCondition* AddCondition(std::unique_ptr<TKRVScanSearchCondition> condition);
  // Lets every expression condition add the index conditions that its
  // AND-connected comparisons allow on `indexDefs` (temporary indexes only of
  // `sessionID`); then, when there is an expression condition, extends every
  // index condition over further columns of its index.
  void ExtractConditions(TKRVIndexDefs* indexDefs, int32_t sessionID);
  // For an index of two or more columns: repeated passes over `expressions`,
  // each ending at the first expression that adds a comparison on the next
  // index column to the condition at `itemIndex`; stops after a pass without
  // one. Nothing for a missing definition or a position outside the list.
  void ExtendCondition(int32_t itemIndex, TKRVIndexDef* indexDef, const std::vector<TKRVExpression*>& expressions);
  // Keeps the chosen conditions `first` and `second` (positions, -1 = none),
  // the expression conditions and the conditions not taken from expressions;
  // deletes every other one and moves `first` and `second` with the
  // positions they point at.
  void DeleteOtherConditions(int32_t& first, int32_t& second);
  // Takes the comparison nodes of the chosen conditions out of every
  // expression condition's expression.
  void RemoveUsedConditions(int32_t first, int32_t second);
  // Puts the nodes of the chosen conditions back into their expressions;
  // a condition chosen twice (first == second) is restored once.
  void RestoreUsedConditions(int32_t first, int32_t second);

 private:
  std::vector<std::unique_ptr<TKRVScanSearchCondition>> FItems;
};
