#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "KRVValueTestUtil.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVVariant.h"

namespace {

using krvtest::RaisedCode;

std::vector<uint8_t> Bytes(const TKRVVariant& v) {
  const auto* p = static_cast<const uint8_t*>(v.Data());
  return std::vector<uint8_t>(p, p + v.DataSize());
}

std::vector<uint8_t> Saved(const TKRVVariant& v) {
  TKRVMemoryStream stream;
  v.SaveToStream(stream);
  std::vector<uint8_t> out(static_cast<size_t>(stream.Size()));
  std::memcpy(out.data(), stream.Memory(), out.size());
  return out;
}

// Loads `bytes` into `v`; the native code raised, 0 when none.
int32_t Load(TKRVVariant& v, const std::vector<uint8_t>& bytes) {
  TKRVMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  return RaisedCode([&] { v.LoadFromStream(stream); });
}

// ---- life, raw data, typed access ----

TEST(TKRVVariant, NewValueIsNull) {
  TKRVVariant v(bftInteger);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);
  EXPECT_EQ(RaisedCode([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(v.GetAsString(), "");
  EXPECT_EQ(v.GetAsWideString(), u"");
  EXPECT_EQ(v.GetStringLength(), -1);
}

TEST(TKRVVariant, EmptyStringIsNotStored) {
  TKRVVariant v;
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftString);
  v.SetAsString("ab");
  EXPECT_EQ(v.GetStringLength(), 2);
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  TKRVVariant w(bftWideString);
  w.SetAsWideString(u"");
  EXPECT_TRUE(w.IsNull());
}

TEST(TKRVVariant, SettersKeepTheValuesType) {
  TKRVVariant v(bftInteger);
  v.SetAsString("42");
  EXPECT_EQ(v.DataType(), bftInteger);
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.GetAsInteger(), 42);
  EXPECT_EQ(v.GetAsString(), "42");
  EXPECT_EQ(v.GetAsDouble(), 42.0);

  TKRVVariant s;
  s.SetAsString("42");
  EXPECT_EQ(s.DataType(), bftString);
  EXPECT_EQ(s.DataSize(), 3);
  EXPECT_EQ(s.GetAsInteger(), 42);
  EXPECT_EQ(s.GetStringLength(), 2);

  TKRVVariant w;
  w.SetAsWideString(u"\u20ACx");
  EXPECT_EQ(w.DataSize(), 6);
  EXPECT_EQ(w.GetStringLength(), 2);
  EXPECT_EQ(w.GetAsString(), "\x80x");
}

TEST(TKRVVariant, EveryTypedAccessorRoundTrips) {
  TKRVVariant v;
  v.SetAsShortInt(-5);
  EXPECT_EQ(v.GetAsShortInt(), -5);
  v.Clear();
  v.SetAsSmallInt(-300);
  EXPECT_EQ(v.GetAsSmallInt(), -300);
  v.Clear();
  v.SetAsLargeInt(INT64_MIN);
  EXPECT_EQ(v.GetAsLargeInt(), INT64_MIN);
  v.Clear();
  v.SetAsByte(200);
  EXPECT_EQ(v.GetAsByte(), 200);
  v.Clear();
  v.SetAsWord(60000);
  EXPECT_EQ(v.GetAsWord(), 60000);
  v.Clear();
  v.SetAsCardinal(4000000000u);
  EXPECT_EQ(v.GetAsCardinal(), 4000000000u);
  EXPECT_EQ(v.GetAsLargeInt(), 4000000000);
  v.Clear();
  v.SetAsSingle(0.5f);
  EXPECT_EQ(v.GetAsSingle(), 0.5f);
  v.Clear();
  v.SetAsExtended(1.0L / 3);
  EXPECT_EQ(v.DataSize(), 10);
  EXPECT_EQ(v.GetAsExtended(), 1.0L / 3);
  v.Clear();
  v.SetAsCurrency(12.5);
  EXPECT_EQ(v.DataType(), bftCurrency);
  EXPECT_EQ(v.GetAsCurrency(), 12.5);
  v.Clear();
  v.SetAsDateNumber(738900);
  EXPECT_EQ(v.GetAsDateNumber(), 738900);
  EXPECT_EQ(v.GetAsString(), "1/15/2024");
  EXPECT_EQ(v.GetAsDate(), 738900 - 693594);
  v.Clear();
  v.SetAsTimeNumber(3600000);
  EXPECT_EQ(v.GetAsTimeNumber(), 3600000);
  EXPECT_DOUBLE_EQ(v.GetAsTime(), 1.0 / 24);
  v.Clear();
  v.SetAsDateTime(2.75);
  EXPECT_EQ(v.GetAsTimeStamp(), (TKRVTimeStamp{693596, 64800000}));
  EXPECT_EQ(v.GetAsDateTime(), 2.75);
  v.Clear();
  v.SetAsBoolean(true);
  EXPECT_EQ(Bytes(v), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_TRUE(v.GetAsBoolean());
  EXPECT_EQ(v.GetAsString(), "True");
  EXPECT_TRUE(v.IsNumeric() == false && v.IsString() == false && v.IsDateTime() == false);
}

TEST(TKRVVariant, FixedSizeSettersReuseTheBlock) {
  TKRVVariant v;
  v.SetAsInteger(1);
  const void* block = v.Data();
  int64_t allocated = EngineMemoryManager->AllocatedSize();
  v.SetAsInteger(2);
  v.SetNull();
  v.SetAsInteger(3);
  EXPECT_EQ(v.Data(), block);
  EXPECT_EQ(EngineMemoryManager->AllocatedSize(), allocated);
  EXPECT_EQ(v.GetAsInteger(), 3);
}

TEST(TKRVVariant, FailedSetterLeavesNullAndFailedGetterLeavesTheValue) {
  TKRVVariant v(bftInteger);
  v.SetAsInteger(7);
  EXPECT_EQ(RaisedCode([&] { v.SetAsString("abc"); }), 30051);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);

  TKRVVariant s;
  s.SetAsString("abc");
  EXPECT_EQ(RaisedCode([&] { s.GetAsInteger(); }), 30051);
  EXPECT_EQ(s.GetAsString(), "abc");
  EXPECT_EQ(RaisedCode([&] { s.SetAsBoolean(true); }), 0);  // a LOGICAL into a STRING: "True"
  EXPECT_EQ(s.GetAsString(), "True");
}

TEST(TKRVVariant, BorrowedBytesAreNeverWrittenOrFreed) {
  uint8_t buffer[4] = {5, 0, 0, 0};
  TKRVVariant v;
  v.SetData(buffer, 4, bftInteger, false);
  EXPECT_TRUE(v.IsReference());
  EXPECT_EQ(v.Data(), buffer);
  EXPECT_EQ(v.GetAsInteger(), 5);
  v.SetAsInteger(9);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_FALSE(v.IsReference());
  EXPECT_EQ(v.GetAsInteger(), 9);

  TKRVVariant source;
  source.SetAsString("abc");
  TKRVVariant view, copy;
  view.Assign(source, false);
  copy.Assign(source, true);
  EXPECT_EQ(view.Data(), source.Data());
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_EQ(copy.GetAsString(), "abc");
  view.Clear();  // leaves source's bytes alone
  EXPECT_EQ(source.GetAsString(), "abc");
}

// A copy of the size of the block the value owns goes into that block; a
// copy of another size, of NULL, or of its own bytes seen through a view
// comes out the same as a fresh copy would.
TEST(TKRVVariant, CopyingAssignReusesAnOwnedBlockOfTheSameSize) {
  TKRVVariant copy;
  TKRVVariant seven;
  seven.SetAsInteger(7);
  copy.Assign(seven, true);
  const void* block = copy.Data();
  TKRVVariant nine;
  nine.SetAsInteger(9);
  copy.Assign(nine, true);
  EXPECT_EQ(copy.Data(), block);
  EXPECT_EQ(copy.GetAsInteger(), 9);
  EXPECT_EQ(copy.DataType(), bftInteger);
  nine.SetAsInteger(10);  // the copy keeps its own bytes
  EXPECT_EQ(copy.GetAsInteger(), 9);
  EXPECT_FALSE(copy.IsReference());
  // Through a view of its own bytes.
  TKRVVariant view;
  view.Assign(copy, false);
  copy.Assign(view, true);
  EXPECT_EQ(copy.GetAsInteger(), 9);
  // Another type of the same size takes the type too.
  TKRVVariant word;
  word.SetData("ab\0", 3, bftString, true);
  TKRVVariant text;
  text.SetData("xyz", 3, bftBytes, true);
  word.Assign(text, true);
  EXPECT_EQ(word.DataType(), bftBytes);
  EXPECT_EQ(Bytes(word), (std::vector<uint8_t>{'x', 'y', 'z'}));
  // NULL, then a value again; then one of another size.
  TKRVVariant null;
  null.Clear(bftInteger);
  copy.Assign(null, true);
  EXPECT_TRUE(copy.IsNull());
  copy.Assign(seven, true);
  EXPECT_EQ(copy.GetAsInteger(), 7);
  TKRVVariant big;
  big.SetAsLargeInt(-5000000000LL);
  copy.Assign(big, true);
  EXPECT_EQ(copy.GetAsLargeInt(), -5000000000LL);
  EXPECT_EQ(copy.DataSize(), 8);
}

TEST(TKRVVariant, SetDataAndGetData) {
  TKRVVariant v;
  int32_t five = 5;
  v.SetData(&five, 4, bftInteger, true);
  uint8_t small[2];
  EXPECT_EQ(RaisedCode([&] { v.GetData(small, 2); }), 20056);
  int32_t out = 0;
  EXPECT_TRUE(v.GetData(&out, -1));
  EXPECT_EQ(out, 5);
  // The same block is reused for the same size, even from its own bytes.
  const void* block = v.Data();
  v.SetData(v.Data(), 4, bftInteger, true);
  EXPECT_EQ(v.Data(), block);
  TKRVVariant s;
  s.SetData("", 1, bftString, true);
  EXPECT_FALSE(s.GetData(&out, -1));  // an empty string
  // A raw value bigger than its type never spills over the getter's result.
  const uint8_t eight[8] = {1, 0, 0, 0, 9, 9, 9, 9};
  s.SetData(eight, 8, bftInteger, true);
  EXPECT_EQ(s.GetAsInteger(), 1);
}

TEST(TKRVVariant, ConvertToAndChangeDataType) {
  TKRVVariant memo;
  memo.SetData("abc", 3, bftMemo, false);
  memo.ConvertTo(bftString);
  EXPECT_EQ(memo.DataType(), bftString);
  EXPECT_EQ(memo.DataSize(), 4);
  EXPECT_FALSE(memo.IsReference());
  EXPECT_EQ(memo.GetAsString(), "abc");

  TKRVVariant v;
  v.SetAsString("12");
  v.ConvertTo(bftWord);
  EXPECT_EQ(v.DataType(), bftWord);
  EXPECT_EQ(v.GetAsWord(), 12);
  EXPECT_EQ(RaisedCode([&] { v.SetAsString("x"); }), 30051);  // a WORD value cannot hold it
}

TEST(TKRVVariant, ChangeDataTypeTurnsFailuresIntoNull) {
  TKRVVariant v;
  v.SetAsString("abc");
  EXPECT_EQ(RaisedCode([&] { v.ConvertTo(bftInteger); }), 30051);
  EXPECT_EQ(v.GetAsString(), "abc");
  v.ChangeDataType(bftInteger);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);
  TKRVVariant n(bftString);
  n.ChangeDataType(bftDate);
  EXPECT_EQ(n.DataType(), bftDate);
}

// ---- platform variant ----

TEST(TKRVVariant, PlatformVariantKinds) {
  struct Case {
    TKRVPlatformVariant in;
    TKRVBaseFieldType type;
    TKRVPlatformVariant out;
  };
  const Case cases[] = {
      {TKRVPlatformVariant::Integer(varSmallint, -2), bftSmallInt, TKRVPlatformVariant::Integer(varSmallint, -2)},
      {TKRVPlatformVariant::Integer(varInteger, -3), bftInteger, TKRVPlatformVariant::Integer(varInteger, -3)},
      {TKRVPlatformVariant::Integer(varShortInt, -4), bftShortInt, TKRVPlatformVariant::Integer(varShortInt, -4)},
      {TKRVPlatformVariant::Integer(varByte, 250), bftByte, TKRVPlatformVariant::Integer(varByte, 250)},
      {TKRVPlatformVariant::Integer(varWord, 60000), bftWord, TKRVPlatformVariant::Integer(varWord, 60000)},
      {TKRVPlatformVariant::Integer(varLongWord, 4000000000), bftCardinal,
       TKRVPlatformVariant::Integer(varLongWord, 4000000000)},
      {TKRVPlatformVariant::Integer(varInt64, INT64_MAX), bftLargeInt, TKRVPlatformVariant::Integer(varInt64, INT64_MAX)},
      {TKRVPlatformVariant::Float(varSingle, 0.25), bftSingle, TKRVPlatformVariant::Float(varDouble, 0.25)},
      {TKRVPlatformVariant::Float(varDouble, 1.5), bftFloat, TKRVPlatformVariant::Float(varDouble, 1.5)},
      {TKRVPlatformVariant::Float(varCurrency, 2.5), bftCurrency, TKRVPlatformVariant::Float(varDouble, 2.5)},
      {TKRVPlatformVariant::Float(varDate, 2.75), bftDateTime, TKRVPlatformVariant::Float(varDate, 2.75)},
      {TKRVPlatformVariant::WideText(u"\u20AC"), bftWideString, TKRVPlatformVariant::WideText(u"\u20AC")},
      {TKRVPlatformVariant::AnsiText("ab"), bftString, TKRVPlatformVariant::AnsiText("ab")},
      {TKRVPlatformVariant::AnsiText("cd", 287), bftString, TKRVPlatformVariant::AnsiText("cd")},
      {TKRVPlatformVariant::Boolean(true), bftLogical, TKRVPlatformVariant::Boolean(true)},
  };
  for (const Case& c : cases) {
    TKRVVariant v;
    v.SetAsVariant(c.in);
    EXPECT_EQ(v.DataType(), c.type) << c.in.VarType();
    EXPECT_EQ(v.GetAsVariant(), c.out) << c.in.VarType();
  }
  TKRVVariant b;
  b.SetAsVariant(TKRVPlatformVariant::Boolean(true));
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{1, 0}));  // the variant setter stores 1
  b.SetAsVariant(TKRVPlatformVariant::Null());
  EXPECT_TRUE(b.IsNull());
  EXPECT_TRUE(b.GetAsVariant().IsNull());
  TKRVVariant d(bftDate);
  d.SetAsDateNumber(738900);
  EXPECT_EQ(d.GetAsVariant(), TKRVPlatformVariant::Float(varDate, 738900 - 693594));
}

TEST(TKRVVariant, UnsupportedPlatformVariants) {
  TKRVVariant v;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { v.SetAsVariant(TKRVPlatformVariant::Tagged(varArray | varInteger)); }, &message), 30113);
  EXPECT_EQ(message.rfind("Unsupported Variant Type 8195", 0), 0u) << message;
  EXPECT_EQ(RaisedCode([&] { v.SetAsVariant(TKRVPlatformVariant::Tagged(288)); }), 30113);
  TKRVVariant memo;
  memo.SetData("abc", 3, bftMemo, true);
  EXPECT_EQ(RaisedCode([&] { memo.GetAsVariant(); }, &message), 30114);
  EXPECT_EQ(message.rfind("Unsupported Variant Type MEMO", 0), 0u) << message;
  TKRVVariant blob;
  blob.SetData("abc", 3, bftBlob, true);
  EXPECT_EQ(RaisedCode([&] { blob.GetAsVariant(); }), 30052);
}

// ---- arithmetic ----

TEST(TKRVVariant, AddFollowsTheResultType) {
  TKRVVariant a, b;
  a.SetAsString("ab");
  b.SetAsString("cd");
  a.Add(b);
  EXPECT_EQ(a.GetAsString(), "abcd");

  TKRVVariant nul(bftString);
  a.Add(nul);  // a NULL leaves a string alone
  EXPECT_EQ(a.GetAsString(), "abcd");

  TKRVVariant five;
  five.SetAsInteger(5);
  TKRVVariant s(bftString);
  s.Add(five);  // a NULL string takes a copy
  EXPECT_EQ(s.DataType(), bftInteger);
  EXPECT_EQ(s.GetAsInteger(), 5);

  TKRVVariant n;
  n.SetAsInteger(1);
  n.Add(TKRVVariant(bftInteger));
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftInteger);

  TKRVVariant max;
  max.SetAsInteger(INT32_MAX);
  TKRVVariant one;
  one.SetAsInteger(1);
  max.Add(one);
  EXPECT_EQ(max.GetAsInteger(), INT32_MIN);

  TKRVVariant w;
  w.SetAsWord(65535);
  one.Clear();
  one.SetAsShortInt(1);
  w.Add(one);  // WORD with SHORTINT gives INTEGER
  EXPECT_EQ(w.DataType(), bftInteger);
  EXPECT_EQ(w.GetAsInteger(), 65536);

  TKRVVariant t1, t2;
  t1.SetAsTimeStamp({1, 50000000});
  t2.SetAsTimeStamp({2, 50000000});
  t1.Add(t2);
  // Day 4 lies before 1899-12-30, where the time of day is stored negative.
  EXPECT_EQ(t1.GetAsTimeStamp(), (TKRVTimeStamp{4, -13600000}));
  // A TIME brings the empty day number into DATETIME arithmetic: it adds no
  // days, in either order and against a DATETIME.
  struct DateTimeCase {
    TKRVBaseFieldType LeftType;
    TKRVTimeStamp Left;
    TKRVBaseFieldType RightType;
    TKRVTimeStamp Right;
    TKRVTimeStamp Sum;
  };
  const DateTimeCase dateTimeCases[] = {
      {bftDate, {738900, 0}, bftTime, {0, 3600000}, {738900, 3600000}},
      {bftTime, {0, 3600000}, bftDate, {738900, 0}, {738900, 3600000}},
      {bftDateTime, {738900, 80000000}, bftTime, {0, 10000000}, {738901, 3600000}},
  };
  for (const DateTimeCase& c : dateTimeCases) {
    TKRVVariant l, r;
    auto set = [](TKRVVariant& v, TKRVBaseFieldType type, TKRVTimeStamp ts) {
      if (type == bftDate) v.SetAsDateNumber(ts.Date);
      else if (type == bftTime) v.SetAsTimeNumber(ts.Time);
      else v.SetAsTimeStamp(ts);
    };
    set(l, c.LeftType, c.Left);
    set(r, c.RightType, c.Right);
    l.Add(r);
    EXPECT_EQ(l.DataType(), bftDateTime);
    EXPECT_EQ(l.GetAsTimeStamp(), c.Sum) << int(c.LeftType) << " + " << int(c.RightType);
  }

  TKRVVariant wide;
  wide.SetAsWideString(u"x");
  TKRVVariant num;
  num.SetAsDouble(1.5);
  wide.Add(num);
  EXPECT_EQ(wide.GetAsWideString(), u"x1.5");

  TKRVVariant blob;
  blob.SetData("a", 1, bftBlob, true);
  EXPECT_EQ(RaisedCode([&] { blob.Add(blob); }), 30124);
}

// A LARGEINT running total (a SUM over whole numbers) plus each whole type:
// the exact sum, still LARGEINT; unsigned values are not read as negative;
// the total wraps at the end of its range as every integer sum does; a
// borrowed total leaves its lender's bytes alone; other addends change the
// type as the result-type table says.
TEST(TKRVVariant, AddToALargeIntTotal) {
  struct Case {
    const char* Name;
    void (*Set)(TKRVVariant&);
    int64_t Addend;
  };
  const Case cases[] = {
      {"SHORTINT", [](TKRVVariant& v) { v.SetAsShortInt(-128); }, -128},
      {"SMALLINT", [](TKRVVariant& v) { v.SetAsSmallInt(-32768); }, -32768},
      {"INTEGER", [](TKRVVariant& v) { v.SetAsInteger(INT32_MIN); }, INT32_MIN},
      {"LARGEINT", [](TKRVVariant& v) { v.SetAsLargeInt(int64_t{1} << 40); }, int64_t{1} << 40},
      {"BYTE", [](TKRVVariant& v) { v.SetAsByte(255); }, 255},
      {"WORD", [](TKRVVariant& v) { v.SetAsWord(65535); }, 65535},
      {"CARDINAL", [](TKRVVariant& v) { v.SetAsCardinal(UINT32_MAX); }, UINT32_MAX},
  };
  for (const Case& c : cases) {
    TKRVVariant total, addend;
    total.SetAsLargeInt(1000);
    c.Set(addend);
    total.Add(addend);
    total.Add(addend);
    EXPECT_EQ(total.DataType(), bftLargeInt) << c.Name;
    EXPECT_EQ(total.GetAsLargeInt(), 1000 + 2 * c.Addend) << c.Name;
  }

  TKRVVariant top, one;
  top.SetAsLargeInt(INT64_MAX);
  one.SetAsInteger(1);
  top.Add(one);
  EXPECT_EQ(top.GetAsLargeInt(), INT64_MIN);

  int64_t lent = 7;
  TKRVVariant borrowed;
  borrowed.SetData(&lent, 8, bftLargeInt, false);
  borrowed.Add(one);
  EXPECT_EQ(lent, 7);
  EXPECT_EQ(borrowed.GetAsLargeInt(), 8);

  TKRVVariant sum, half;
  sum.SetAsLargeInt(2);
  half.SetAsDouble(0.5);
  sum.Add(half);
  EXPECT_EQ(sum.DataType(), bftFloat);
  EXPECT_DOUBLE_EQ(sum.GetAsDouble(), 2.5);

  TKRVVariant kept;
  kept.SetAsLargeInt(3);
  kept.Add(TKRVVariant(bftInteger));  // a NULL addend makes the total NULL
  EXPECT_TRUE(kept.IsNull());
}

TEST(TKRVVariant, MultiplyAndDivide) {
  TKRVVariant t, f;
  t.SetAsBoolean(true);
  f.SetAsBoolean(false);
  t.Multiply(f);
  EXPECT_TRUE(t.GetAsBoolean());  // the OR of the two

  TKRVVariant a, b;
  a.SetAsInteger(-7);
  b.SetAsInteger(2);
  a.Divide(b);
  EXPECT_EQ(a.GetAsInteger(), -3);
  a.SetAsInteger(7);
  a.Divide(b);
  EXPECT_EQ(a.GetAsInteger(), 3);
  b.SetAsInteger(0);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { a.Divide(b); }, &message), 30128);
  EXPECT_EQ(message.rfind("Division error: Division by zero", 0), 0u) << message;
  a.SetAsInteger(INT32_MIN);
  b.SetAsInteger(-1);
  EXPECT_EQ(RaisedCode([&] { a.Divide(b); }), 30128);

  TKRVVariant x, zero;
  x.SetAsDouble(1);
  zero.SetAsDouble(0);
  EXPECT_EQ(RaisedCode([&] { x.Divide(zero); }), 30128);

  TKRVVariant m;
  m.SetAsInteger(0x10000);
  TKRVVariant m2;
  m2.SetAsInteger(0x10000);
  m.Multiply(m2);
  EXPECT_EQ(m.GetAsInteger(), 0);  // wraps

  TKRVVariant s, n;
  s.SetAsString("2");
  n.SetAsInteger(3);
  EXPECT_EQ(RaisedCode([&] { s.Multiply(n); }), 30126);
  EXPECT_EQ(RaisedCode([&] { s.Divide(n); }), 30127);
  EXPECT_EQ(s.GetAsString(), "2");  // unchanged by the refused operation

  TKRVVariant ts, ts2;
  ts.SetAsTimeStamp({4, 10});
  ts2.SetAsTimeStamp({2, 5});
  ts.Divide(ts2);
  EXPECT_EQ(ts.GetAsTimeStamp(), (TKRVTimeStamp{2, 2}));

  TKRVVariant nul(bftInteger);
  n.Multiply(nul);
  EXPECT_TRUE(n.IsNull());
}

TEST(TKRVVariant, Negate) {
  TKRVVariant v;
  v.SetAsInteger(INT32_MIN);
  EXPECT_THROW(v.Negate(), std::overflow_error);
  v.SetAsInteger(5);
  v.Negate();
  EXPECT_EQ(v.GetAsInteger(), -5);
  TKRVVariant b;
  b.SetAsByte(5);
  b.Negate();
  EXPECT_EQ(b.DataType(), bftByte);
  EXPECT_EQ(b.GetAsByte(), 251);
  TKRVVariant c;
  c.SetAsCardinal(1);
  c.Negate();
  EXPECT_EQ(c.GetAsCardinal(), 0xFFFFFFFFu);
  TKRVVariant s8;
  s8.SetAsShortInt(-128);
  s8.Negate();
  EXPECT_EQ(s8.GetAsShortInt(), -128);
  TKRVVariant l;
  l.SetAsBoolean(false);
  l.Negate();
  EXPECT_EQ(Bytes(l), (std::vector<uint8_t>{0xFF, 0xFF}));
  TKRVVariant d;
  d.SetAsDouble(1.5);
  d.Negate();
  EXPECT_EQ(d.GetAsDouble(), -1.5);
  TKRVVariant s;
  s.SetAsString("a");
  std::string message;
  EXPECT_EQ(RaisedCode([&] { s.Negate(); }, &message), 30123);
  EXPECT_EQ(message.rfind("Cannot invert value with not numeric type 'STRING'", 0), 0u) << message;
  TKRVVariant nul(bftString);
  EXPECT_NO_THROW(nul.Negate());
}

TEST(TKRVVariant, Compare) {
  TKRVVariant nul(bftInteger), five, nul2(bftInteger);
  five.SetAsInteger(5);
  EXPECT_EQ(nul.Compare(five, true, false, false), 3);
  EXPECT_EQ(nul.Compare(five, false, false, false), 1);
  EXPECT_EQ(five.Compare(nul, true, false, false), 4);
  EXPECT_EQ(five.Compare(nul, false, false, false), 2);
  EXPECT_EQ(nul.Compare(nul2, true, false, false), 5);
  EXPECT_EQ(nul.Compare(nul2, false, false, false), 0);
  TKRVVariant a, b;
  a.SetAsString("abcdef");
  b.SetAsString("ABC");
  EXPECT_EQ(a.Compare(b, false, true, true), 0);
  EXPECT_EQ(a.Compare(b, false, true, false), 2);
  EXPECT_EQ(a.Compare(b, false, false, true), 1);
}

// Text set by SetData without its terminator (CHAR, STRING, WIDECHAR,
// WIDESTRING) and memo text, which never has one, are read only over the
// value's DataSize bytes by every conversion and by Compare. Each value is
// tried in a buffer where other digits follow it and in an exact-size heap
// copy, which the sanitizer build watches.
TEST(TKRVVariant, UnterminatedTextIsReadOnlyOverItsSize) {
  const char ansi[] = "1234";
  const char16_t wide[] = u"1234";
  struct Case {
    TKRVBaseFieldType Type;
    const void* Buffer;
    int32_t Size;
  };
  const Case cases[] = {{bftChar, ansi, 2},     {bftString, ansi, 2},     {bftMemo, ansi, 2},
                        {bftWideChar, wide, 4}, {bftWideString, wide, 4}, {bftWideMemo, wide, 4}};
  TKRVVariant twelve, wideTwelve;
  twelve.SetAsString("12");
  wideTwelve.SetAsWideString(u"12");
  for (const Case& c : cases) {
    std::vector<uint8_t> exact(static_cast<const uint8_t*>(c.Buffer), static_cast<const uint8_t*>(c.Buffer) + c.Size);
    for (const void* buffer : {c.Buffer, static_cast<const void*>(exact.data())}) {
      SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << (buffer == c.Buffer ? " followed" : " exact"));
      TKRVVariant v;
      v.SetData(buffer, c.Size, c.Type, false);
      EXPECT_EQ(v.GetAsString(), "12");
      EXPECT_EQ(v.GetAsWideString(), u"12");
      EXPECT_EQ(v.GetAsInteger(), 12);
      EXPECT_EQ(v.Compare(twelve, true, false, false), kKRVCompareEqual);
      EXPECT_EQ(twelve.Compare(v, true, false, false), kKRVCompareEqual);
      EXPECT_EQ(v.Compare(wideTwelve, true, false, false), kKRVCompareEqual);
      TKRVVariant same;
      same.SetData(buffer, c.Size, c.Type, false);
      EXPECT_EQ(v.Compare(same, true, false, false), kKRVCompareEqual);
      v.ConvertTo(bftLargeInt);
      EXPECT_EQ(v.GetAsLargeInt(), 12);
    }
  }
  // BYTES compare as byte text, also only over their own bytes.
  TKRVVariant bytesA, bytesB;
  bytesA.SetData("12a", 2, bftBytes, false);
  bytesB.SetData("12b", 2, bftBytes, false);
  EXPECT_EQ(bytesA.Compare(bytesB, true, false, false), kKRVCompareEqual);
  // A memo without any bytes reads as empty text.
  TKRVVariant empty;
  empty.SetData(ansi, 0, bftMemo, false);
  EXPECT_EQ(empty.Compare(twelve, true, false, false), kKRVCompareLess);
}

// ---- stream format ----

TEST(TKRVVariantStream, HandCheckedFixtures) {
  TKRVVariant five;
  five.SetAsInteger(5);
  const std::vector<uint8_t> fiveBytes = {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(Saved(five), fiveBytes);
  TKRVVariant loaded;
  ASSERT_EQ(Load(loaded, fiveBytes), 0);
  EXPECT_EQ(loaded.DataType(), bftInteger);
  EXPECT_EQ(loaded.GetAsInteger(), 5);

  TKRVVariant nul(bftInteger);
  EXPECT_EQ(Saved(nul), (std::vector<uint8_t>{0x07, 0xFF}));
  TKRVVariant empty;
  empty.SetAsString("");
  EXPECT_EQ(Saved(empty), (std::vector<uint8_t>{0x03, 0xFF}));
  ASSERT_EQ(Load(loaded, {0x07, 0x01}), 0);  // any non-zero flag is NULL
  EXPECT_TRUE(loaded.IsNull());
  EXPECT_EQ(loaded.DataType(), bftInteger);

  TKRVVariant text;
  text.SetAsString("ab");
  EXPECT_EQ(Saved(text), (std::vector<uint8_t>{0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00}));
}

TEST(TKRVVariantStream, EveryTypeRoundTrips) {
  for (int t = 1; t <= 24; ++t) {
    auto type = static_cast<TKRVBaseFieldType>(t);
    std::vector<uint8_t> raw;
    if (type == bftChar || type == bftString) raw = {'x', 'y', 0};
    else if (type == bftWideChar || type == bftWideString) raw = {'x', 0, 0xAC, 0x20, 0, 0};
    else if (IsBLOBBaseType(type) || type == bftBytes || type == bftVarBytes) raw = {1, 2, 3, 0, 5};
    else
      for (int i = 0; i < GetDataTypeSize(type, 0); ++i) raw.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
    TKRVVariant v;
    v.SetData(raw.data(), static_cast<int32_t>(raw.size()), type, true);
    std::vector<uint8_t> stored = Saved(v);
    EXPECT_EQ(stored.size(), raw.size() + 6) << t;
    TKRVVariant back;
    ASSERT_EQ(Load(back, stored), 0) << t;
    EXPECT_EQ(back.DataType(), type) << t;
    EXPECT_FALSE(back.IsNull()) << t;
    EXPECT_FALSE(back.IsReference()) << t;
    EXPECT_EQ(Bytes(back), raw) << t;
    TKRVVariant nul(type);
    ASSERT_EQ(Load(back, Saved(nul)), 0) << t;
    EXPECT_TRUE(back.IsNull()) << t;
    EXPECT_EQ(back.DataType(), type) << t;
  }
}

TEST(TKRVVariantStream, DamagedInputIsRefusedBeforeAnythingIsAllocated) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"empty stream", {}, 10183},
      {"no null flag", {0x07}, 10184},
      {"short size", {0x07, 0x00, 0x04, 0x00}, 10185},
      {"INTEGER of 7 bytes", {0x07, 0x00, 0x07, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, 10185},
      {"size 0", {0x03, 0x00, 0x00, 0, 0, 0}, 10185},
      {"negative size", {0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 10185},
      {"no type", {0x00, 0x00, 0x01, 0, 0, 0, 1}, 10185},
      {"unknown type", {0x19, 0x00, 0x01, 0, 0, 0, 1}, 10185},
      {"odd wide size", {0x04, 0x00, 0x03, 0, 0, 0, 'a', 0, 0}, 10185},
      {"string without terminator", {0x03, 0x00, 0x02, 0, 0, 0, 'a', 'b'}, 10185},
      {"size beyond the stream", {0x13, 0x00, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2}, 10186},
      {"bytes cut short", {0x07, 0x00, 0x04, 0, 0, 0, 5, 0}, 10186},
  };
  for (const Case& c : cases) {
    TKRVVariant v;
    v.SetAsInteger(1);
    int64_t before = EngineMemoryManager->AllocatedSize();
    EXPECT_EQ(Load(v, c.bytes), c.code) << c.name;
    EXPECT_TRUE(v.IsNull()) << c.name;
    EXPECT_LE(EngineMemoryManager->AllocatedSize(), before) << c.name;
  }
}

}  // namespace
