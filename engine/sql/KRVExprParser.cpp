// The expression parser: recursive descent over the lexer's tokens.
//
// Every rule answers a node, or none with the lexer possibly moved (callers
// that try something else restore the position first). Two guards keep the
// walk bounded: a nesting depth (kKRVMaxExpressionDepth) and a step budget,
// both kept in the lexer so that they span the whole statement, through
// the parsers of nested SELECTs.
// Rules that fail at a position are remembered for the rest of the parse,
// so text such as ((((a = 1)))) is not re-read once per alternative and
// level.
#include <charconv>
#include <mutex>
#include <set>
#include <utility>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/KRVConvertError.h"

namespace {

// Keyword codes of the SQL keyword table.
enum : int16_t {
  kwALL = 3, kwAND = 6, kwANY = 7, kwAS = 9, kwAVG = 14, kwBETWEEN = 16, kwCASE = 23, kwCAST = 24,
  kwCOALESCE = 32, kwCOUNT = 44, kwCURRENT_DATE = 48, kwCURRENT_TIME = 49, kwCURRENT_TIMESTAMP = 50,
  kwDATE = 53, kwDAY = 54, kwDISTINCT = 68, kwELSE = 72, kwEND = 73, kwESCAPE = 75, kwEXISTS = 80,
  kwEXTRACT = 82, kwFALSE = 83, kwFOR = 87, kwFROM = 90, kwHOUR = 99, kwIN = 102, kwIS = 114, kwLIKE = 123,
  kwLOWER = 125, kwMAX = 127, kwMEMORY = 128, kwMIN = 129, kwMINUTE = 131, kwMONTH = 133, kwNOT = 140,
  kwNULL = 141, kwOR = 150, kwPOSITION = 157, kwSECOND = 177, kwSELECT = 179, kwSOME = 185, kwSUBSTRING = 191,
  kwSUM = 192, kwTHEN = 196, kwTIME = 197, kwTIMESTAMP = 198, kwTRIM = 207, kwTRUE = 208, kwUNKNOWN = 211,
  kwUPPER = 213, kwWHEN = 222, kwYEAR = 228, kwLASTAUTOINC = 234, kwLTRIM = 239, kwRTRIM = 240, kwPOS = 241,
  kwLENGTH = 242, kwSYSDATE = 243, kwNOW = 244, kwTODATE = 245, kwTOSTRING = 246, kwMIMETOBIN = 263,
  kwROWNUM = 264, kwABS = 267, kwPOWER = 276, kwROUND = 278, kwSQRT = 282,
};

// The step budget of one statement's parse: far above any text a person
// writes, low enough that a pathological one ends in about a second.
constexpr int64_t kMaxParseSteps = 2000000;

std::mutex& SubqueryLock() {
  static std::mutex lock;
  return lock;
}

TKRVSubqueryFactory& SubqueryFactory() {
  static TKRVSubqueryFactory factory;
  return factory;
}

bool IsOperatorSign(const std::string& text) {
  // Every sign is one or two characters: a longer text (a name) is none.
  if (text.empty() || text.size() > 2) return false;
  return text == "=" || text == "<>" || text == "<" || text == ">" || text == "<=" || text == ">=" || text == "+" ||
         text == "-" || text == "*" || text == "/" || text == "||" || text == "|";
}

TKRVExprNodePtr MakeConst(const TKRVVariant& value) { return std::make_unique<TKRVExprNodeConst>(value); }

TKRVExprNodePtr MakeNullConst(TKRVBaseFieldType type) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.Clear(type);
  return c;
}

TKRVExprNodePtr MakeBoolean(uint8_t op, std::vector<TKRVExprNodePtr> children, bool caseInsensitive = true,
                            const std::string& escape = "") {
  return std::make_unique<TKRVExprNodeBoolean>(op, std::move(children), caseInsensitive, false, escape);
}

TKRVExprNodePtr MakeBoolean1(uint8_t op, TKRVExprNodePtr child) {
  std::vector<TKRVExprNodePtr> v;
  v.push_back(std::move(child));
  return MakeBoolean(op, std::move(v));
}

TKRVExprNodePtr MakeArith(uint8_t op, TKRVExprNodePtr a, TKRVExprNodePtr b = nullptr, TKRVExprNodePtr c = nullptr) {
  auto n = std::make_unique<TKRVExprNodeArithmetic>(op, true, false);
  n->AddChild(std::move(a));
  if (b) n->AddChild(std::move(b));
  if (c) n->AddChild(std::move(c));
  return n;
}

TKRVExprNodePtr MakeStringFn(uint8_t op, TKRVExprNodePtr a, TKRVExprNodePtr b = nullptr, TKRVExprNodePtr c = nullptr) {
  auto n = std::make_unique<TKRVExprNodeStringFunction>(op, true, false);
  n->AddChild(std::move(a));
  if (b) n->AddChild(std::move(b));
  if (c) n->AddChild(std::move(c));
  return n;
}

const TKRVExprNodeConst* AsConst(const TKRVExprNode* node) {
  return node ? const_cast<TKRVExprNode*>(node)->AsConst() : nullptr;
}
bool IsFieldNode(const TKRVExprNode* node) { return dynamic_cast<const TKRVExprNodeField*>(node) != nullptr; }

bool IsStringOrDateType(TKRVBaseFieldType type) {
  return IsStringBaseType(type) || IsDateTimeBaseType(type);
}

}  // namespace

TKRVSubqueryFactory KRVRegisterSubqueryFactory(TKRVSubqueryFactory factory) {
  std::lock_guard<std::mutex> guard(SubqueryLock());
  TKRVSubqueryFactory old = std::move(SubqueryFactory());
  SubqueryFactory() = std::move(factory);
  return old;
}

class TKRVSQLExpression::TParser {
 public:
  explicit TParser(TKRVSQLExpression& e) : E(e), L(*e.Lexer), T(e.Token), B(e.Lexer->Budget()) {
    std::lock_guard<std::mutex> guard(SubqueryLock());
    FSubquery = SubqueryFactory();
    ++B.Parsers;
  }
  ~TParser() { --B.Parsers; }
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  using P = TKRVExprNodePtr;

  // ---- tokens and errors ----
  void Next() { L.GetNextToken(T); }
  int32_t Pos() const { return L.GetPosition(); }
  void Restore(int32_t position) { L.SetPosition(position, T); }
  bool Sign(const char* s) const { return T.Kind == tktString && T.Text == s; }
  bool Kw(int16_t code) const { return IsKeywordToken(T, code); }
  bool Left() const { return T.Kind == tktLeftParenthesis; }
  bool Right() const { return T.Kind == tktRightParenthesis; }
  bool Comma() const { return T.Kind == tktComma; }

  [[noreturn]] void RaiseExpected(int32_t code, const std::string& expected) {
    KRVRaise(gSQLMessages, code, {expected, T.Text, T.Line, T.Column});
  }
  [[noreturn]] void RaiseFound(int32_t code) { KRVRaise(gSQLMessages, code, {T.Text, T.Line, T.Column}); }
  [[noreturn]] void RaiseArgument(int32_t code, const std::string& function) {
    KRVRaise(gSQLMessages, code, {function, T.Line, T.Column});
  }
  [[noreturn]] void RaiseAt(int32_t code) { KRVRaise(gSQLMessages, code, {T.Line, T.Column}); }

  // Counts nesting for the lifetime of one rule call.
  class TDepth {
   public:
    explicit TDepth(TParser& p) : FP(p) {
      if (++FP.B.Depth > kKRVMaxExpressionDepth || ++FP.B.Steps > kMaxParseSteps) {
        --FP.B.Depth;
        FP.RaiseAt(30530);
      }
    }
    ~TDepth() { --FP.B.Depth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

   private:
    TParser& FP;
  };

  enum TRule { rValue, rPrimary, rCondition };
  bool KnownFailure(TRule rule, int32_t position) const { return FFailed.count({position, rule}) != 0; }
  P Failed(TRule rule, int32_t position) {
    FFailed.insert({position, rule});
    Restore(position);
    return nullptr;
  }

  // ---- conditions ----
  P SearchCondition() {
    TDepth depth(*this);
    int32_t start = Pos();
    if (KnownFailure(rCondition, start)) return nullptr;
    P left = BooleanTerm();
    if (!left) return Failed(rCondition, start);
    if (!Kw(kwOR)) return left;
    // One OR over every term, as AND: a long chain stays one level deep
    // for every walk over the tree.
    std::vector<P> children;
    children.push_back(std::move(left));
    while (Kw(kwOR)) {
      Next();
      P right = BooleanTerm();
      if (!right) RaiseFound(30070);
      children.push_back(std::move(right));
    }
    return MakeBoolean(opOr, std::move(children));
  }

  P BooleanTerm() {
    P first = BooleanFactor();
    if (!first || !Kw(kwAND)) return first;
    std::vector<P> children;
    children.push_back(std::move(first));
    while (Kw(kwAND)) {
      Next();
      P factor = BooleanFactor();
      if (!factor) RaiseFound(30069);
      children.push_back(std::move(factor));
    }
    return MakeBoolean(opAnd, std::move(children));
  }

  P BooleanFactor() {
    if (!Kw(kwNOT)) return BooleanTest();
    Next();
    P test = BooleanTest();
    if (!test) return nullptr;
    return MakeBoolean1(opNot, std::move(test));
  }

  P BooleanTest() {
    P primary = BooleanPrimary();
    if (!primary || !Kw(kwIS)) return primary;
    Next();
    bool negated = false;
    if (Kw(kwNOT)) {
      negated = true;
      Next();
    }
    if (Kw(kwTRUE)) {
      Next();
      return negated ? MakeBoolean1(opNot, std::move(primary)) : std::move(primary);
    }
    if (Kw(kwFALSE)) {
      Next();
      return negated ? std::move(primary) : MakeBoolean1(opNot, std::move(primary));
    }
    if (Kw(kwUNKNOWN)) {
      Next();
      return MakeBoolean1(negated ? opIsNotNull : opIsNull, std::move(primary));
    }
    RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
  }

  P BooleanPrimary() {
    TDepth depth(*this);
    int32_t start = Pos();
    if (P predicate = Predicate()) return predicate;
    Restore(start);
    if (Left()) {
      Next();
      P condition = SearchCondition();
      if (condition && Right()) {
        Next();
        return condition;
      }
    }
    Restore(start);
    if (P value = RowValue()) return value;
    Restore(start);
    return nullptr;
  }

  // The predicate forms share their start (a row value), so it is read
  // once and the token after it chooses the form.
  P Predicate() {
    if (Kw(kwTRUE) || Kw(kwFALSE)) {
      TKRVVariant v;
      v.SetAsBoolean(Kw(kwTRUE));
      Next();
      return MakeConst(v);
    }
    if (Kw(kwEXISTS)) return Exists();
    P tested = RowValue();
    if (!tested) return nullptr;
    if (uint8_t code = ComparisonCode()) {
      Next();
      if (Kw(kwALL) || Kw(kwANY) || Kw(kwSOME)) {
        uint8_t quantifier = Kw(kwALL) ? 1 : 2;
        Next();
        P subquery = Subquery(true, false);
        if (!subquery) return nullptr;
        return std::make_unique<TKRVExprNodeComparison>(code, std::move(tested), std::move(subquery),
                                                        E.CaseInsensitive != 0, E.PartialCompareAllowed != 0,
                                                        E.StrictNulls != 0, quantifier);
      }
      P right = RowValue();
      if (!right) return nullptr;
      return Comparison(code, std::move(tested), std::move(right));
    }
    bool negated = false;
    if (Kw(kwNOT)) {
      negated = true;
      Next();
    }
    if (Kw(kwLIKE)) return Like(std::move(tested), negated);
    if (Kw(kwBETWEEN)) {
      Next();
      P low = RowValue();
      if (!low || !Kw(kwAND)) return nullptr;
      Next();
      P high = RowValue();
      if (!high) return nullptr;
      std::vector<P> children;
      children.push_back(std::move(tested));
      children.push_back(std::move(low));
      children.push_back(std::move(high));
      return MakeBoolean(negated ? opNotBetween : opBetween, std::move(children));
    }
    if (Kw(kwIN)) return In(std::move(tested), negated);
    if (!negated && Kw(kwIS)) {
      Next();
      bool isNot = false;
      if (Kw(kwNOT)) {
        isNot = true;
        Next();
      }
      if (!Kw(kwNULL)) return nullptr;
      Next();
      return MakeBoolean1(isNot ? opIsNotNull : opIsNull, std::move(tested));
    }
    return nullptr;
  }

  uint8_t ComparisonCode() const {
    if (T.Kind != tktString) return 0;
    if (T.Text == "=") return opEqual;
    if (T.Text == "<>") return opNotEqual;
    if (T.Text == ">") return opGreater;
    if (T.Text == "<") return opLess;
    if (T.Text == ">=") return opGreaterOrEqual;
    if (T.Text == "<=") return opLessOrEqual;
    return 0;
  }

  P Comparison(uint8_t code, P left, P right) {
    bool partial = false;
    if (E.PartialCompareAllowed) {
      int dropped = DropPartialStar(left.get());
      dropped |= DropPartialStar(right.get());
      partial = dropped != 0;
    }
    const TKRVExprNodeConst* leftConst = AsConst(left.get());
    const TKRVExprNodeConst* rightConst = AsConst(right.get());
    if (code == opEqual || code == opNotEqual) {
      // field = '' (or a NULL text or date) tests for NULL.
      for (int side = 0; side < 2; ++side) {
        P& field = side == 0 ? left : right;
        const TKRVExprNodeConst* constant = side == 0 ? rightConst : leftConst;
        if (constant && constant->Value.IsNull() && IsStringOrDateType(constant->Value.DataType()) &&
            IsFieldNode(field.get()))
          return MakeBoolean1(code == opEqual ? opIsNull : opIsNotNull, std::move(field));
      }
    }
    bool strict = true;
    for (int side = 0; side < 2; ++side) {
      const TKRVExprNode* one = side == 0 ? left.get() : right.get();
      const TKRVExprNodeConst* otherConst = side == 0 ? rightConst : leftConst;
      const TKRVExprNodeConst* oneConst = side == 0 ? leftConst : rightConst;
      if (otherConst && (otherConst->Value.IsNull() || IsStringOrDateType(otherConst->Value.DataType())) &&
          IsFieldNode(one))
        strict = false;
      if (oneConst && !oneConst->Value.IsNull() && IsStringBaseType(oneConst->Value.DataType()) &&
          (!otherConst || otherConst->Value.IsNull()))
        strict = false;
    }
    return std::make_unique<TKRVExprNodeComparison>(code, std::move(left), std::move(right), E.CaseInsensitive != 0,
                                                    partial, strict);
  }

  P Like(P tested, bool negated) {
    Next();
    P pattern = RowValue();
    if (!pattern) return nullptr;
    std::string escape;
    bool hasEscape = false;
    if (Kw(kwESCAPE)) {
      Next();
      escape = T.Kind == tktParameter && T.ParamValue ? T.ParamValue->GetAsString() : T.Text;
      if (escape.size() != 1) RaiseAt(20294);
      hasEscape = true;
      Next();
    }
    if (!hasEscape && IsLikePrefixPattern(pattern.get()) &&
        AsConst(pattern.get())->Value.GetAsWideString().find(u'_') == std::u16string::npos) {
      DropLastChar(pattern.get());
      return std::make_unique<TKRVExprNodeComparison>(negated ? opNotEqual : opEqual, std::move(tested),
                                                      std::move(pattern), E.CaseInsensitive != 0, true, false);
    }
    std::vector<P> children;
    children.push_back(std::move(tested));
    children.push_back(std::move(pattern));
    return MakeBoolean(negated ? opNotLike : opLike, std::move(children), E.CaseInsensitive != 0, escape);
  }

  P In(P tested, bool negated) {
    Next();
    if (!Left()) return nullptr;
    Next();
    std::vector<P> children;
    children.push_back(std::move(tested));
    if (Kw(kwSELECT)) {
      if (!FSubquery) return nullptr;
      children.push_back(FSubquery(&L, E.Query, true, false));
      L.GetCurrentToken(T);
      if (Right()) Next();
      return MakeBoolean(negated ? opNotIn : opIn, std::move(children));
    }
    for (;;) {
      P value = ValueExpression();
      if (!value) return nullptr;
      children.push_back(std::move(value));
      if (Comma()) Next();
      if (Right()) {
        Next();
        break;
      }
    }
    return MakeBoolean(negated ? opNotIn : opIn, std::move(children));
  }

  P Exists() {
    Next();
    int32_t open = 0;
    while (Left()) {
      ++open;
      Next();
    }
    if (!Kw(kwSELECT) || !FSubquery) return nullptr;
    P subquery = FSubquery(&L, E.Query, false, false);
    L.GetCurrentToken(T);
    for (int32_t i = 0; i < open; ++i) {
      if (!Right()) RaiseAt(30492);
      Next();
    }
    return MakeBoolean1(opExists, std::move(subquery));
  }

  // Any number of `(` then SELECT; none (position back) otherwise.
  P Subquery(bool mustHaveOneColumn, bool mustHaveOneRow) {
    int32_t start = Pos();
    int32_t open = 0;
    while (Left()) {
      ++open;
      Next();
    }
    if (!Kw(kwSELECT) || !FSubquery) {
      Restore(start);
      return nullptr;
    }
    P node = FSubquery(&L, E.Query, mustHaveOneColumn, mustHaveOneRow);
    L.GetCurrentToken(T);
    for (int32_t i = 0; i < open; ++i) Next();
    return node;
  }

  // A subquery followed by an operator is the first operand of a value
  // expression, not a row value of its own: (SELECT ...) + 1 keeps its + 1.
  P RowValue() {
    int32_t start = Pos();
    if (P subquery = Subquery(true, true)) {
      if (!Sign("+") && !Sign("-") && !Sign("*") && !Sign("/") && !Sign("||")) return subquery;
    }
    Restore(start);
    return ValueExpression();
  }

  // ---- values ----
  P ValueExpression() {
    TDepth depth(*this);
    int32_t start = Pos();
    if (KnownFailure(rValue, start)) return nullptr;
    if (P numeric = NumericExpression()) return numeric;
    Restore(start);
    // Date arithmetic, a date or time value, a text: a text is read once and
    // then looked at for the "text - date" form.
    if (P date = DateTimeValue()) {
      if (Sign("-") || Sign("+")) {
        bool minus = Sign("-");
        Next();
        if (P value = ValueExpression())
          return MakeArith(opAdd, std::move(date), MakeArith(minus ? opNegate : opAdd, std::move(value)));
      }
      Restore(start);
      if (P text = StringExpression()) {
        if (P sum = TextMinusDate(text)) return sum;
      }
      Restore(start);
      return DateTimeValue();
    }
    Restore(start);
    if (P text = StringExpression()) {
      int32_t after = Pos();
      if (P sum = TextMinusDate(text)) return sum;
      Restore(after);
      return text;
    }
    Restore(start);
    if (Kw(kwTRUE) || Kw(kwFALSE)) {
      TKRVVariant v;
      v.SetAsBoolean(Kw(kwTRUE));
      Next();
      return MakeConst(v);
    }
    if (Kw(kwNULL)) {
      Next();
      return MakeNullConst(bftInteger);
    }
    if (Kw(kwMIMETOBIN)) return MimeToBin();
    return Failed(rValue, start);
  }

  // `text` - a date or time value, or - a value that is no constant (a
  // column, a CAST, a subquery, a parenthesised value), which the
  // evaluation must find a DATE, or - NULL (the keyword or a NULL
  // parameter), which gives NULL; none when the text is not followed so.
  P TextMinusDate(P& text) {
    if (!Sign("-")) return nullptr;
    Next();
    int32_t start = Pos();
    P date = DateTimeValue();
    if (!date) {
      Restore(start);
      date = Primary();
      const TKRVExprNodeConst* constant = AsConst(date.get());
      if (constant && !constant->Value.IsNull()) date.reset();
    }
    if (!date) return nullptr;
    return MakeArith(opAdd, std::move(text), MakeArith(opNegate, std::move(date)));
  }

  P NumericExpression() {
    TDepth depth(*this);
    P first = Term();
    if (!first) return nullptr;
    if (Sign("+") || Sign("-")) {
      auto sum = std::make_unique<TKRVExprNodeArithmetic>(opAdd, true, false);
      sum->AddChild(std::move(first));
      while (Sign("+") || Sign("-")) {
        P term = Term();  // the factor reads the sign
        if (!term) return nullptr;
        sum->AddChild(std::move(term));
      }
      first = std::move(sum);
    }
    if (Sign("||")) return nullptr;
    return first;
  }

  P Term() {
    P left = Factor();
    if (!left) return nullptr;
    while (Sign("*") || Sign("/")) {
      uint8_t op = Sign("*") ? opMultiply : opDivide;
      Next();
      P right = Factor();
      if (!right) return nullptr;
      left = MakeArith(op, std::move(left), std::move(right));
    }
    return left;
  }

  P Factor() {
    bool minus = false;
    if (Sign("-")) {
      minus = true;
      Next();
      if (P lowest = LowestLargeInt()) return lowest;
    } else if (Sign("+")) {
      Next();
    }
    P primary = NumericPrimary();
    if (!primary) return nullptr;
    return minus ? MakeArith(opNegate, std::move(primary)) : std::move(primary);
  }

  // After a minus: the literal 9223372036854775808, which only the lowest
  // LARGEINT can be, gives that number; beyond 64 bits on its own, it could
  // not be negated.
  P LowestLargeInt() {
    if (T.Kind != tktInt || T.Text != "9223372036854775808") return nullptr;
    TKRVVariant v;
    v.SetAsLargeInt(INT64_MIN);
    Next();
    return MakeConst(v);
  }

  P NumericPrimary() {
    int32_t start = Pos();
    if (P primary = Primary()) {
      const TKRVExprNodeConst* constant = AsConst(primary.get());
      if (constant && !IsNumericBaseType(constant->Value.DataType())) return nullptr;
      return primary;
    }
    Restore(start);
    return NumericFunction();
  }

  P StringExpression() {
    TDepth depth(*this);
    P first = StringPrimary();
    if (!first) return nullptr;
    if (!Sign("||") && !Sign("+")) return first;
    auto concat = std::make_unique<TKRVExprNodeStringFunction>(opConcat, true, false);
    concat->AddChild(std::move(first));
    while (Sign("||") || Sign("+")) {
      Next();
      int32_t after = Pos();
      if (P next = StringPrimary())
        concat->AddChild(std::move(next));
      else
        Restore(after);
    }
    return concat;
  }

  P StringPrimary() {
    int32_t start = Pos();
    if (P primary = Primary()) return primary;
    Restore(start);
    if (P function = StringFunction()) return function;
    Restore(start);
    return DateTimeValue();
  }

  P Primary() {
    TDepth depth(*this);
    int32_t start = Pos();
    if (KnownFailure(rPrimary, start)) return nullptr;
    if (P constant = Constant()) return constant;
    if (P field = FieldReference()) return field;
    Restore(start);
    if (P aggregate = Aggregate()) return aggregate;
    Restore(start);
    if (P subquery = Subquery(true, false)) return subquery;
    if (Kw(kwCOALESCE)) return Coalesce();
    if (Kw(kwCASE)) return Case();
    if (Left()) {
      Next();
      P value = ValueExpression();
      if (value && Right()) {
        Next();
        return value;
      }
      Restore(start);
    }
    if (P cast = Cast()) return cast;
    return Failed(rPrimary, start);
  }

  P Constant() {
    switch (T.Kind) {
      case tktInt: {
        TKRVVariant v;
        int64_t number = 0;
        auto result = std::from_chars(T.Text.data(), T.Text.data() + T.Text.size(), number);
        if (result.ec == std::errc() && result.ptr == T.Text.data() + T.Text.size()) {
          if (number < 2147483647)
            v.SetAsInteger(static_cast<int32_t>(number));
          else
            v.SetAsLargeInt(number);
        } else {
          v.SetAsString(T.Text);  // out of range: the value's own error
          v.ConvertTo(bftLargeInt);
        }
        Next();
        return MakeConst(v);
      }
      case tktFloat: {
        TKRVVariant v;
        v.SetAsString(T.Text);
        v.ConvertTo(bftFloat);
        Next();
        return MakeConst(v);
      }
      case tktQuotedString: {
        TKRVVariant v(bftString);
        v.SetAsString(T.Text);
        Next();
        return MakeConst(v);
      }
      case tktParameter: {
        auto c = std::make_unique<TKRVExprNodeConst>();
        c->TakeMarkerValue(T.ParamValue.get());
        Next();
        return c;
      }
      default: break;
    }
    if (Kw(kwNULL)) {
      Next();
      return MakeNullConst(bftInteger);
    }
    if (Kw(kwDATE) || Kw(kwTIME) || Kw(kwTIMESTAMP)) return DateLiteral();
    return nullptr;
  }

  P DateLiteral() {
    int16_t kind = T.KeywordCode;
    Next();
    if (T.Kind != tktQuotedString) {
      // DATE and TIME also name types; only a literal form is parsed here.
      if (kind == kwDATE) RaiseFound(20283);
      if (kind == kwTIME) RaiseFound(20285);
      RaiseFound(20287);
    }
    TKRVDateTime value = 0;
    TKRVVariant v;
    // A literal of the right shape naming no real day or time (2024-02-30)
    // is refused like one of the wrong shape.
    auto reads = [&](bool (*reader)(std::string_view, TKRVDateTime&)) {
      try {
        return reader(T.Text, value);
      } catch (const EKRVConvertError&) {
        return false;
      }
    };
    if (kind == kwDATE) {
      if (!reads(&StrToDateLiteral)) RaiseExpected(20284, "YYYY-MM-DD");
      v.SetAsDate(value);
    } else if (kind == kwTIME) {
      if (!reads(&StrToTimeLiteral)) RaiseExpected(20286, "HH:MM:SS");
      v.SetAsTime(value);
    } else {
      if (!reads(&StrToDateTimeLiteral)) RaiseExpected(20288, "YYYY-MM-DD");
      v.SetAsDateTime(value);
    }
    Next();
    return MakeConst(v);
  }

  P FieldReference() {
    if (T.Kind != tktString && T.Kind != tktBracketedString) return nullptr;
    if (T.Kind == tktString && IsOperatorSign(T.Text)) return nullptr;
    std::string table;
    std::string field = T.Text;
    Next();
    if (T.Kind == tktDot) {
      Next();
      if (T.Kind == tktNone) return nullptr;
      table = field;
      field = T.Text;
      Next();
    }
    if (Left()) return nullptr;
    return std::make_unique<TKRVExprNodeField>(E.Cursor, field, table);
  }

  // ---- aggregates and special forms ----
  P Aggregate() {
    if (Kw(kwCOUNT)) {
      int32_t start = Pos();
      Next();
      if (Left()) {
        Next();
        if (Sign("*")) {
          Next();
          if (!Right()) RaiseExpected(30073, ")");
          Next();
          return std::make_unique<TKRVExprNodeAggregated>(opCountAll);
        }
      }
      Restore(start);
    }
    uint8_t code = Kw(kwCOUNT) ? opCount : Kw(kwAVG) ? opAvg : Kw(kwMAX) ? opMax : Kw(kwMIN) ? opMin
                                                                                   : Kw(kwSUM) ? opSum : 0;
    if (!code) return nullptr;
    Next();
    bool distinct = false;
    if (Kw(kwDISTINCT)) {
      distinct = true;
      Next();
    }
    if (!Left()) RaiseExpected(30074, "(");
    Next();
    if (Kw(kwDISTINCT)) {  // COUNT(DISTINCT x) is read as COUNT DISTINCT (x)
      distinct = true;
      Next();
    }
    P value = ValueExpression();
    if (!value) RaiseArgument(30102, OperatorName(code));
    if (!Right()) RaiseExpected(30075, ")");
    Next();
    return std::make_unique<TKRVExprNodeAggregated>(code, std::move(value), distinct);
  }

  P Cast() {
    if (!Kw(kwCAST)) return nullptr;
    int32_t start = Pos();
    Next();
    if (!Left()) {
      Restore(start);
      return nullptr;
    }
    Next();
    P argument;
    TToken after;
    if (Kw(kwNULL) && L.PeekNextToken(after) && (IsKeywordToken(after, kwAS) || after.Kind == tktComma)) {
      argument = MakeNullConst(bftInteger);
      Next();
    } else {
      argument = ValueExpression();
      if (!argument) RaiseArgument(30102, "CAST");
    }
    if (Comma() || Kw(kwAS)) Next();
    TKRVAdvancedFieldType type = TypeNameToAdvancedType(T.Text);
    if (!IsComparableAdvancedType(type)) KRVRaise(gSQLMessages, 30077, {AdvancedTypeName(type)});
    Next();
    P length;
    if (Left()) {
      Next();
      length = ArgNumeric();
      if (!length) RaiseArgument(30102, "CAST");
      if (!Right()) RaiseExpected(30465, ")");
      Next();
      if (!Right()) RaiseExpected(30465, ")");
    } else if (!Right()) {
      RaiseExpected(30076, ")");
    }
    Next();
    return std::make_unique<TKRVExprNodeCast>(std::move(argument), std::move(length), type);
  }

  P Coalesce() {
    Next();
    if (!Left()) RaiseExpected(20275, "(");
    Next();
    std::vector<P> values;
    while (!Right()) {
      P value = ValueExpression();
      if (!value) RaiseAt(20276);
      values.push_back(std::move(value));
      if (Comma()) Next();
    }
    if (values.empty()) RaiseAt(20276);
    Next();
    return std::make_unique<TKRVExprNodeCase>(std::move(values));
  }

  P Case() {
    Next();
    std::unique_ptr<TKRVExprNodeCase> node;
    bool searched = Kw(kwWHEN);
    if (searched) {
      node = std::make_unique<TKRVExprNodeCase>();
    } else {
      P input = ValueExpression();
      if (!input) RaiseFound(30467);
      node = std::make_unique<TKRVExprNodeCase>(std::move(input));
      if (!Kw(kwWHEN)) RaiseExpected(30468, "WHEN");
    }
    while (Kw(kwWHEN)) {
      Next();
      P when = searched ? SearchCondition() : ValueExpression();
      if (!when) RaiseFound(searched ? 30474 : 30469);
      if (!Kw(kwTHEN)) RaiseExpected(searched ? 30475 : 30470, "THEN");
      Next();
      P then = ValueExpression();
      if (!then) RaiseFound(searched ? 30476 : 30469);
      node->AddWhen(std::move(when));
      node->AddThen(std::move(then));
    }
    if (Kw(kwELSE)) {
      Next();
      P otherwise = ValueExpression();
      if (!otherwise) RaiseFound(searched ? 30477 : 30471);
      node->SetElse(std::move(otherwise));
    }
    if (!Kw(kwEND)) RaiseExpected(searched ? 30478 : 30472, "END");
    Next();
    return node;
  }

  P MimeToBin() {
    Next();
    if (!Left()) RaiseExpected(30479, "(");
    Next();
    if (T.Kind != tktQuotedString) KRVRaise(gSQLMessages, 30480, {"MimeToBin()", T.Text, T.Line, T.Column});
    TKRVVariant v(bftString);
    v.SetAsString(T.Text);
    Next();
    if (!Right()) RaiseExpected(30481, ")");
    Next();
    return std::make_unique<TKRVExprNodeBlob>(MakeConst(v));
  }

  // Function arguments: the form's own rule first, then any value
  // expression, so that a CASE, a date or a text can stand everywhere.
  P ArgString() {
    int32_t start = Pos();
    if (P text = StringExpression()) return text;
    Restore(start);
    return ValueExpression();
  }
  P ArgNumeric() {
    int32_t start = Pos();
    if (P number = NumericExpression()) return number;
    Restore(start);
    return ValueExpression();
  }

  // Expects `(` after a function word (raising `code` otherwise) and moves
  // past it.
  void OpenParenthesis(int32_t code) {
    Next();
    if (!Left()) RaiseExpected(code, "(");
    Next();
  }
  void CloseParenthesis(int32_t code) {
    if (!Right()) RaiseExpected(code, ")");
    Next();
  }

  P StringFunction() {
    uint8_t code = Kw(kwUPPER) ? opUpper : Kw(kwLOWER) ? opLower : Kw(kwTRIM) ? opTrim : Kw(kwLTRIM) ? opLTrim
                                                                                   : Kw(kwRTRIM) ? opRTrim : 0;
    if (code) {
      OpenParenthesis(30090);
      int32_t start = Pos();
      P argument = ArgString();
      if (!argument) {
        Restore(start);
        if (Right()) Next();
        KRVRaise(gSQLMessages, 30092, {OperatorName(code), T.Text, T.Line, T.Column});
      }
      CloseParenthesis(30091);
      return MakeStringFn(code, std::move(argument));
    }
    if (Kw(kwSUBSTRING)) {
      OpenParenthesis(30098);
      P text = ArgString();
      if (!text) RaiseArgument(30099, "SUBSTRING");
      if (!Comma() && !Kw(kwFROM)) RaiseExpected(30100, ",' or 'from");
      Next();
      P start = ArgNumeric();
      if (!start) RaiseArgument(30101, "SUBSTRING");
      P length;
      if (Comma() || Kw(kwFOR)) {
        Next();
        length = ArgNumeric();
        if (!length) RaiseArgument(30101, "SUBSTRING");
        CloseParenthesis(30104);
      } else {
        if (!Right()) RaiseExpected(30103, ")' or ',' or 'FOR");
        Next();
      }
      return MakeStringFn(opSubstring, std::move(text), std::move(start), std::move(length));
    }
    if (Kw(kwTOSTRING)) {
      OpenParenthesis(30093);
      P value = ValueExpression();
      if (!value) RaiseArgument(30094, "TOSTRING");
      if (!Comma() && !Kw(kwFROM)) RaiseExpected(30095, ",");
      Next();
      if (T.Kind != tktQuotedString) RaiseFound(30096);
      std::string format = T.Text;
      Next();
      CloseParenthesis(30097);
      return std::make_unique<TKRVExprNodeDateFunction>(opToString, format, std::move(value));
    }
    return nullptr;
  }

  P NumericFunction() {
    if (Kw(kwPOSITION) || Kw(kwPOS)) {
      OpenParenthesis(30078);
      P searched = ArgString();
      if (!searched) RaiseArgument(30079, "POS");
      if (!Comma() && !Kw(kwIN)) RaiseExpected(30080, ",' or 'IN");
      Next();
      P text = ArgString();
      if (!text) RaiseArgument(30081, "POS");
      CloseParenthesis(30082);
      return MakeStringFn(opPosition, std::move(searched), std::move(text));
    }
    if (Kw(kwEXTRACT)) {
      OpenParenthesis(20277);
      static const int16_t kParts[] = {kwYEAR, kwMONTH, kwDAY, kwHOUR, kwMINUTE, kwSECOND};
      const char* expected = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
      if (T.Kind != tktReservedWord) RaiseExpected(20278, expected);
      int part = -1;
      for (int i = 0; i < 6; ++i)
        if (Kw(kParts[i])) part = i;
      if (part < 0) RaiseExpected(20279, expected);
      Next();
      if (!Kw(kwFROM)) RaiseExpected(20280, "FROM");
      Next();
      P value = ValueExpression();
      if (!value) RaiseArgument(20281, "EXTRACT (... FROM ...)");
      CloseParenthesis(20282);
      return std::make_unique<TKRVExprNodeDateFunction>(opExtract, std::move(value), static_cast<uint8_t>(part));
    }
    if (Kw(kwLENGTH)) {
      OpenParenthesis(30083);
      P text = ArgString();
      if (!text) RaiseArgument(30085, "LENGTH");
      CloseParenthesis(30084);
      return MakeStringFn(opLength, std::move(text));
    }
    if (Kw(kwLASTAUTOINC)) {
      OpenParenthesis(30086);
      std::string table = T.Text;
      Next();
      bool inMemory = E.InMemory != 0;
      if (Kw(kwMEMORY)) {
        inMemory = true;
        Next();
      }
      if (!Comma()) RaiseExpected(30334, ",");
      Next();
      std::string field = T.Text;
      Next();
      CloseParenthesis(30089);
      return std::make_unique<TKRVExprNodeSystem>(opLastAutoinc, inMemory, field, table, E.DatabaseName,
                                                  E.SessionName, E.EngineSession);
    }
    if (Kw(kwROWNUM)) {
      Next();
      return std::make_unique<TKRVExprNodeSystem>(opRowNum, false, "", "", "", "");
    }
    if (Kw(kwPOWER)) {
      OpenParenthesis(20264);
      P base = ArgNumeric();
      if (!base) RaiseArgument(20265, "POWER");
      if (!Comma()) RaiseAt(20267);
      Next();
      P exponent = ArgNumeric();
      if (!exponent) RaiseArgument(20268, "POWER");
      CloseParenthesis(20266);
      return MakeArith(opPower, std::move(base), std::move(exponent));
    }
    if (Kw(kwROUND)) {
      OpenParenthesis(30502);
      P value = ArgNumeric();
      if (!value) RaiseArgument(30503, "ROUND");
      P digits, mode;
      if (Comma()) {
        Next();
        digits = ArgNumeric();
        if (!digits) RaiseArgument(30504, "ROUND");
        if (Comma()) {
          Next();
          if (T.Kind != tktReservedWord) RaiseArgument(30505, "ROUND");
          TKRVVariant code;
          code.SetAsInteger(T.KeywordCode);
          mode = MakeConst(code);
          Next();
        }
      }
      CloseParenthesis(30506);
      return MakeArith(opRound, std::move(value), std::move(digits), std::move(mode));
    }
    if (T.Kind == tktReservedWord && T.KeywordCode >= kwABS && T.KeywordCode <= kwSQRT) {
      // ABS .. SQRT, without POWER and ROUND: codes 50 .. 65 in table order.
      uint8_t code = static_cast<uint8_t>(opAbs + (T.KeywordCode - kwABS));
      std::string name = T.Text;
      OpenParenthesis(20261);
      P argument = ArgNumeric();
      if (!argument) RaiseArgument(20262, name);
      CloseParenthesis(20263);
      return MakeArith(code, std::move(argument));
    }
    return nullptr;
  }

  P DateTimeValue() {
    if (Kw(kwSYSDATE) || Kw(kwNOW) || Kw(kwCURRENT_TIMESTAMP)) {
      Next();
      return std::make_unique<TKRVExprNodeDateFunction>(opNow);
    }
    if (Kw(kwCURRENT_TIME)) {
      Next();
      return std::make_unique<TKRVExprNodeDateFunction>(opCurrentTime);
    }
    if (Kw(kwCURRENT_DATE)) {
      Next();
      return std::make_unique<TKRVExprNodeDateFunction>(opCurrentDate);
    }
    if (Kw(kwTODATE)) {
      OpenParenthesis(30105);
      P text = ArgString();
      if (!text) RaiseArgument(30107, "ToDate");
      if (!Comma()) RaiseExpected(30108, ",");
      Next();
      if (T.Kind != tktQuotedString) RaiseFound(30109);
      std::string format = T.Text;
      Next();
      CloseParenthesis(30106);
      return std::make_unique<TKRVExprNodeDateFunction>(opToDate, format, std::move(text));
    }
    // A DATE, TIME or TIMESTAMP literal is a date value as a date parameter
    // is, so DATE '2024-03-05' + 1 is date arithmetic, not a concatenation.
    if (Kw(kwDATE) || Kw(kwTIME) || Kw(kwTIMESTAMP)) return DateLiteral();
    if (T.Kind == tktParameter && T.ParamValue && IsDateTimeBaseType(T.ParamValue->DataType())) {
      P constant = MakeConst(*T.ParamValue);
      Next();
      return constant;
    }
    return nullptr;
  }

 private:
  TKRVSQLExpression& E;
  TKRVLexer& L;
  TToken& T;
  TKRVLexer::TParseBudget& B;
  TKRVSubqueryFactory FSubquery;
  std::set<std::pair<int32_t, int>> FFailed;
};

// ---- parse entry points ----

namespace {

// Nothing left to parse: the place named is that of the statement's last
// token.
[[noreturn]] void RaiseAtStatementEnd(TKRVLexer& lexer, TToken& token, int32_t code) {
  const int32_t at = lexer.GetPosition();
  TToken last;
  if (at > 0 && lexer.SetPosition(at - 1, last)) {
    token.Line = last.Line;
    token.Column = last.Column;
  }
  lexer.MoveTo(at);
  KRVRaise(gSQLMessages, code, {token.Line, token.Column});
}

}  // namespace

// LASTAUTOINC opens its table in the query's database and session.
void TKRVSQLExpression::TakeQueryPlace(TKRVQuery* query) {
  if (!query) return;
  DatabaseName = query->DatabaseName();
  SessionName = query->SessionName();
  EngineSession = query->EngineSession;
  if (query->InMemory()) InMemory = 1;
}

void TKRVSQLExpression::ParseCondition(TKRVQuery* query, TKRVLexer* lexer) {
  FRoot.reset();
  Query = query;
  TakeQueryPlace(query);
  Lexer = lexer;
  if (!Lexer->GetCurrentToken(Token)) RaiseAtStatementEnd(*Lexer, Token, 30118);
  TParser parser(*this);
  TKRVExprNodePtr root = parser.SearchCondition();
  if (!root) {
    Lexer->GetCurrentToken(Token);
    parser.RaiseFound(30066);
  }
  FRoot = std::move(root);
  FlattenAnd();
  if (Cursor) PrepareRoot();
}

void TKRVSQLExpression::ParseValue(TKRVQuery* query, TKRVLexer* lexer) {
  Lexer = lexer;
  Query = query;
  TakeQueryPlace(query);
  if (!Lexer->GetCurrentToken(Token)) RaiseAtStatementEnd(*Lexer, Token, 30136);
  TParser parser(*this);
  FRoot = parser.ValueExpression();
}

void TKRVSQLExpression::ParseSubquery(TKRVQuery* query, TKRVLexer* lexer) {
  Lexer = lexer;
  Query = query;
  TakeQueryPlace(query);
  if (!Lexer->GetCurrentToken(Token)) RaiseAtStatementEnd(*Lexer, Token, 30497);
  TParser parser(*this);
  FRoot = parser.Subquery(false, false);
}

void TKRVSQLExpression::ParseFilter(TKRVCursor* cursor, const std::string& text, bool caseInsensitive,
                                    bool partialCompareAllowed) {
  FRoot.reset();
  FilterLeftTokens = false;
  Cursor = cursor;
  CaseInsensitive = caseInsensitive ? 1 : 0;
  PartialCompareAllowed = partialCompareAllowed ? 1 : 0;
  TKRVLexer lexer(text, nullptr, false);
  if (lexer.StatementCount() == 0) KRVRaise(gSQLMessages, 30119);
  lexer.NextStatement();
  try {
    ParseCondition(nullptr, &lexer);
  } catch (...) {
    Lexer = nullptr;
    throw;
  }
  TToken rest;
  FilterLeftTokens = lexer.GetCurrentToken(rest);
  Lexer = nullptr;
}

bool TKRVSQLExpression::IsValidExpression(const std::string& text) {
  try {
    TKRVLexer lexer(text, nullptr, true);
    if (lexer.StatementCount() != 1) return false;
    lexer.NextStatement();
    Lexer = &lexer;
    struct TReset {
      TKRVLexer*& L;
      ~TReset() { L = nullptr; }
    } reset{Lexer};
    ParseValue(nullptr, &lexer);
    if (!FRoot) return false;
    TToken rest;
    return !lexer.GetCurrentToken(rest);
  } catch (const std::exception&) {
    return false;
  }
}
