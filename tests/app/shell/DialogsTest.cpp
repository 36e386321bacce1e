// What "open with the shell" hands the desktop: web and mail addresses and
// files, never another scheme a link in a settings file could name.
#include "app/shell/Dialogs.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

TEST(ShellTarget, PassesWebMailAndFilesOnly) {
  const struct {
    const char* target;
    const char* url;  // empty: refused
  } cases[] = {
      {"http://example.com/a?b=1", "http://example.com/a?b=1"},
      {"HTTPS://example.com/", "https://example.com/"},
      {"mailto:support@example.com", "mailto:support@example.com"},
      {"file:///tmp/x.pdf", "file:///tmp/x.pdf"},
      {"/tmp/report.pdf", "file:///tmp/report.pdf"},
      {"javascript:alert(1)", ""},
      {"smb://server/share/run.desktop", ""},
      {"ftp://example.com/file", ""},
      {"apt:evil-package", ""},
      {"x-scheme-handler://run", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellTarget(c.target).toString(), c.url) << c.target;
  // A path without a scheme is made absolute.
  EXPECT_EQ(ShellTarget("rel/doc.pdf"), QUrl::fromLocalFile(QDir::current().absoluteFilePath("rel/doc.pdf")));
}

}  // namespace
