/*
 * Gives the default answers of the provider operations that need more than an inline body, and
 * reads table and sort columns out of SQL text. Both SQL readers first turn the text into tokens
 * tagged with their parenthesis depth, then look for their clause at depth 0, so subqueries and
 * function arguments are passed over. They recognise a few simple shapes rather than parse SQL,
 * and answer an empty name or nullptr when what follows the clause does not fit.
 */
#include "platform/dataset/KRVProviderSupport.h"

#include <cctype>

#include "platform/dataset/KRVDataSet.h"

namespace KRVProviderSQL {

// One token of a SQL text: a word or quoted name (Name, Quoted), or a
// single punctuation character; strings, comments and blanks are skipped
// (a string reads as the token "'").
struct TToken {
  std::string Text;
  bool Name = false;
  bool Quoted = false;
  int Depth = 0;  // parentheses open before it
};

// Digits count as word characters, so a number also becomes a Name token; KRVIndexForOrderBy has
// to tell the two apart itself.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

size_t SkipQuoted(std::string_view sql, size_t at, char close) {
  for (++at; at < sql.size(); ++at) {
    if (sql[at] != close) continue;
    if (at + 1 < sql.size() && sql[at + 1] == close && close != ']') {
      ++at;  // a doubled quote stands for itself
      continue;
    }
    return at + 1;
  }
  return sql.size();
}

// Quoted names lose their outer quotes but keep the Quoted mark, which stops them from matching
// keywords.
std::vector<TToken> Tokens(std::string_view sql) {
  std::vector<TToken> tokens;
  int depth = 0;
  for (size_t at = 0; at < sql.size();) {
    const unsigned char c = static_cast<unsigned char>(sql[at]);
    if (std::isspace(c)) {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      const size_t end = sql.find('\n', at);
      at = end == std::string_view::npos ? sql.size() : end;
    } else if (sql.substr(at, 2) == "/*") {
      const size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '"' || c == '[' || c == '`') {
      const size_t end = SkipQuoted(sql, at, c == '[' ? ']' : static_cast<char>(c));
      // The guard matters when the opening quote is the last character: `end - at` is then 1, and
      // subtracting 2 would wrap around.
      const size_t inner = end - at >= 2 ? end - at - 2 : 0;
      tokens.push_back({std::string(sql.substr(at + 1, inner)), true, true, depth});
      at = end;
    } else if (c == '\'') {
      at = SkipQuoted(sql, at, '\'');
      // The placeholder keeps the string's place in the sequence, so that the tokens on either
      // side of it do not appear adjacent.
      tokens.push_back({"'", false, false, depth});
    } else if (IsWordChar(c)) {
      size_t end = at;
      while (end < sql.size() && IsWordChar(static_cast<unsigned char>(sql[end]))) ++end;
      tokens.push_back({std::string(sql.substr(at, end - at)), true, false, depth});
      at = end;
    } else {
      // Closing lowers the depth before the token is stored and opening raises it after, so both
      // parentheses carry the outer depth: "(a)" gives 0, 1, 0.
      if (c == ')') --depth;
      tokens.push_back({std::string(1, static_cast<char>(c)), false, false, depth});
      if (c == '(') ++depth;
      ++at;
    }
  }
  return tokens;
}

// `word` must be given in upper case, as only the token's letters are raised. The length test
// keeps the loop within both texts.
bool IsKeyword(const TToken& t, std::string_view word) {
  if (!t.Name || t.Quoted || t.Text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t.Text[i])) != word[i]) return false;
  return true;
}

bool IsAnyKeyword(const TToken& t, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (IsKeyword(t, w)) return true;
  return false;
}

// A possibly qualified name from `at` ("a.b.c" answers "c"); advances `at`.
bool ReadName(const std::vector<TToken>& tokens, size_t& at, std::string& name) {
  // On failure `at` is left where it was.
  if (at >= tokens.size() || !tokens[at].Name) return false;
  name = tokens[at++].Text;
  while (at + 1 < tokens.size() && tokens[at].Text == "." && tokens[at + 1].Name) {
    name = tokens[at + 1].Text;
    at += 2;
  }
  return true;
}

}  // namespace KRVProviderSQL

using namespace KRVProviderSQL;

int32_t IKRVProviderSupport::PSExecuteStatement(const std::string&, const TKRVParams*, TKRVCustomDataSet**) {
  KRVDatabaseError(krvdb::kNotSupported, &PSDataSet());
}

void IKRVProviderSupport::PSExecute() { KRVDatabaseError(krvdb::kNotSupported, &PSDataSet()); }

std::vector<TKRVDataIndexDef> IKRVProviderSupport::PSGetIndexDefs(TKRVIndexOptions types) {
  TKRVDataIndexDefs& defs = PSDataSet().IndexDefs();
  // The definitions are refreshed before they are read; the caller receives copies.
  defs.Update();
  std::vector<TKRVDataIndexDef> chosen;
  for (int i = 0; i < defs.Count(); ++i)
    if (types == 0 || (defs[i].Options & types) != 0) chosen.push_back(defs[i]);
  return chosen;
}

EKRVUpdateError IKRVProviderSupport::PSGetUpdateException(std::exception_ptr error, const EKRVUpdateError* previous) {
  const int32_t previousCode = previous ? previous->ErrorCode : 0;
  try {
    // Rethrowing is how the type behind the pointer is found. The catch for EKRVUpdateError must
    // stay ahead of the general one, which would otherwise take it and lose its context and code.
    // A null pointer throws nothing and ends, like a foreign exception type, in "Unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const EKRVUpdateError& e) {
    return e;
  } catch (const std::exception& e) {
    return EKRVUpdateError(e.what(), {}, 0, previousCode);
  } catch (...) {
  }
  return EKRVUpdateError("Unknown error", {}, 0, previousCode);
}

std::string KRVTableNameFromSQL(std::string_view sql) {
  const std::vector<TToken> tokens = Tokens(sql);
  // Depth 0 skips the inner FROM in "SELECT (SELECT x FROM b) FROM a" and the one in EXTRACT(YEAR
  // FROM d).
  size_t at = 0;
  while (at < tokens.size() && !(tokens[at].Depth == 0 && IsKeyword(tokens[at], "FROM"))) ++at;
  if (at == tokens.size()) return {};
  ++at;
  std::string name;
  // A subquery in the FROM clause starts with "(", which is no name, so the answer is empty.
  if (!ReadName(tokens, at, name)) return {};
  // An alias, then the end of the FROM list.
  if (at < tokens.size() && IsKeyword(tokens[at], "AS")) ++at;
  // Any other word here is taken as an alias. The join words must be excluded: in "FROM a JOIN b",
  // JOIN would pass for the alias and the check below would miss the join.
  if (at < tokens.size() && tokens[at].Name &&
      !IsAnyKeyword(tokens[at], {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "JOIN", "INNER", "LEFT", "RIGHT",
                                 "FULL", "CROSS", "NATURAL", "TOP", "EXCEPT", "INTERSECT"}))
    ++at;
  if (at < tokens.size() &&
      (tokens[at].Text == "," || IsAnyKeyword(tokens[at], {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL"})))
    return {};
  return name;
}

std::unique_ptr<TKRVDataIndexDef> KRVIndexForOrderBy(std::string_view sql) {
  const std::vector<TToken> tokens = Tokens(sql);
  size_t at = tokens.size();
  // There is no break, so the last ORDER BY at depth 0 wins; one inside OVER (...) is deeper and
  // does not count.
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (tokens[i].Depth == 0 && IsKeyword(tokens[i], "ORDER") && IsKeyword(tokens[i + 1], "BY")) at = i + 2;
  if (at >= tokens.size()) return nullptr;
  auto def = std::make_unique<TKRVDataIndexDef>();
  auto append = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
  // One round per term. "ORDER BY a, t.b DESC" ends with Fields "a;b" and DescFields "b".
  for (;;) {
    std::string name;
    // ReadName leaves `at` just past the name, so `at - 1` is its last part. An unquoted leading
    // digit means a column position such as "ORDER BY 2", which names no column.
    if (!ReadName(tokens, at, name) || (!tokens[at - 1].Quoted && std::isdigit(static_cast<unsigned char>(name[0]))))
      return nullptr;
    append(def->Fields, name);
    if (at < tokens.size() && IsAnyKeyword(tokens[at], {"ASC", "DESC"})) {
      if (IsKeyword(tokens[at], "DESC")) append(def->DescFields, name);
      ++at;
    }
    if (at >= tokens.size() || tokens[at].Text == ";") break;
    // Anything else after a term gives up the whole definition: in "LOWER(a)" the name LOWER is
    // followed by "(".
    if (tokens[at].Text != ",") return nullptr;
    ++at;
  }
  if (!def->DescFields.empty()) def->Options |= ixDescending;
  return def;
}
