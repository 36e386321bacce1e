#include "app/shell/ProgramPassword.h"

#include <gtest/gtest.h>

namespace {

// PBKDF2-HMAC-SHA256 vectors as published for RFC 7914 and the SHA-256
// counterparts of RFC 6070.
TEST(ProgramPassword, Pbkdf2MatchesThePublishedVectors) {
  EXPECT_EQ(Pbkdf2HmacSha256("passwd", "salt", 1, 32).toHex(),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  EXPECT_EQ(Pbkdf2HmacSha256("password", "salt", 1, 32).toHex(),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(Pbkdf2HmacSha256("password", "salt", 4096, 32).toHex(),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(ProgramPassword, StoredFormFitsTheColumnAndMatchesOnlyItsPassword) {
  const QString stored = HashProgramPassword("Secret ");
  EXPECT_EQ(stored.size(), 48);  // the column holds 50
  EXPECT_TRUE(stored.startsWith("$1$"));
  EXPECT_FALSE(stored.contains("Secret"));
  EXPECT_NE(HashProgramPassword("Secret "), stored);  // a new salt each time
  EXPECT_TRUE(ProgramPasswordMatches(stored, "Secret "));
  for (const char* other : {"secret ", "Secret", "Secret  ", ""}) {
    EXPECT_FALSE(ProgramPasswordMatches(stored, other)) << other;
  }
  EXPECT_TRUE(HashProgramPassword("").isEmpty());
  EXPECT_FALSE(ProgramPasswordMatches("", ""));
  // A password kept as typed by an older version still opens, exactly
  // (digested first, never compared as text).
  EXPECT_TRUE(ProgramPasswordMatches("OldPass", "OldPass"));
  EXPECT_FALSE(ProgramPasswordMatches("OldPass", "oldpass"));
  EXPECT_TRUE(ProgramPasswordMatches("$1$abc", "$1$abc"));  // not a digest, only like one
}

}  // namespace
