// The text cipher of the backup files and of "DBPath.cfg": the PC1 stream
// cipher (128-bit key) whose output bytes are written as two letters each,
// 'a' + high nibble then 'a' + low nibble, so a line holds only the letters
// a to p. Every call starts again from the key; there is no state between
// calls, so the same text always gives the same letters.
//
// The clear byte, not the enciphered one, is mixed into the key after each
// byte, in both directions, so deciphering walks the key sequence of
// enciphering.
//
// Example (key "Vx7mQ2rLk9Dp4TzC"): "A" enciphers to "ng", "AB" to "ngdd"
// (worked out step by step in the tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TPc1Key = std::array<uint8_t, 16>;

// Limits of one call: clear bytes, and letters (two per byte).
constexpr size_t kTextCipherMaxBytes = 16500;
constexpr size_t kTextCipherMaxLetters = 2 * kTextCipherMaxBytes;

// The key the program uses unless its settings name another: the value of
// "Key" under the settings key "TextCipher" (16 characters), else this text.
constexpr char kDefaultTextCipherKey[] = "Vx7mQ2rLk9Dp4TzC";

// The letter text of `text`'s bytes, two letters per byte; empty for empty.
// Raises EAppError kErrCipherTextTooLong past 16500 bytes and
// kErrCipherTextHasZero for a zero byte (deciphering would cut the text
// there), and kErrCipherKeySetting when the key setting is not 16 bytes.
std::string EncodeText(std::string_view text);
// The clear text of a letter text; it ends before the first zero byte that
// comes out (a line made with another key or damaged gives wrong bytes and
// no error). Raises EAppError kErrCipherLettersTooLong past 33000 letters,
// kErrCipherLettersOddCount for an odd count and kErrCipherBadLetter for any
// character outside a to p, and kErrCipherKeySetting as above.
std::string DecodeText(std::string_view letters);

// The same with an explicit key (the program's own key is read by the two above).
std::string EncodeTextWithKey(std::string_view text, const TPc1Key& key);
std::string DecodeTextWithKey(std::string_view letters, const TPc1Key& key);

// DecodeTextWithKey of `count` letter texts into `texts` (as many), several
// side by side; stops before the first text DecodeTextWithKey would raise
// for. Answers how many were deciphered.
size_t DecodeTextsWithKey(const std::string* letters, size_t count, const TPc1Key& key, std::string* texts);

// The program's key: the setting, or kDefaultTextCipherKey when it is not
// set. Read once and kept; ReloadTextCipherKey reads it again.
TPc1Key TextCipherKey();
void ReloadTextCipherKey();
