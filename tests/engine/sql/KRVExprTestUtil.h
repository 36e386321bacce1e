// Builders of expression trees for the node tests, a column reference that
// reads a value the test sets, and SQLite as the peer that says what an
// expression means.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExprNodes.h"
#include "platform/KRVCodePage.h"

namespace krvtest {

using P = TKRVExprNodePtr;

inline P Int(int32_t v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsInteger(v);
  return c;
}
inline P Big(int64_t v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsLargeInt(v);
  return c;
}
inline P Dbl(double v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsDouble(v);
  return c;
}
inline P Str(const std::string& v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.Clear(bftString);
  c->Value.SetAsString(v);
  return c;
}
inline P WStr(const std::u16string& v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.Clear(bftWideString);
  c->Value.SetAsWideString(v);
  return c;
}
inline P Bool(bool v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsBoolean(v);
  return c;
}
// NULL of a base type (0: no type, as the NULL literal).
inline P Null(TKRVBaseFieldType type = 0) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.Clear(type);
  return c;
}
inline P Date(int y, int m, int d) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsDate(KRVEncodeDate(y, m, d));
  return c;
}

inline std::vector<P> List() { return {}; }
template <class... R>
std::vector<P> List(P first, R... rest) {
  std::vector<P> v;
  v.push_back(std::move(first));
  (v.push_back(std::move(rest)), ...);
  return v;
}

// Comparison as SQL text builds it (strict NULLs, case-sensitive).
inline P Cmp(uint8_t op, P a, P b, bool strictNulls = true, bool caseInsensitive = false) {
  return std::make_unique<TKRVExprNodeComparison>(op, std::move(a), std::move(b), caseInsensitive, false,
                                                  strictNulls);
}
inline P Logic(uint8_t op, std::vector<P> children, const std::string& escape = "") {
  return std::make_unique<TKRVExprNodeBoolean>(op, std::move(children), true, false, escape);
}
template <class... R>
P Bool2(uint8_t op, R... children) {
  return Logic(op, List(std::move(children)...));
}
template <class... R>
P Arith(uint8_t op, R... children) {
  auto n = std::make_unique<TKRVExprNodeArithmetic>(op, true, false);
  (n->AddChild(std::move(children)), ...);
  return n;
}
template <class... R>
P StrFn(uint8_t op, R... children) {
  auto n = std::make_unique<TKRVExprNodeStringFunction>(op, true, false);
  (n->AddChild(std::move(children)), ...);
  return n;
}

// A column reference: reads `Current`, reports the declared type and size,
// and takes part in index search through `Cursor` and `FieldNo`.
class TTestField : public TKRVExprNodeFieldRef {
 public:
  TTestField(std::string name, TKRVAdvancedFieldType type, int32_t size = 0)
      : TKRVExprNodeFieldRef(true, false), FName(std::move(name)), FType(type), FSize(size) {
    Current.Clear(AdvancedTypeToBaseType(type));
  }
  TKRVVariant& GetValue() override {
    Value.Assign(Current, false);
    return Value;
  }
  TKRVAdvancedFieldType GetDataType() override { return FType; }
  int32_t GetDataSize() override { return FSize; }
  const std::string& GetFieldName() const override { return FName; }
  const std::string& GetTableName() const override { return Table; }
  bool GetIsOuterRef() const override { return Outer; }
  TKRVCursor* GetCursor() const override { return Cursor; }
  int32_t GetFieldNo() const override { return FieldNo; }

  TKRVVariant Current;
  std::string Table;
  bool Outer = false;
  TKRVCursor* Cursor = nullptr;
  int32_t FieldNo = 0;

 private:
  std::string FName;
  TKRVAdvancedFieldType FType;
  int32_t FSize;
};

// A node's value as text for comparing with SQLite: "NULL", integers and
// Booleans as digits (true 1), doubles with %.15g, strings as they are.
inline std::string ValueText(const TKRVVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.DataType() == bftLogical) return v.GetAsBoolean() ? "1" : "0";
  if (v.DataType() == bftSingle || v.DataType() == bftFloat || v.DataType() == bftExtended) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v.GetAsDouble());
    return text;
  }
  if (v.IsNumeric()) return std::to_string(v.GetAsLargeInt());
  return v.GetAsString();
}

// An in-memory SQLite database for asking what an expression gives.
class TSQLite {
 public:
  TSQLite() { sqlite3_open(":memory:", &FDb); }
  ~TSQLite() { sqlite3_close(FDb); }
  TSQLite(const TSQLite&) = delete;
  TSQLite& operator=(const TSQLite&) = delete;

  void Exec(const std::string& sql) { sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of the first row in the form of ValueText; "ERROR" when
  // the statement fails.
  std::string Scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "ERROR";
    std::string out = "ERROR";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_NULL: out = "NULL"; break;
        case SQLITE_INTEGER: out = std::to_string(sqlite3_column_int64(stmt, 0)); break;
        case SQLITE_FLOAT: {
          char text[64];
          std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(stmt, 0));
          out = text;
          break;
        }
        default: out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)); break;
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* Db() const { return FDb; }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace krvtest
