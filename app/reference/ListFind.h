// A list's find: the one rule by which the list's screen keeps a row and by
// which its export (and print) takes the same rows from the database.
//
// The typed text is matched literally: '%', '_' and the escape character
// '!' are plain characters in the statement's pattern (ESCAPE '!'). Letter
// case is folded as the engine's UPPER folds it, one Windows-1252
// character at a time by the code page's own table (KRVAnsiUpperChar): "ß"
// finds "ß" and never "SS", "ÿ" finds "Ÿ", and the screen never folds by
// other rules than the statement does. A text holding a character the code
// page cannot hold finds nothing, on screen and in the statement alike (no
// stored value holds it).
//
// The screen tests each row's stored value (its 1252 bytes, as the field
// gives them) with Matches; the statement takes Condition with its
// parameter set by SetParam. Both answer alike for every stored value.
#pragma once

#include <QString>

#include <string>
#include <string_view>

class TKRVParam;

class TListFind {
 public:
  enum class TKind { Contains, Equals };

  // No find: every row is kept and there is no condition.
  TListFind() = default;
  // The rows whose value holds `text` (Contains) or is `text` (Equals),
  // letters in any case.
  TListFind(const QString& text, TKind kind);

  bool Active() const { return FActive; }
  // Whether the row whose stored value is `stored` is kept.
  bool Matches(std::string_view stored) const;
  // The statement's condition on `field` for the parameter `param` (without
  // its colon): "UPPER(field) LIKE :param ESCAPE '!'" or "UPPER(field) =
  // :param". Empty when no find is set.
  std::string Condition(const std::string& field, const std::string& param) const;
  // The value the parameter takes: the pattern (Contains) or the folded
  // text (Equals); NULL, which no row matches, for a text the code page
  // cannot hold.
  void SetParam(TKRVParam& param) const;
  // That value as text (the pattern or the folded text; empty for NULL).
  std::string ParamValue() const;

 private:
  bool FActive = false;
  bool FStorable = false;  // the text is all code-page characters
  TKind FKind = TKind::Contains;
  std::string FFolded;  // the text in 1252, upper-cased by the code page's table
};
