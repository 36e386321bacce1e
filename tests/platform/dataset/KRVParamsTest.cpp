/*
 * Checks how SQL text with colon markers turns into text with question marks and a list of named
 * parameters, and how types and values enter that list. Parsing fills the list with untyped,
 * unbound entries; setters or dataset fields then bind them, and a lookup by name reads them back.
 * The value test carries one list through its steps in order, so later checks rest on values set
 * earlier.
 */
#include <gtest/gtest.h>

#include "KRVDataSetFixture.h"
#include "platform/dataset/KRVParams.h"

namespace krvtest {
namespace {

std::vector<std::string> Names(const TKRVParams& params) {
  std::vector<std::string> out;
  for (int i = 0; i < params.Count(); ++i) out.push_back(params[i].Name());
  return out;
}

TEST(KRVParams, ParserFindsMarkersOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* parsed;
    std::vector<std::string> names;
  };
  // The markers :A and :a give two question marks but one list entry, under the first spelling, so
  // the list can be shorter than the count of question marks. A doubled colon comes out as one
  // colon and makes no parameter; a colon before a space or the end of the text stays as it is.
  const Case cases[] = {
      {"SELECT * FROM T WHERE A = :A AND B = :b_2", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "b_2"}},
      {"WHERE X = ':NOT' AND Y = :Y", "WHERE X = ':NOT' AND Y = ?", {"Y"}},
      {"WHERE X = 'it''s :no' OR Z=:Z", "WHERE X = 'it''s :no' OR Z=?", {"Z"}},
      {"SELECT \":\" , [a:b] FROM T WHERE C = :C", "SELECT \":\" , [a:b] FROM T WHERE C = ?", {"C"}},
      {"-- :no\nWHERE A = :A /* :no */", "-- :no\nWHERE A = ? /* :no */", {"A"}},
      {"SELECT CAST(A AS TIME) WHERE T = '12:30' AND X::Y", "SELECT CAST(A AS TIME) WHERE T = '12:30' AND X:Y", {}},
      {"WHERE A = :A OR B = :a OR C = :CLAIMID", "WHERE A = ? OR B = ? OR C = ?", {"A", "CLAIMID"}},
      {"WHERE A = :\"my name\" AND B = : C", "WHERE A = ? AND B = : C", {"my name"}},
      {"WHERE A = :", "WHERE A = :", {}},
      {"WHERE N = 'unterminated :x", "WHERE N = 'unterminated :x", {}},
  };
  for (const Case& c : cases) {
    TKRVParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
    EXPECT_EQ(Names(params), c.names) << c.sql;
  }
  // Without creation the list stays as it is.
  TKRVParams kept;
  // OLD is not in the text parsed next, so a list rebuilt from that text would show A instead.
  kept.CreateParam(ftInteger, "OLD");
  EXPECT_EQ(kept.ParseSQL("WHERE A = :A", false), "WHERE A = ?");
  EXPECT_EQ(Names(kept), std::vector<std::string>{"OLD"});
}

TEST(KRVParams, ValuesTypesAndLookup) {
  TKRVParams params;
  params.ParseSQL("SELECT * FROM P WHERE CLAIMID = :CLAIMID AND PAGEID = :PAGEID AND D = :D", true);
  EXPECT_EQ(params.ParamByName("claimid").DataType(), ftUnknown);
  EXPECT_FALSE(params.ParamByName("CLAIMID").Bound());
  params.ParamByName("CLAIMID").SetAsInteger(42);
  params.ParamByName("PAGEID").SetAsString("7");
  // Day 36526 is 1/1/2000, and the 366 days of that leap year lead to 36892, 1/1/2001.
  params.ParamByName("D").SetAsDate(36892);
  EXPECT_EQ(params.ParamByName("CLAIMID").DataType(), ftInteger);
  EXPECT_TRUE(params.ParamByName("CLAIMID").Bound());
  EXPECT_EQ(params.ParamByName("PAGEID").AsInteger(), 7);
  EXPECT_EQ(params.ParamByName("D").AsString(), "1/1/2001");
  EXPECT_EQ(params.ParamByName("D").DataType(), ftDate);
  try {
    params.ParamByName("NOPE");
    // Reached only when the lookup of an unknown name returns instead of throwing.
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'NOPE' not found");
  }

  // A declared type stays when a value comes as a variant.
  TKRVParam& p = params.CreateParam(ftCurrency, "AMT");
  p.SetValue(Int(3));
  EXPECT_EQ(p.DataType(), ftCurrency);
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.AsInteger(), 0);

  // New text keeps the values of parameters of the same names.
  TKRVParams fresh;
  fresh.ParseSQL("UPDATE P SET X = :PAGEID WHERE CLAIMID = :claimid AND Q = :NEW", true);
  // Names match without regard to case: 42 moves from CLAIMID to claimid, which keeps its own
  // spelling. NEW has no counterpart and stays unbound.
  fresh.AssignValues(params);
  EXPECT_EQ(fresh.ParamByName("claimid").AsInteger(), 42);
  EXPECT_EQ(fresh[1].Name(), "claimid");
  EXPECT_EQ(fresh.ParamByName("PAGEID").AsString(), "7");
  EXPECT_FALSE(fresh.ParamByName("NEW").Bound());
  TKRVParams copy;
  copy.Assign(fresh);
  EXPECT_EQ(Names(copy), Names(fresh));
  copy.TakeFrom(params);
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(copy.ParamByName("AMT").DataType(), ftCurrency);
}

TEST(KRVParams, AssignFieldTakesTypeAndValue) {
  auto ds = MakePeople();
  ds->MoveBy(1);
  TKRVParam p("NAME");
  p.AssignField(*ds->FieldByName("NAME"));
  EXPECT_EQ(p.DataType(), ftString);
  EXPECT_EQ(p.AsString(), "bob");
  TKRVParam amount("AMOUNT");
  amount.SetDataType(ftFloat);
  amount.AssignFieldValue(*ds->FieldByName("AMOUNT"));
  EXPECT_EQ(amount.DataType(), ftFloat);
  EXPECT_TRUE(amount.IsNull());
  // A null taken from a field still counts as bound, unlike a parameter that was never given a
  // value.
  EXPECT_TRUE(amount.Bound());
}

}  // namespace
}  // namespace krvtest
