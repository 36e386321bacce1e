// Names the clerk meets that are no files, and work another workstation
// holds, through the main window. A named pipe at "HCFAPos.ini" stops no
// print: from the claim list, from a claim screen and the print test the
// PDF is written, with the settings as the printer-settings dialog shows
// them, and the clerk is told once. A named pipe given to Backup Data,
// Restore Data or ECH is refused in words that name what the clerk did and
// what the program does instead, and the pipe stays as it was. A restore
// that another workstation's work stops says which list, that nothing was
// restored and to try again, and restores nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

#include "KRVPipeRescue.h"
#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/output/HCFAPrint.h"
#include "app/output/HCFASettings.h"
#include "app/shell/BackupDialogs.h"
#include "app/shell/BackupRestore.h"
#include "platform/report/PdfTestUtil.h"

namespace refusednames {

// A named pipe at `path` in place of whatever was there.
bool PutPipe(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool IsPipe(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A claim typed on the form-entry screen and saved with the toolbar.
void SaveClaim(TScenario& s, const QString& control) {
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_03A", control);
  s.Type("edt_08B", "Doe, Jane");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
}

// The claim list docked with its first row selected.
void ListWithFirstRow(TScenario& s) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, 0, 1);
}

// Answers the print dialog that `open` opens at once: with `shiftRight` > 0 the
// printer-settings dialog first moves all text that many steps right and
// is closed with OK; then OK prints to the PDF file `pdf`. A dialog left
// open is closed, so a refusal ends the step instead of holding it.
void PrintToPdf(TScenario& s, const QString& pdf, int shiftRight, const std::function<void()>& open) {
  TScenario::WhenModal<TdlgHCFAPrint>([&s, pdf, shiftRight](TdlgHCFAPrint& dialog) {
    if (shiftRight > 0) {
      TScenario::WhenModal<TdlgHCFASettings>([shiftRight](TdlgHCFASettings& settings) {
        for (int i = 0; i < shiftRight; ++i) settings.btnFormHorzInc->click();
        settings.btnOK->click();
        if (settings.isVisible()) settings.reject();
      });
      dialog.btnFormProp->click();
    }
    s.Dialogs.FileNames = {pdf};
    dialog.btnOK->click();
    if (dialog.isVisible()) dialog.reject();
  });
  open();
}

// Where `text` starts on the first page of `pdf`, in points; -1 when it is
// not there.
double LeftOf(const QString& pdf, const QString& text) {
  if (!QFile::exists(pdf)) return -1;
  for (const TPdfWord& w : PdfWords(pdf))
    if (w.Page == 0 && w.Text == text) return w.XMin;
  return -1;
}

// The messages that name `name`.
int MessagesNaming(const TScenario& s, const QString& name) {
  return int(std::count_if(s.Dialogs.Shown.begin(), s.Dialogs.Shown.end(),
                           [&](const auto& shown) { return shown.text.contains(name); }));
}

}  // namespace refusednames

using namespace refusednames;

// With a named pipe at "HCFAPos.ini", Print from the claim list, from the
// form-entry screen and from the tabbed editor, and File > Print Test, each
// write their PDF. The positions moved in the printer-settings dialog,
// which the file cannot keep, print as the dialog shows them: 10 steps of
// 0.02 inch to the right. The clerk is told once, and the pipe stays.
TEST(RefusedNames, APipeAtThePrintSettingsStopsNoPrint) {
  TScenario s([](TScratchEnvironment& env) { ASSERT_TRUE(PutPipe(env.Path("opt/ub04") + "/HCFAPos.ini")); });
  const QString settings = s.Env.Path("opt/ub04") + "/HCFAPos.ini";
  krvtest::TPipeRescue rescue(QFile::encodeName(settings).toStdString(), 20);
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "PCN-77");

  struct TPrint {
    const char* name;
    int shift;
    std::function<void()> where;  // the screen the print starts from
  };
  const TPrint prints[] = {
      {"from the claim list", 0, [&] { refusednames::ListWithFirstRow(s); }},
      {"from the claim list, moved in the printer settings", 10, [&] { refusednames::ListWithFirstRow(s); }},
      {"from the form-entry screen", 0, [&] { s.OpenListedClaim(false); }},
      {"from the tabbed editor", 10, [&] { s.OpenListedClaim(true); }},
  };
  std::vector<double> left;
  for (const TPrint& p : prints) {
    SCOPED_TRACE(p.name);
    const QString pdf = s.Env.Path((QString(p.name).replace(' ', '_').replace(',', '_') + ".pdf").toUtf8().constData());
    p.where();
    PrintToPdf(s, pdf, p.shift, [&] {
      s.Dialogs.Answers = {TMsgResult::Yes};  // the list asks first
      s.Button("btnMTBPrint");
    });
    ASSERT_TRUE(QFile::exists(pdf));
    left.push_back(LeftOf(pdf, "PCN-77"));
    EXPECT_GT(left.back(), 0);
  }
  // Unmoved prints agree; the moved ones stand 0.2 inch (14.4 points) right.
  EXPECT_NEAR(left[2], left[0], 0.5);
  EXPECT_NEAR(left[1] - left[0], 14.4, 0.5);
  EXPECT_NEAR(left[3] - left[0], 14.4, 0.5);

  const QString test = s.Env.Path("print_test.pdf");
  PrintToPdf(s, test, 0, [&] { s.MenuItem("&File", "Print Test"); });
  EXPECT_TRUE(QFile::exists(test));

  EXPECT_EQ(MessagesNaming(s, QDir::toNativeSeparators(settings)), 1);
  EXPECT_TRUE(std::any_of(s.Dialogs.Shown.begin(), s.Dialogs.Shown.end(), [&](const auto& shown) {
    return shown.text == settings + " is not a regular file (a named pipe, a device or a folder); the print settings "
                                    "are neither read from it nor saved in it: prints go on with the settings on "
                                    "screen.";
  }));
  EXPECT_FALSE(rescue.Done()) << "a print waited on the pipe";
  EXPECT_TRUE(IsPipe(settings));
}

// A named pipe given to Backup Data, Restore Data or ECH: refused at once
// (ECH before it asks whether to append or overwrite), in words that name the command and what the program does instead; the
// pipe is left as it was, no other file appears beside it, and nothing is
// restored.
TEST(RefusedNames, APipeGivenToBackupRestoreOrEchIsRefusedAndLeftAsItWas) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "PCN-1");
  const QString backup = s.Env.Path("data.ubf");
  s.Dialogs.FileNames = {backup};
  ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
  ASSERT_TRUE(QFile::exists(backup));
  TScenario::Exec("UPDATE tbl_PARTA_Main SET FL03_A = 'PCN-2'");
  int appendAsked = 0;
  s.Main->AskAppendOverwrite = [&](const QString&) {  // Append
    ++appendAsked;
    return 1;
  };
  s.Main->AskRestoreMode = [] { return int(TdlgRestore::kReplace); };

  struct TCase {
    const char* name;
    const char* file;
    std::function<void(const QString& pipe)> run;
    QString says;  // what follows the pipe's name
  };
  const QString notRegular = " is not a regular file (a named pipe, a device or a folder); ";
  const TCase cases[] = {
      {"Backup Data", "backup.ubf",
       [&](const QString& pipe) {
         s.Dialogs.FileNames = {pipe};
         s.MenuItem("&File", "Backup Data");
       },
       notRegular + "no backup is written there, and it is left as it is. Choose another name for the backup."},
      {"Restore Data", "restore.ubf",
       [&](const QString& pipe) {
         s.Dialogs.FileNames = {pipe};
         s.MenuItem("&File", "Restore Data");
       },
       notRegular + "nothing is restored from it, and the data is as it was."},
      {"ECH", "batch.txt",
       [&](const QString& pipe) {
         refusednames::ListWithFirstRow(s);
         s.Dialogs.Answers = {TMsgResult::Yes};
         s.Dialogs.FileNames = {pipe};
         s.Button("btnMTBECH");
       },
       notRegular + "it is not used as the ECH batch file, and it is left as it is."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = s.Env.Path((QString(c.name).replace(' ', '_')).toUtf8().constData());
    const QString pipe = folder + "/" + c.file;
    ASSERT_TRUE(PutPipe(pipe));
    s.Dialogs.Shown.clear();
    {
      krvtest::TPipeRescue rescue(QFile::encodeName(pipe).toStdString(), 10);
      c.run(pipe);
      EXPECT_FALSE(rescue.Done()) << "waited on the pipe";
    }
    bool told = false;
    for (const auto& shown : s.Dialogs.Shown) told = told || shown.text == pipe + c.says;
    EXPECT_TRUE(told) << s.LastMessage().toStdString();
    EXPECT_TRUE(IsPipe(pipe));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{c.file});
  }
  EXPECT_EQ(TScenario::Value("SELECT FL03_A FROM tbl_PARTA_Main"), "PCN-2");
  EXPECT_EQ(appendAsked, 0) << "Append or Overwrite was asked of a name that cannot be written";
}

// Restore Data while another workstation is editing a patient: the clerk
// is told which list, that nothing was restored and to try again when the
// other workstation is done; the data is as it was.
TEST(RefusedNames, ARestoreAnotherWorkstationHoldsSaysWhichListAndRestoresNothing) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "PCN-1");
  TScenario::Exec("INSERT INTO tblPatient (FL08_B) VALUES ('DOE JANE')");
  const QString backup = s.Env.Path("data.ubf");
  s.Dialogs.FileNames = {backup};
  ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
  TScenario::Exec("UPDATE tblPatient SET FL08_B = 'DOE JOHN'");
  TScenario::Exec("UPDATE tbl_PARTA_Main SET FL03_A = 'PCN-2'");

  TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
  TKRVTable& theirs = other.Table("tblPatient");
  theirs.First();
  theirs.Edit();  // the other clerk has the patient open
  const int32_t tries = TRestoreLockWaits::Tries;
  TRestoreLockWaits::Tries = 3;
  for (const int mode : {int(TdlgRestore::kRestore), int(TdlgRestore::kReplace)}) {
    SCOPED_TRACE(mode);
    s.Main->AskRestoreMode = [mode] { return mode; };
    s.Dialogs.Shown.clear();
    s.Dialogs.FileNames = {backup};
    ASSERT_TRUE(s.MenuItem("&File", "Restore Data"));
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(s.Dialogs.Shown[0].text,
              "Nothing was restored: another workstation is working in the Patient list, which the restore would "
              "change, so the data is as it was.\nTry again when the other workstation is done there (its clerk has "
              "saved or closed what is open).");
    EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tblPatient"), "DOE JOHN");
    EXPECT_EQ(TScenario::Value("SELECT FL03_A FROM tbl_PARTA_Main"), "PCN-2");
  }
  TRestoreLockWaits::Tries = tries;
  theirs.Cancel();
}
