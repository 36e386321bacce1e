// How the program password is kept in tblSettings.ProgPassword: never as
// typed, but as a salted PBKDF2-HMAC-SHA256 digest that fits the column's
// 50 characters:
//
//   "$1$" + base64(9-byte random salt) + "$" + base64(24-byte key)   (48 characters)
//
// An empty column means no password. A value not of that form is a
// password kept as typed (an older version's database, or a backup an
// older version wrote). It is never compared as it stands: it is digested
// with a fresh salt like any password and the typed text compared with
// that digest, so it still opens with what was typed, exactly, letter case
// included. The program replaces it with its digest where it meets it: at
// start-up (where the file may be written) and when a restore writes it.

#pragma once

#include <QByteArray>
#include <QString>

// Iterations of PBKDF2 for a new digest.
constexpr int kProgramPasswordRounds = 20000;

// The stored form of `password` (never empty for a non-empty password; an
// empty password gives empty text). A new salt every call.
QString HashProgramPassword(const QString& password);
// Whether `stored` is a digest of the form above.
bool IsProgramPasswordDigest(const QString& stored);
// The stored form of what `stored` keeps: a digest as it is, a password
// kept as typed digested with a new salt; empty stays empty.
QString ProgramPasswordDigestOf(const QString& stored);
// Whether `typed` is the password `stored` keeps (a digest or, from an
// older version, the text itself, digested first). The digests are
// compared, never the texts. False for an empty `stored` or `typed`.
bool ProgramPasswordMatches(const QString& stored, const QString& typed);

// PBKDF2 (RFC 8018) with HMAC-SHA256, one block: `length` at most 32 bytes.
QByteArray Pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int rounds, int length);
