// String utilities of the engine: SQL LIKE matching for byte and wide
// strings and wide case conversion. Character comparison and case follow the
// engine's collation (platform/KRVCollation.h): a character matches another
// when they are identical, or, ignoring case, when their upper-case forms are
// identical. Thread-safe.
#pragma once

#include <string>
#include <string_view>

// SQL LIKE. '%' matches any run of characters, '_' any one character; with
// `useEscape`, `escapeChar` makes the next pattern character literal (an
// escape at the very end never matches). '%' and '_' keep their meaning even
// when they are the escape character. A text that is used up matches only
// the rest of the pattern "" or a single "%": "abc" does not match "abc%%",
// and "" does not match "%%" or "_".
// Runs in O(text length * pattern length), whatever the pattern.
// The strings end at their first zero character, as zero-terminated text.
bool MatchLike(std::string_view text, std::string_view pattern, bool useEscape, char escapeChar,
               bool caseInsensitive);
bool MatchLikeWide(std::u16string_view text, std::u16string_view pattern, bool useEscape, char16_t escapeChar,
                   bool caseInsensitive);

// `text` up to its first zero character (all of it when it has none).
std::string_view TextUpToZero(std::string_view text);
// The literal of a pattern '%' literal '%' (a find bar's "contains"), the
// pattern taken up to its first zero: a literal of one character or more
// with no '%', '_' or escape character in it. False for every other
// pattern; MatchLike answers those by a search for the literal.
bool LikeContainsLiteral(std::string_view pattern, bool useEscape, char escapeChar, std::string_view& literal);

// A new string of the same length, each UTF-16 unit upper- or lower-cased.
std::u16string UpperCaseWide(std::u16string_view text);
std::u16string LowerCaseWide(std::u16string_view text);

// The engine's wide comparison service: -1, 0 or 1 by the collation.
int CompareWideText(std::u16string_view a, std::u16string_view b, bool caseInsensitive);
