#include "app/shell/CommonProcs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>

#include "AppTestEnvironment.h"
#include "app/shell/AppErrors.h"

namespace {

struct ExpandCase {
  const char* year2;
  const char* text;
  const char* expanded;
};

const ExpandCase kExpandCases[] = {
    {"26", "010525", "01052025"},  // below the current year: this century
    {"26", "010526", "01052026"},  // the current year itself
    {"26", "010527", "01051927"},  // above: last century
    {"26", "123100", "12312000"},  // "00" is the lowest of this century
    {"26", "070476", "07041976"},  // a birth date of 1976
    {"99", "010199", "01012099"},
    {"00", "010100", "01012000"},
    {"00", "010101", "01011901"},
    {"", "010105", "01011905"},    // before the start-up checks: always 19
    {"26", "0105AB", "010519AB"},  // letters sort above digits
    {"26", "01050-", "0105190-"},  // '-' sorts below '0'
    {"26", "01052", "01052"},      // 5 characters: unchanged
    {"26", "01052025", "01052025"},  // 8 characters: unchanged
    {"26", "", ""},
};

TEST(ExpandShortDate, CenturyByTheCurrentTwoDigitYear) {
  TScratchEnvironment env;
  for (const auto& c : kExpandCases) {
    gCurrentYear2 = QString::fromLatin1(c.year2);
    EXPECT_EQ(ExpandShortDate(QString::fromLatin1(c.text)), QString::fromLatin1(c.expanded))
        << "year " << c.year2 << " text " << c.text;
  }
}

QString TestDataFile(const char* name) {
  const char* root = std::getenv("KRV_TEST_DATA");
  return QDir(QString::fromLocal8Bit(root ? root : "tests/data")).filePath(QString::fromLatin1(name));
}

// The fixture has a byte-order mark, CR LF lines, a comment, a section of
// another name with the same key, blanks around names and values, a quoted
// value with commas and a semicolon, a second URL key, lines without a key
// and a line in Windows-1252.
TEST(ReadBrandSetting, ReadsTheBrandSectionOfAHandWrittenFile) {
  TScratchEnvironment env;
  SetExecutableFolder(QFileInfo(TestDataFile("app/Brand.ini")).path());
  EXPECT_EQ(ReadBrandSetting("URL"), "https://forms.example.com/shop?a=1,b=2;c");
  EXPECT_EQ(ReadBrandSetting("UPDATE_URL"), "https://update.example.com/ub04");
  EXPECT_EQ(ReadBrandSetting("UPDATE_URL_MANUAL"), "");  // missing key
  EXPECT_EQ(ReadBrandSetting("EMPTY"), "");
  EXPECT_EQ(ReadBrandSetting("no equals sign here"), "");
  EXPECT_EQ(ReadBrandSetting("VENDOR"), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC"));  // a Windows-1252 line
  EXPECT_EQ(ReadBrandSetting("\\Software\\Ignored", "update_url"), "https://update.example.com/ub04");
}

TEST(ReadBrandSetting, MissingFileRaisesTheStartupMessage) {
  TScratchEnvironment env;
  SetExecutableFolder(env.Path("program"));
  QDir().mkpath(env.Path("program"));
  env.RemoveBrandFile();
  try {
    ReadBrandSetting("URL");
    FAIL() << "no error for a missing Brand.ini";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrBrandFileMissing);
    EXPECT_EQ(QString::fromStdString(e.what()),
              "Missing Configuration File.  Application will now close.\nThe file \"Brand.ini\" is neither in " +
                  env.Path("program") + " nor in " + UserConfigFolder() + "." + SupportLine());
  }
  EXPECT_TRUE(SupportLine().startsWith("\nContact our support department at \n"));
  EXPECT_TRUE(SupportLine().endsWith(" for assistance."));
}

TEST(ReadBrandSetting, FileIsReadAnewForEveryKey) {
  TScratchEnvironment env;
  QDir().mkpath(env.Path("program"));
  SetExecutableFolder(env.Path("program"));
  QFile file(env.Path("program/Brand.ini"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Brand]\nURL=first\n");
  file.close();
  EXPECT_EQ(ReadBrandSetting("URL"), "first");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("[Brand]\nURL=second\n");
  file.close();
  EXPECT_EQ(ReadBrandSetting("URL"), "second");
}

TEST(BesideExecutable, FallsBackToTheConfigFolder) {
  TScratchEnvironment env;
  QDir().mkpath(env.Path("program"));
  SetExecutableFolder(env.Path("program"));
  env.RemoveBrandFile();
  EXPECT_EQ(BesideExecutablePath("HCFAPos.ini"), env.Path("program/HCFAPos.ini"));
  EXPECT_EQ(FindBesideExecutable("Brand.ini"), "");

  // A program folder that cannot be written (here: not there at all).
  SetExecutableFolder(env.Path("missing"));
  EXPECT_EQ(BesideExecutablePath("HCFAPos.ini"), env.Path("config/Dalquintor/UB04/HCFAPos.ini"));
  QDir().mkpath(env.Path("config/Dalquintor/UB04"));
  QFile brand(env.Path("config/Dalquintor/UB04/Brand.ini"));
  ASSERT_TRUE(brand.open(QIODevice::WriteOnly));
  brand.write("[Brand]\nURL=from config\n");
  brand.close();
  EXPECT_EQ(FindBesideExecutable("Brand.ini"), env.Path("config/Dalquintor/UB04/Brand.ini"));
  EXPECT_EQ(ReadBrandSetting("URL"), "from config");
}

TEST(GetSpecialFolderPath, FollowsTheUsersFolders) {
  TScratchEnvironment env;
  qputenv("XDG_DATA_HOME", (env.Path("data") + "/").toUtf8());  // a trailing separator is dropped
  EXPECT_EQ(GetSpecialFolderPath(kCsidlCommonAppData), env.Path("data"));
  EXPECT_EQ(GetSpecialFolderPath(35), env.Path("data"));
  EXPECT_EQ(GetSpecialFolderPath(kCsidlLocalAppData), env.Path("data"));
  EXPECT_EQ(GetSpecialFolderPath(kCsidlAppData), env.Path("config"));
  EXPECT_EQ(GetSpecialFolderPath(0x26), "");  // a folder with no stand-in
  EXPECT_EQ(GetSpecialFolderPath(-1), "");
  EXPECT_FALSE(QFileInfo::exists(env.Path("data")));
  EXPECT_EQ(GetSpecialFolderPath(kCsidlCommonAppData | kCsidlFlagCreate), env.Path("data"));
  EXPECT_TRUE(QFileInfo(env.Path("data")).isDir());
}

TEST(GetExeVersionText, FourSixteenBitHalves) {
  EXPECT_EQ(FormatFileVersion(0x00010002, 0x00030004), "1.2.3.4");
  EXPECT_EQ(FormatFileVersion(0xFFFF0000, 0x0000FFFF), "65535.0.0.65535");
  EXPECT_EQ(FormatFileVersion(0, 0), "0.0.0.0");
  EXPECT_TRUE(GetExeVersionText().contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$")))
      << GetExeVersionText().toStdString();
}

TEST(GetPrinterPaperSource, DeviceModeNumbers) {
  struct {
    QPrinter::PaperSource source;
    int bin;
  } const cases[] = {
      {QPrinter::Upper, 1},      {QPrinter::OnlyOne, 1},      {QPrinter::Lower, 2},
      {QPrinter::Middle, 3},     {QPrinter::Manual, 4},       {QPrinter::Envelope, 5},
      {QPrinter::EnvelopeManual, 6}, {QPrinter::Auto, 7},     {QPrinter::Tractor, 8},
      {QPrinter::SmallFormat, 9}, {QPrinter::LargeFormat, 10}, {QPrinter::LargeCapacity, 11},
      {QPrinter::Cassette, 14},  {QPrinter::FormSource, 15},  {QPrinter::CustomSource, 256},
  };
  for (const auto& c : cases) EXPECT_EQ(PaperSourceToBin(c.source), c.bin) << int(c.source);
  // Without a printer the answer is -1; with one it is a 16-bit number.
  const int source = GetPrinterPaperSource();
  EXPECT_TRUE(source >= -32768 && source <= 32767);
}

}  // namespace
