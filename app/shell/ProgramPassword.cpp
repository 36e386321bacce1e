#include "app/shell/ProgramPassword.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

constexpr char kPrefix[] = "$1$";
constexpr int kSaltBytes = 9;
constexpr int kKeyBytes = 24;
constexpr auto kBase64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

}  // namespace

QByteArray Pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int rounds, int length) {
  QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
  mac.addData(salt);
  mac.addData(QByteArray("\x00\x00\x00\x01", 4));
  QByteArray u = mac.result();
  QByteArray key = u;
  for (int i = 1; i < rounds; ++i) {
    mac.reset();
    mac.addData(u);
    u = mac.result();
    for (int b = 0; b < key.size(); ++b) key[b] = char(key[b] ^ u[b]);
  }
  return key.left(length);
}

namespace {

QString Digest(const QString& password, const QByteArray& salt) {
  return QString::fromLatin1(kPrefix) + QString::fromLatin1(salt.toBase64(kBase64)) + QLatin1Char('$') +
         QString::fromLatin1(Pbkdf2HmacSha256(password.toUtf8(), salt, kProgramPasswordRounds, kKeyBytes).toBase64(kBase64));
}

// The salt of a stored digest, or empty when `stored` is no digest.
QByteArray SaltOf(const QString& stored) {
  if (!stored.startsWith(QLatin1String(kPrefix)) || stored.size() != 48 || stored[15] != QLatin1Char('$')) return {};
  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(3, 12).toLatin1(),
                                                      kBase64 | QByteArray::AbortOnBase64DecodingErrors);
  return decoded && decoded.decoded.size() == kSaltBytes ? decoded.decoded : QByteArray();
}

}  // namespace

QString HashProgramPassword(const QString& password) {
  if (password.isEmpty()) return {};
  QByteArray salt(kSaltBytes, '\0');
  for (char& c : salt) c = char(QRandomGenerator::system()->bounded(256));
  return Digest(password, salt);
}

bool IsProgramPasswordDigest(const QString& stored) { return !SaltOf(stored).isEmpty(); }

QString ProgramPasswordDigestOf(const QString& stored) {
  return stored.isEmpty() || IsProgramPasswordDigest(stored) ? stored : HashProgramPassword(stored);
}

bool ProgramPasswordMatches(const QString& stored, const QString& typed) {
  if (stored.isEmpty() || typed.isEmpty()) return false;
  const QString digest = ProgramPasswordDigestOf(stored);
  const QByteArray salt = SaltOf(digest);
  // Compared without an early exit, so the time says nothing of where they differ.
  const QByteArray a = Digest(typed, salt).toLatin1(), b = digest.toLatin1();
  char diff = 0;
  for (int i = 0; i < a.size(); ++i) diff = char(diff | (a[i] ^ b[i]));
  return diff == 0;
}
