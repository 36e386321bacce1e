// Names the clerk meets that are no files, through the main window. A
// named pipe at "HCFAPos.ini" stops no print: from the claim list, from a
// claim screen and the print test the PDF is written, with the settings as
// the printer-settings dialog shows them, and the clerk is told once.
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
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/output/HCFAPrint.h"
#include "app/output/HCFASettings.h"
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
      {"from the claim list", 0, [&] { ListWithFirstRow(s); }},
      {"from the claim list, moved in the printer settings", 10, [&] { ListWithFirstRow(s); }},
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
