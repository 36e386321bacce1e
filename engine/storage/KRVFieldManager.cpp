#include "engine/storage/KRVFieldManager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/storage/KRVStorageMessages.h"
#include "platform/KRVNumberFormat.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVFieldType.h"

namespace {

constexpr int32_t kCounterCountSize = 4;
constexpr int32_t kCounterSize = 8;

// Whether `count` counters fit at `offset` in `bufferSize` bytes.
bool CounterBlockFits(int64_t count, int32_t offset, int32_t bufferSize) {
  if (count < 0 || offset < 0 || bufferSize < 0) return false;
  return static_cast<int64_t>(offset) + kCounterCountSize + count * kCounterSize <= bufferSize;
}

bool IsSignedIntegerBaseType(TKRVBaseFieldType baseType) {
  return baseType == bftShortInt || baseType == bftSmallInt || baseType == bftInteger || baseType == bftLargeInt;
}

void RecordLastValue(TKRVBaseSession* session, int32_t objectID, int64_t value) {
  session->AddNamedObject(std::make_unique<TKRVSessionNamedObjectSequenceValue>(objectID, value));
}

// The value's text for a message; empty when it has none.
std::string ValueText(const TKRVVariant& value) {
  try {
    return value.GetAsString();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void KRVRaiseValueNotHeld(const TKRVVariant& value, TKRVAdvancedFieldType declaredType, const std::string& fieldName) {
  KRVRaise(gStorageMessages, 30051,
           {BaseTypeName(value.DataType()), AdvancedTypeName(declaredType), fieldName,
            KRVValueExcerpt(ValueText(value))});
}

namespace {

bool IsFractionalBaseType(TKRVBaseFieldType type) {
  return type == bftSingle || type == bftFloat || type == bftExtended || type == bftCurrency;
}

// A number with a fraction for a whole-number column other than INTEGER and
// the 64-bit ones becomes its nearest whole number, halves to even, as the
// dataset field of such a column rounds what an INSERT gives it; the range
// is checked after rounding (BYTE takes 255.4 as 255, refuses 255.6). An
// INTEGER, LARGEINT or CARDINAL column takes the number's whole part, which
// the conversion does.
void RoundAsStored(TKRVVariant& value, TKRVBaseFieldType baseType, TKRVAdvancedFieldType declaredType,
                   const std::string& fieldName) {
  int64_t low = 0, high = 0;
  if (value.IsNull() || !IsFractionalBaseType(value.DataType()) || !IntegerBaseTypeRange(baseType, low, high)) return;
  const TKRVFieldType fieldType = AdvancedTypeToFieldType(declaredType);
  if (fieldType == ftInteger || fieldType == ftLargeint) return;
  int64_t whole = 0;
  if (!KRVRound(value.GetAsExtended(), whole) || whole < low || whole > high)
    KRVRaiseValueNotHeld(value, declaredType, fieldName);
  value.SetData(&whole, sizeof whole, bftLargeInt, true);
}

}  // namespace

void KRVConvertForField(TKRVVariant& value, TKRVBaseFieldType baseType, TKRVAdvancedFieldType declaredType,
                        const std::string& fieldName) {
  RoundAsStored(value, baseType, declaredType, fieldName);
  try {
    value.ConvertToStored(baseType);
  } catch (const EKRVException& e) {
    if (e.NativeErrorCode() != 30051) throw;
    KRVRaiseValueNotHeld(value, declaredType, fieldName);
  }
}

TKRVBaseFieldManager::TKRVBaseFieldManager(TKRVTableData* tableData) : TableData(tableData) {}

TKRVBaseFieldManager::~TKRVBaseFieldManager() = default;

void TKRVBaseFieldManager::LoadFromStream(TStream& stream) {
  FieldDefs.LoadFromStream(stream);
  CalculateOffsets();
  ResetAutoincCounters();
}

void TKRVBaseFieldManager::SaveToStream(TStream& stream) const { FieldDefs.SaveToStream(stream); }

void TKRVBaseFieldManager::CalculateOffsets() { FieldDefs.CalculateOffsets(); }

std::shared_ptr<TKRVFieldDefs> TKRVBaseFieldManager::CursorFieldDefs() {
  if (!FCursorFieldDefs || FCursorFieldDefsGeneration != FieldDefs.Generation()) {
    auto fields = std::make_shared<TKRVFieldDefs>();
    fields->Assign(FieldDefs);
    fields->CalculateOffsets();
    for (int32_t i = 0; i < fields->GetCount(); ++i) fields->GetFieldDef(i)->TableFieldNo = i;
    FCursorFieldDefs = std::move(fields);
    FCursorFieldDefsGeneration = FieldDefs.Generation();
  }
  return FCursorFieldDefs;
}

std::shared_ptr<TKRVFieldDefs> TKRVBaseFieldManager::PlainAutoincCursorFieldDefs() {
  std::shared_ptr<TKRVFieldDefs> source = CursorFieldDefs();
  const bool current = FPlainAutoincFieldDefs && !FPlainAutoincSource.owner_before(source) &&
                       !source.owner_before(FPlainAutoincSource);
  if (!current) {
    auto fields = std::make_shared<TKRVFieldDefs>();
    fields->Assign(*source);
    for (int32_t i = 0; i < fields->GetCount(); ++i) {
      TKRVFieldDef& def = *fields->GetFieldDef(i);
      def.TableFieldNo = source->GetFieldDef(i)->TableFieldNo;
      if (IsAutoincAdvancedType(def.AdvancedType))
        def.AdvancedType = BaseTypeToAdvancedType(AdvancedTypeToBaseType(def.AdvancedType));
    }
    FPlainAutoincFieldDefs = std::move(fields);
    FPlainAutoincSource = source;
  }
  return FPlainAutoincFieldDefs;
}

uint64_t TKRVBaseFieldManager::NextAutoincChangeStamp() {
  static std::atomic<uint64_t> source{0};
  return source.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TKRVBaseFieldManager::ResetAutoincCounters() {
  FAutoincChangeStamp = NextAutoincChangeStamp();
  int32_t count = FieldDefs.GetCount();
  FAutoincCounters.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (IsAutoincAdvancedType(def->AdvancedType)) FAutoincCounters[static_cast<size_t>(i)] = def->AutoincInitialValue;
  }
}

void TKRVBaseFieldManager::LoadAutoincValues(const uint8_t* buffer, int32_t& offset, int32_t bufferSize) {
  if (!CounterBlockFits(0, offset, bufferSize)) KRVRaise(gStorageMessages, 20164);
  int32_t count = KRVGetI32LE(buffer + offset);
  if (!CounterBlockFits(count, offset, bufferSize)) KRVRaise(gStorageMessages, 20164);
  const uint8_t* p = buffer + offset + kCounterCountSize;
  // Read at every record read in multi-user mode: into the counters' own
  // room (nothing can fail once the block fits).
  FAutoincChangeStamp = NextAutoincChangeStamp();
  FAutoincCounters.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    FAutoincCounters[static_cast<size_t>(i)] = static_cast<int64_t>(KRVGetU64LE(p + static_cast<size_t>(i) * kCounterSize));
  offset += kCounterCountSize + count * kCounterSize;
}

void TKRVBaseFieldManager::SaveAutoincValues(uint8_t* buffer, int32_t& offset, int32_t bufferSize) const {
  int32_t count = AutoincCounterCount();
  if (!CounterBlockFits(count, offset, bufferSize)) KRVRaise(gStorageMessages, 20164);
  uint8_t* p = buffer + offset;
  KRVPutI32LE(p, count);
  p += kCounterCountSize;
  for (int32_t i = 0; i < count; ++i)
    KRVPutU64LE(p + static_cast<size_t>(i) * kCounterSize, static_cast<uint64_t>(FAutoincCounters[static_cast<size_t>(i)]));
  offset += kCounterCountSize + count * kCounterSize;
}

int32_t TKRVBaseFieldManager::AutoincValuesSize() const {
  return kCounterCountSize + AutoincCounterCount() * kCounterSize;
}

int32_t TKRVBaseFieldManager::NullBitmapSize() const {
  int32_t count = FieldDefs.GetCount();
  return count / 8 + (count % 8 != 0 ? 1 : 0);
}

const std::vector<TKRVBaseFieldManager::TCopyStep>* TKRVBaseFieldManager::WorkOutDecodePlan() const {
  FDecodePlan.clear();
  FDecodePlanUsable = false;
  FDecodePlanStamp = FieldDefs.ChangeStamp();
  const int64_t memorySize = FieldDefs.GetRecordBufferSize();
  const int64_t diskSize = FieldDefs.GetStoredRecordSize();
  // Every copy in field order: the null bitmap, then each field's stored
  // bytes.
  std::vector<TCopyStep> copies;
  if (NullBitmapSize() > 0) copies.push_back({0, 0, NullBitmapSize()});
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (def->StoredSize < 0 || def->Offset < 0 || def->StoredOffset < 0 ||
        def->Offset + static_cast<int64_t>(def->StoredSize) > memorySize ||
        def->StoredOffset + static_cast<int64_t>(def->StoredSize) > diskSize)
      return nullptr;
    if (def->StoredSize > 0) copies.push_back({def->Offset, def->StoredOffset, def->StoredSize});
  }
  // Copies into distinct bytes do not depend on their order; the plan needs
  // that, in both directions (MemoryRecordToDisk copies the same steps the
  // other way round).
  std::sort(copies.begin(), copies.end(),
            [](const TCopyStep& a, const TCopyStep& b) { return a.DiskOffset < b.DiskOffset; });
  for (size_t i = 1; i < copies.size(); ++i)
    if (copies[i].DiskOffset < copies[i - 1].DiskOffset + static_cast<int64_t>(copies[i - 1].Size)) return nullptr;
  std::sort(copies.begin(), copies.end(),
            [](const TCopyStep& a, const TCopyStep& b) { return a.MemoryOffset < b.MemoryOffset; });
  int64_t filled = 0;  // memory bytes before this are planned
  for (const TCopyStep& copy : copies) {
    if (copy.MemoryOffset < filled) return nullptr;  // overlapping fields
    if (copy.MemoryOffset > filled)
      FDecodePlan.push_back({static_cast<int32_t>(filled), -1, static_cast<int32_t>(copy.MemoryOffset - filled)});
    TCopyStep* last = FDecodePlan.empty() ? nullptr : &FDecodePlan.back();
    if (last && last->DiskOffset >= 0 && last->MemoryOffset + last->Size == copy.MemoryOffset &&
        last->DiskOffset + last->Size == copy.DiskOffset)
      last->Size += copy.Size;
    else
      FDecodePlan.push_back(copy);
    filled = copy.MemoryOffset + static_cast<int64_t>(copy.Size);
  }
  if (filled < memorySize)
    FDecodePlan.push_back({static_cast<int32_t>(filled), -1, static_cast<int32_t>(memorySize - filled)});
  FDecodePlanUsable = true;
  return &FDecodePlan;
}

// Inline in both conversions: every record read runs one.
[[gnu::always_inline]] inline void TKRVBaseFieldManager::RunCopyPlan(const std::vector<TCopyStep>& plan,
                                                                     const uint8_t* diskRecord, uint8_t* memoryRecord) {
  for (const TCopyStep& step : plan) {
    if (step.DiskOffset < 0)
      std::memset(memoryRecord + step.MemoryOffset, 0, static_cast<size_t>(step.Size));
    else
      std::memcpy(memoryRecord + step.MemoryOffset, diskRecord + step.DiskOffset, static_cast<size_t>(step.Size));
  }
}

void TKRVBaseFieldManager::DiskRecordToMemory(const uint8_t* diskRecord, uint8_t* memoryRecord) const {
  if (const std::vector<TCopyStep>* plan = DecodePlan()) {
    RunCopyPlan(*plan, diskRecord, memoryRecord);
    return;
  }
  std::memset(memoryRecord, 0, static_cast<size_t>(FieldDefs.GetRecordBufferSize()));
  std::memcpy(memoryRecord, diskRecord, static_cast<size_t>(NullBitmapSize()));
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    std::memcpy(memoryRecord + def->Offset, diskRecord + def->StoredOffset, static_cast<size_t>(def->StoredSize));
  }
}

const std::vector<TKRVBaseFieldManager::TCopyStep>* TKRVBaseFieldManager::FieldsPlan(
    const std::vector<int32_t>& fields) const {
  if (FFieldsPlanStamp == FieldDefs.ChangeStamp() && FFieldsPlanFields.size() == fields.size() &&
      std::equal(fields.begin(), fields.end(), FFieldsPlanFields.begin()))
    return FFieldsPlanUsable ? &FFieldsPlan : nullptr;
  FFieldsPlan.clear();
  FFieldsPlanUsable = false;
  FFieldsPlanStamp = FieldDefs.ChangeStamp();
  FFieldsPlanFields = fields;
  const int32_t count = FieldDefs.GetCount();
  for (int32_t fieldNo : fields)
    if (fieldNo < 0 || fieldNo >= count) return nullptr;
  std::vector<TCopyStep> steps;
  if (NullBitmapSize() > 0) steps.push_back({0, 0, NullBitmapSize()});
  for (int32_t fieldNo : fields) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
    if (def->StoredSize < 0 || def->Offset < 0 || def->StoredOffset < 0) return nullptr;
    if (def->StoredSize > 0) steps.push_back({def->Offset, def->StoredOffset, def->StoredSize});
    if (def->DataSize > def->StoredSize)
      steps.push_back({def->Offset + def->StoredSize, -1, def->DataSize - def->StoredSize});
  }
  std::sort(steps.begin(), steps.end(),
            [](const TCopyStep& a, const TCopyStep& b) { return a.MemoryOffset < b.MemoryOffset; });
  int64_t filled = 0;  // memory bytes before this are planned
  for (const TCopyStep& step : steps) {
    if (step.MemoryOffset < filled) return nullptr;  // overlapping fields (or a field listed twice)
    TCopyStep* last = FFieldsPlan.empty() ? nullptr : &FFieldsPlan.back();
    const bool joins = last && last->MemoryOffset + last->Size == step.MemoryOffset &&
                       ((last->DiskOffset < 0 && step.DiskOffset < 0) ||
                        (last->DiskOffset >= 0 && last->DiskOffset + last->Size == step.DiskOffset));
    if (joins)
      last->Size += step.Size;
    else
      FFieldsPlan.push_back(step);
    filled = step.MemoryOffset + static_cast<int64_t>(step.Size);
  }
  FFieldsPlanUsable = true;
  return &FFieldsPlan;
}

void TKRVBaseFieldManager::DiskFieldsToMemory(const uint8_t* diskRecord, uint8_t* memoryRecord,
                                              const std::vector<int32_t>& fields) const {
  if (const std::vector<TCopyStep>* plan = FieldsPlan(fields)) {
    RunCopyPlan(*plan, diskRecord, memoryRecord);
    return;
  }
  const int32_t count = FieldDefs.GetCount();
  for (int32_t fieldNo : fields)
    if (fieldNo < 0 || fieldNo >= count) return DiskRecordToMemory(diskRecord, memoryRecord);
  std::memcpy(memoryRecord, diskRecord, static_cast<size_t>(NullBitmapSize()));
  for (int32_t fieldNo : fields) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
    std::memcpy(memoryRecord + def->Offset, diskRecord + def->StoredOffset, static_cast<size_t>(def->StoredSize));
    if (def->DataSize > def->StoredSize)
      std::memset(memoryRecord + def->Offset + def->StoredSize, 0, static_cast<size_t>(def->DataSize - def->StoredSize));
  }
}

void TKRVBaseFieldManager::MemoryRecordToDisk(const uint8_t* memoryRecord, uint8_t* diskRecord) const {
  // A record of no bytes (no fields left) may come without a buffer.
  const int32_t storedSize = FieldDefs.GetStoredRecordSize();
  if (storedSize <= 0) return;
  std::memset(diskRecord, 0, static_cast<size_t>(storedSize));
  // The decoding plan's copies the other way round: the null bitmap and
  // every field's stored bytes, neighbours joined into one copy.
  if (const std::vector<TCopyStep>* plan = DecodePlan()) {
    for (const TCopyStep& step : *plan)
      if (step.DiskOffset >= 0)
        std::memcpy(diskRecord + step.DiskOffset, memoryRecord + step.MemoryOffset, static_cast<size_t>(step.Size));
    return;
  }
  std::memcpy(diskRecord, memoryRecord, static_cast<size_t>(NullBitmapSize()));
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    std::memcpy(diskRecord + def->StoredOffset, memoryRecord + def->Offset, static_cast<size_t>(def->StoredSize));
  }
}

bool TKRVBaseFieldManager::RecordsEqual(const uint8_t* recordA, const uint8_t* recordB) const {
  if (std::memcmp(recordA, recordB, static_cast<size_t>(NullBitmapSize())) != 0) return false;
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (std::memcmp(recordA + def->Offset, recordB + def->Offset, static_cast<size_t>(def->StoredSize)) != 0)
      return false;
  }
  return true;
}

bool TKRVBaseFieldManager::BlobBlockSizeSet(int32_t fieldNo) const {
  const TKRVFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
  if (def->BlobBlockSize == 0) KRVRaise(gStorageMessages, 10421, {def->Name});
  return true;
}

bool KRVCounterBounds(uint8_t baseType, int64_t minValue, int64_t maxValue, int64_t& bottom, int64_t& top,
                      int64_t& restart) {
  int64_t typeBottom = INT64_MIN, typeTop = INT64_MAX;
  if (!IntegerBaseTypeRange(baseType, typeBottom, typeTop)) return false;
  bottom = minValue != 0 ? std::max(typeBottom, minValue) : typeBottom;
  top = maxValue != 0 ? std::min(typeTop, maxValue) : typeTop;
  restart = minValue != 0 || top < 0 ? bottom : 0;
  return true;
}

int64_t TKRVBaseFieldManager::NextAutoincValue(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount()) KRVRaise(gStorageMessages, 30402, {fieldNo});
  CheckCounterFieldNo(fieldNo);
  const TKRVFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
  FAutoincChangeStamp = NextAutoincChangeStamp();
  int64_t& counter = FAutoincCounters[static_cast<size_t>(fieldNo)];
  const int64_t step = def->AutoincIncrement != 0 ? def->AutoincIncrement : 1;
  const bool up = step > 0;
  // The values the counter hands out: those of the field's type within the
  // field's own bounds, so a narrow counter never passes its type's edge
  // into a cut value and no counter passes its bounds in either direction.
  int64_t typeBottom = INT64_MIN, typeTop = INT64_MAX;
  IntegerBaseTypeRange(def->BaseType, typeBottom, typeTop);
  int64_t bottom = typeBottom, top = typeTop, restart = 0;
  KRVCounterBounds(def->BaseType, def->AutoincMinValue, def->AutoincMaxValue, bottom, top, restart);
  // A minimum above the top (a definition made before bounds were checked)
  // leaves no value to hand out.
  if (bottom > top)
    KRVRaise(gStorageMessages, 30594, {def->Name, std::to_string(def->AutoincMinValue), std::to_string(top)});
  int64_t next = 0;
  const bool beyond64 = __builtin_add_overflow(counter, step, &next);
  if (!beyond64 && next >= bottom && next <= top) return counter = next;
  // A start before the bounds (below the minimum counting up, above the
  // maximum counting down) enters them at the near bound.
  if (!beyond64 && (up ? next < bottom : next > top)) return counter = up ? bottom : top;
  // Past the far bound: a cycled counter starts again.
  if (def->AutoincCycled) return counter = up ? restart : top;
  if (counter == def->AutoincInitialValue && (counter < typeBottom || counter > typeTop))
    KRVRaise(gStorageMessages, 30595, {def->Name, std::to_string(counter), AdvancedTypeName(def->AdvancedType)});
  if (!beyond64) counter = next;
  if (up) KRVRaise(gStorageMessages, 20160, {def->Name});
  KRVRaise(gStorageMessages, 30613, {def->Name, std::to_string(bottom)});
}

namespace {

// A text longer than its field keeps the field's size in characters (bytes
// of an ANSI text, UTF-16 units of a wide one), as a dataset field keeps
// what an INSERT gives it; `value` is of the field's base type.
void CutTextToField(TKRVVariant& value, const TKRVFieldDef& def) {
  if (value.IsNull() || !IsStringBaseType(def.BaseType) || value.DataSize() <= def.DataSize) return;
  const int32_t unit = IsWideBaseType(def.BaseType) ? 2 : 1;
  const int32_t keep = def.DataSize / unit - 1;
  if (keep < 0) return;  // no room even for the terminator: GetData refuses it
  std::string bytes(static_cast<const char*>(value.Data()), static_cast<size_t>(keep * unit));
  bytes.append(static_cast<size_t>(unit), '\0');
  value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), def.BaseType, true);
}

// The default of `def` as its field stores it: an expression evaluated, a
// value of another type converted (KRVConvertForField), a text cut to the
// field. Whether `value` was filled: a default already of the field's type
// that fits is left to be copied from the definition.
bool DefaultAsStored(const TKRVFieldDef& def, TKRVVariant& value) {
  if (def.DefaultExpression) {
    if (const TKRVVariant* result = def.DefaultExpression->GetValue(true)) value.Assign(*result, true);
  } else if (def.DefaultValue.DataType() != def.BaseType || def.DefaultValue.DataSize() > def.DataSize) {
    // A literal written as text ('2024-01-31' in a DATE column, '42' in an
    // INTEGER one) is stored as a value of the column's type, not as the
    // text's bytes; a number of another type (300 for a BYTE column, in a
    // definition made before defaults were checked) as its own number or
    // not at all.
    value.Assign(def.DefaultValue, true);
  } else {
    return false;
  }
  KRVConvertForField(value, def.BaseType, def.AdvancedType, def.Name);
  CutTextToField(value, def);
  return true;
}

}  // namespace

void TKRVBaseFieldManager::ApplyDefaultValues(TKRVBaseSession*, uint8_t* record) {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (IsBLOBBaseType(def->BaseType) || def->DefaultValue.IsNull()) continue;
    uint8_t* slot = record + def->Offset;
    try {
      TKRVVariant value;
      if (DefaultAsStored(*def, value)) value.GetData(slot, def->DataSize);
      else def->DefaultValue.GetData(slot, def->DataSize);
    } catch (const EKRVException& e) {
      // A default no row can take (a definition made before defaults were
      // checked): the refusal names the field and how to mend it.
      if (e.NativeErrorCode() == 30051) throw;
      KRVRaise(gStorageMessages, 30596, {def->Name, std::string(e.what())});
    }
    SetBitValue(false, i, record);
  }
}

void TKRVBaseFieldManager::FillAutoincFields(TKRVBaseSession* session, uint8_t* record) {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (!IsAutoincAdvancedType(def->AdvancedType)) continue;
    uint8_t* slot = record + def->Offset;
    size_t width = static_cast<size_t>(def->DataSize < 8 ? (def->DataSize > 0 ? def->DataSize : 0) : 8);
    uint8_t bytes[8] = {};
    if (IsBitSet(i, record)) {
      int64_t value = GetNextAutoincValue(session, i);
      KRVPutU64LE(bytes, static_cast<uint64_t>(value));
      std::memcpy(slot, bytes, width);
      SetBitValue(false, i, record);
    } else {
      std::memcpy(bytes, slot, width);
      if (width > 0 && width < 8 && IsSignedIntegerBaseType(def->BaseType) && (bytes[width - 1] & 0x80) != 0)
        std::memset(bytes + width, 0xFF, 8 - width);
      AdvanceAutoincCounter(session, i, static_cast<int64_t>(KRVGetU64LE(bytes)));
    }
  }
}

int64_t TKRVBaseFieldManager::GetNextAutoincValue(TKRVBaseSession* session, int32_t fieldNo) {
  int64_t value = NextAutoincValue(fieldNo);
  RecordLastValue(session, FieldDefs.GetFieldDef(fieldNo)->ObjectID, value);
  return value;
}

int64_t TKRVBaseFieldManager::GetLastAutoincValue(TKRVBaseSession* session, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount()) KRVRaise(gStorageMessages, 30402, {fieldNo});
  const TKRVFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
  if (auto* last = dynamic_cast<TKRVSessionNamedObjectSequenceValue*>(session->FindNamedObjectByID(def->ObjectID)))
    return last->Value;
  if (session->MultiUser) KRVRaise(gStorageMessages, 30012, {def->Name});
  if (!IsAutoincAdvancedType(def->AdvancedType)) return 0;
  CheckCounterFieldNo(fieldNo);
  return FAutoincCounters[static_cast<size_t>(fieldNo)];
}

namespace {

// Whether `value` lies ahead of `counter` in the direction the counter of
// `def` counts: above it counting up, below it counting down.
bool AheadOfCounter(const TKRVFieldDef& def, int64_t counter, int64_t value) {
  return def.AutoincIncrement < 0 ? value < counter : value > counter;
}

}  // namespace

void TKRVBaseFieldManager::AdvanceAutoincCounter(TKRVBaseSession* session, int32_t fieldNo, int64_t value) {
  CheckCounterFieldNo(fieldNo);
  int64_t& counter = FAutoincCounters[static_cast<size_t>(fieldNo)];
  const TKRVFieldDef* def = fieldNo < FieldDefs.GetCount() ? FieldDefs.GetFieldDef(fieldNo) : nullptr;
  if (def ? !AheadOfCounter(*def, counter, value) : counter >= value) return;
  FAutoincChangeStamp = NextAutoincChangeStamp();
  counter = value;
  if (def) RecordLastValue(session, def->ObjectID, value);
}

void TKRVBaseFieldManager::SetAutoincCounter(int32_t fieldNo, int64_t value) {
  CheckCounterFieldNo(fieldNo);
  FAutoincChangeStamp = NextAutoincChangeStamp();
  FAutoincCounters[static_cast<size_t>(fieldNo)] = value;
}

void TKRVBaseFieldManager::KeepAutoincValues(const uint8_t* record) {
  FAutoincChangeStamp = NextAutoincChangeStamp();
  for (int32_t i = 0; i < FieldDefs.GetCount() && i < AutoincCounterCount(); ++i) {
    const TKRVFieldDef* def = FieldDefs.GetFieldDef(i);
    if (!IsAutoincAdvancedType(def->AdvancedType) || IsBitSet(i, record)) continue;
    size_t width = static_cast<size_t>(def->DataSize < 8 ? (def->DataSize > 0 ? def->DataSize : 0) : 8);
    uint8_t bytes[8] = {};
    std::memcpy(bytes, record + def->Offset, width);
    if (width > 0 && width < 8 && IsSignedIntegerBaseType(def->BaseType) && (bytes[width - 1] & 0x80) != 0)
      std::memset(bytes + width, 0xFF, 8 - width);
    int64_t& counter = FAutoincCounters[static_cast<size_t>(i)];
    const auto value = static_cast<int64_t>(KRVGetU64LE(bytes));
    if (AheadOfCounter(*def, counter, value)) counter = value;
  }
}

void TKRVBaseFieldManager::CheckCounterFieldNo(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= AutoincCounterCount()) KRVRaise(gStorageMessages, 30403, {fieldNo});
}
