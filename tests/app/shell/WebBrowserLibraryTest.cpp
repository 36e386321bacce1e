// The browser window's library as the program finds it: the program itself
// links no web engine library; the window's library is found beside the
// program in the build tree and in an install's lib/ub04, where the web
// engine's start check runs from it; without it a page goes nowhere but
// the caller is answered.
#include "app/shell/WebBrowser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

const QString kProgram = QStringLiteral(KRV_PROGRAM_FILE);
const QString kLibrary = QStringLiteral(KRV_BROWSER_LIBRARY_FILE);

// Runs `program` with `arguments`; its exit code, -1 when it did not end
// normally within the bound.
int RunProgramFile(const QString& program, const QStringList& arguments, QString* output = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The web engine's own sized deletes and what it keeps to the end of the
  // process are not ours (the sanitizer build).
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, arguments);
  const bool done = p.waitForStarted(10000) && p.waitForFinished(120000);
  if (output) *output = QString::fromLocal8Bit(p.readAll());
  if (!done) {
    p.kill();
    p.waitForFinished(5000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(WebBrowserLibrary, TheProgramLinksNoWebEngineLibrary) {
  QString needed;
  QString dynamic;
  ASSERT_EQ(RunProgramFile(QStringLiteral("readelf"), {QStringLiteral("-d"), kProgram}, &dynamic), 0)
      << dynamic.toStdString();
  // The libraries it needs, without its search path (the build folder's).
  for (const QString& line : dynamic.split('\n'))
    if (line.contains(QLatin1String("(NEEDED)"))) needed += line + '\n';
  EXPECT_TRUE(needed.contains(QLatin1String("libQt6Widgets"))) << dynamic.toStdString();
  EXPECT_FALSE(needed.contains(QLatin1String("WebEngine"))) << dynamic.toStdString();
}

TEST(WebBrowserLibrary, TheProgramFindsItInTheBuildTreeAndInAnInstall) {
  EXPECT_EQ(QFileInfo(kLibrary).absolutePath(), QFileInfo(kProgram).absolutePath());
  EXPECT_EQ(QFileInfo(kLibrary).fileName(), QString::fromLatin1(kWebBrowserLibraryName));
  QString output;
  EXPECT_EQ(RunProgramFile(kProgram, {QString::fromLatin1(kWebEngineCheckArgument)}, &output), 0) << output.toStdString();
  // An install: bin/ub04, lib/ub04/ub04-browser.so.
  QTemporaryDir prefix;
  const QDir root(prefix.path());
  ASSERT_TRUE(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("lib/ub04")));
  const QString program = root.filePath(QStringLiteral("bin/ub04"));
  ASSERT_TRUE(QFile::copy(kProgram, program));
  ASSERT_TRUE(QFile::copy(kLibrary, root.filePath(QStringLiteral("lib/ub04/")) + kWebBrowserLibraryName));
  EXPECT_EQ(RunProgramFile(program, {QString::fromLatin1(kWebEngineCheckArgument)}, &output), 0) << output.toStdString();
  // Without the library the check says no, and the program still ends.
  ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("lib/ub04/")) + kWebBrowserLibraryName));
  EXPECT_EQ(RunProgramFile(program, {QString::fromLatin1(kWebEngineCheckArgument)}, &output), 1) << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("cannot be loaded"))) << output.toStdString();
}

TEST(WebBrowserLibrary, WithoutItAPageIsRefusedAndNothingIsLoaded) {
  QTemporaryDir empty;
  TWebBrowserLibrary browser;
  browser.Folders = {empty.path()};
  EXPECT_FALSE(browser.Loaded());
  EXPECT_FALSE(browser.BrowseTo(QStringLiteral("https://example.com/")));
  EXPECT_FALSE(browser.BrowseTo(QStringLiteral("https://example.com/")));  // looked for once
  EXPECT_FALSE(browser.Loaded());
  EXPECT_EQ(browser.RunWebEngineCheck(10), 1);
}

}  // namespace
