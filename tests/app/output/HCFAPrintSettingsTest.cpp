#include "app/output/HCFAPrintSettings.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "OutputTestUtil.h"
#include "ScriptedDialogs.h"
#include "app/shell/AppErrors.h"
#include "app/shell/IniFile.h"

namespace {

TEST(HCFAPrintSettings, DefaultsWithoutTheFileAndReadingNeverCreatesIt) {
  TOutputScratch scratch;
  THCFAPrintSettings s(HCFAPosFilePath());
  EXPECT_EQ(HCFAPosFilePath(), scratch.IniPath());
  EXPECT_EQ(s.FOffsetX, 0);
  EXPECT_EQ(s.FOffsetY, 0);
  EXPECT_EQ(s.FCarrX, 0);
  EXPECT_EQ(s.FCarrY, 0);
  EXPECT_EQ(s.FVertSpace, 0);
  EXPECT_EQ(s.FBottomRowOption, 0);
  EXPECT_EQ(s.FPaperTray, 2000);
  EXPECT_EQ(s.FDefaultName, "");
  EXPECT_EQ(s.FFont.family(), "ARIAL");
  EXPECT_EQ(s.FFont.pointSize(), 10);
  EXPECT_FALSE(s.FFont.bold());
  EXPECT_FALSE(s.FFont.italic());
  EXPECT_FALSE(QFile::exists(scratch.IniPath()));
}

TEST(HCFAPrintSettings, ValuesAsReadWithoutRange) {
  TOutputScratch scratch;
  struct Case { const char* ini; int x; bool bold; int tray; };
  const Case cases[] = {
      {"[HCFAPos]\nX=80\n[Font]\nDefaultBold=2\n", 80, true, 2000},
      {"[hcfapos]\nx = -3\n[Font]\nDefaultBold=0\n[Printer]\nPaperTray=7\n", -3, false, 7},
      {"[HCFAPos]\nX=abc\n[Font]\nDefaultBold=yes\n[Printer]\nPaperTray=\n", 0, false, 2000},
      {"[HCFAPos]\nX=+4\n[Font]\nDefaultBold=-1\n[Printer]\nPaperTray=-1\n", 4, true, -1},
  };
  for (const Case& c : cases) {
    scratch.WriteIni(c.ini);
    THCFAPrintSettings s(scratch.IniPath());
    EXPECT_EQ(s.FOffsetX, c.x) << c.ini;
    EXPECT_EQ(s.FFont.bold(), c.bold) << c.ini;
    EXPECT_EQ(s.FPaperTray, c.tray) << c.ini;
  }
}

// A hand-written file: the writers change only their own entries, keep
// comments, blank lines, order and CR LF, and add missing keys at the end
// of their section.
TEST(HCFAPrintSettings, WritersKeepTheFilesOtherLines) {
  TOutputScratch scratch;
  scratch.WriteIni("; print positions\r\n[Printer]\r\nDefaultName=Old Printer\r\nPaperTray=15\r\n\r\n"
                   "[HCFAPos]\r\nX=3\r\nOther=keep\r\n");
  THCFAPrintSettings s(scratch.IniPath());
  s.FOffsetX = -7;
  s.FVertSpace = 2;
  s.FFont = QFont("Courier New");
  s.FFont.setPointSize(12);
  s.FFont.setItalic(true);
  s.FDefaultName = "New Printer";
  s.FPaperTray = 3;
  s.SavePrintSettings();
  EXPECT_EQ(scratch.ReadIni(),
            "; print positions\r\n[Printer]\r\nDefaultName=Old Printer\r\nPaperTray=15\r\n\r\n"
            "[HCFAPos]\r\nX=-7\r\nOther=keep\r\nY=0\r\n\r\n[CarrPos]\r\nX=0\r\nY=0\r\n\r\n[VertSpace]\r\nValue=2\r\n\r\n"
            "[BottomRowOption]\r\nValue=0\r\n\r\n[Font]\r\nDefaultFace=Courier New\r\nDefaultSize=12\r\n"
            "DefaultBold=0\r\nDefaultItalic=1\r\n");
  const QByteArray afterSettings = scratch.ReadIni();
  s.SaveDefaultPrinter();
  QByteArray expected = afterSettings;
  expected.replace("DefaultName=Old Printer", "DefaultName=New Printer");
  EXPECT_EQ(scratch.ReadIni(), expected);
  s.SavePaperTray();
  expected.replace("PaperTray=15", "PaperTray=3");
  EXPECT_EQ(scratch.ReadIni(), expected);
}

TEST(HCFAPrintSettings, NewObjectsReadWhatWasSavedOldOnesKeepTheirValues) {
  TOutputScratch scratch;
  THCFAPrintSettings before(scratch.IniPath());
  THCFAPrintSettings writer(scratch.IniPath());
  writer.FOffsetY = 12;
  writer.FFont.setBold(true);
  writer.SavePrintSettings();
  THCFAPrintSettings after(scratch.IniPath());
  EXPECT_EQ(after.FOffsetY, 12);
  EXPECT_TRUE(after.FFont.bold());
  EXPECT_EQ(before.FOffsetY, 0);
  // The file made by the first write, LF-free Windows style.
  EXPECT_TRUE(scratch.ReadIni().startsWith("[HCFAPos]\r\nX=0\r\nY=12\r\n"));
}

// A settings file that cannot be written (a folder missing, a folder or a
// named pipe at the name, the file-size limit standing for a full disk)
// raises nothing: the object keeps the new values and says it holds what
// the file does not, the file is left as it was, and the clerk is told
// once, naming the file, what was not saved and why.
TEST(HCFAPrintSettings, AWriteTheFileRefusesIsToldOnceAndStopsNothing) {
  struct TCase {
    const char* name;
    const char* file;  // in the scratch folder
    std::function<void(const QString& path)> before, after;  // before the object is made, after
    const char* why;   // in the message
    bool full = false;  // written under a file-size limit of 0
  };
  const auto pipe = [](const QString& path) {
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  };
  const auto file = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[HCFAPos]\nX=1\n");
  };
  const TCase cases[] = {
      {"a folder missing", "missing-folder/HCFAPos.ini", {}, {}, "Unable to write to"},
      {"a folder at the name", "HCFAPos.ini", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, {},
       "is not a regular file"},
      {"a pipe put there after the read", "HCFAPos.ini", file, pipe, "is not a regular file"},
      {"a full disk", "HCFAPos.ini", file, {}, "File too large", true},
  };
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOutputScratch scratch;
    TScriptedDialogs dialogs;
    const QString path = scratch.Path(c.file);
    if (c.before) c.before(path);
    THCFAPrintSettings s(path);
    if (c.after) c.after(path);
    s.FPaperTray = 3;
    s.FOffsetX = 5;
    s.FDefaultName = "Front Desk";
    rlimit limit {}, was {};
    ::getrlimit(RLIMIT_FSIZE, &was);
    limit = was;
    if (c.full) limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    s.SavePaperTray();
    s.SavePrintSettings();
    s.SaveDefaultPrinter();
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_TRUE(s.Unsaved());
    EXPECT_EQ(s.FPaperTray, 3);
    EXPECT_EQ(s.FOffsetX, 5);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    const QString told = dialogs.Shown[0].text;
    EXPECT_TRUE(told.contains(path)) << told.toStdString();
    EXPECT_TRUE(told.contains(c.why)) << told.toStdString();
    EXPECT_TRUE(told.contains("settings on screen")) << told.toStdString();
    if (c.full) {
      EXPECT_TRUE(told.startsWith("The paper source could not be saved.")) << told.toStdString();
      EXPECT_EQ(scratch.ReadIni(), "[HCFAPos]\nX=1\n");
      EXPECT_EQ(QDir(scratch.Path("")).entryList(QDir::Files | QDir::Hidden), QStringList{"HCFAPos.ini"});
    }
    // Another object on the same file in the same run tells nothing more.
    THCFAPrintSettings again(path);
    again.SavePaperTray();
    EXPECT_EQ(dialogs.Shown.size(), 1u);
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

// A write puts a whole new file in place (a second name for the old file
// keeps the old text); a file too large to be read is neither read nor
// written over.
TEST(IniFileWrite, ReplacesTheFileWholeAndLeavesAFileTooLargeAlone) {
  TOutputScratch scratch;
  scratch.WriteIni("[HCFAPos]\nX=1\n");
  const QString link = scratch.Path("link.ini");
  ASSERT_EQ(::link(scratch.IniPath().toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  TIniFile ini(scratch.IniPath());
  ini.WriteString("HCFAPos", "X", "2");
  EXPECT_EQ(scratch.ReadIni(), "[HCFAPos]\nX=2\n");
  QFile old(link);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "[HCFAPos]\nX=1\n");

  const QByteArray large = "[HCFAPos]\nX=3\n" + QByteArray(kIniFileMaxBytes, ';');
  scratch.WriteIni(large);
  TIniFile big(scratch.IniPath());
  EXPECT_TRUE(big.TooLarge());
  EXPECT_EQ(big.ReadString("HCFAPos", "X", "none"), "none");
  try {
    big.WriteString("HCFAPos", "X", "4");
    FAIL() << "written";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrIniFileTooLarge);
  }
  EXPECT_EQ(scratch.ReadIni().size(), large.size());
}

// A named pipe put at the name after the file was read is not written over:
// the write is refused, naming the file, and the pipe stays.
TEST(IniFileWrite, APipeAtTheNameIsNotWrittenOver) {
  TOutputScratch scratch;
  TScriptedDialogs dialogs;
  scratch.WriteIni("[HCFAPos]\nX=1\n");
  TIniFile ini(scratch.IniPath());
  ASSERT_TRUE(QFile::remove(scratch.IniPath()));
  ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.IniPath()).constData(), 0600), 0);
  try {
    ini.WriteString("HCFAPos", "X", "2");
    FAIL() << "written";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrIniFileWrite);
    EXPECT_EQ(std::string(e.what()), scratch.IniPath().toStdString() +
                                         " is not a regular file (a named pipe, a device or a folder); it is not written.");
  }
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(scratch.IniPath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Read again, it reads as no file.
  TIniFile again(scratch.IniPath());
  EXPECT_TRUE(again.NotRegular());
  EXPECT_FALSE(again.Exists());
  EXPECT_EQ(again.ReadString("HCFAPos", "X", "none"), "none");
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("HCFAPos.ini is not a regular file")) << dialogs.Shown[0].text.toStdString();
}

TEST(IniFileWrite, LineEndsOfTheFileAndFirstOfEqualKeys) {
  TOutputScratch scratch;
  scratch.WriteIni("\xEF\xBB\xBF[A]\nk=1\nk=2\n#c\n[B]\n");
  TIniFile ini(scratch.IniPath());
  ini.WriteString("a", "K", "9");
  ini.WriteString("B", "new", "x y");
  EXPECT_EQ(scratch.ReadIni(), "\xEF\xBB\xBF[A]\nk=9\nk=2\n#c\n[B]\nnew=x y\n");
  TIniFile again(scratch.IniPath());
  EXPECT_EQ(again.ReadString("A", "k", ""), "9");
  EXPECT_EQ(again.ReadString("b", "NEW", ""), "x y");
}

}  // namespace
