// The patient list on a tblPatient made here: the pick into an open claim
// screen, Copy, the relation "18 - Self", the birth-date calendar and the
// export's column list.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "ListTestUtil.h"
#include "app/shell/ClaimState.h"
#include "app/reference/Patient.h"
#include "app/reference/qvExport.h"
#include "app/reference/qvExportSelect.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

using listtest::Settle;

namespace {

const char kCreatePatient[] =
    "CREATE TABLE tblPatient (PATIENTID AUTOINC(INTEGER, INCREMENT 1, STARTVALUE 1), "
    "FL08_A VARCHAR(50), FL08_B VARCHAR(29), FL09_A VARCHAR(40), FL09_B VARCHAR(30), FL09_C VARCHAR(25), "
    "FL09_D VARCHAR(25), FL09_E VARCHAR(25), FL10 VARCHAR(50), FL11 VARCHAR(20), RELATION_INSURED VARCHAR(30), "
    "MARITAL_STATUS VARCHAR(30), EMPLOYED FLOAT, EDUCATION_STATUS VARCHAR(30), IFL08_A VARCHAR(50), "
    "IFL08_B VARCHAR(29), IFL09_A VARCHAR(40), IFL09_B VARCHAR(30), IFL09_C VARCHAR(25), IFL09_D VARCHAR(25), "
    "IFL09_E VARCHAR(25), IFL10 VARCHAR(50), IFL11 VARCHAR(20), HEALTH_PLAN_ID VARCHAR(30), ASSIGNMENT BOOLEAN, "
    "GROUP_NAME VARCHAR(50), GROUP_ID VARCHAR(30), TREATMENT_AUTH_CODE VARCHAR(30), EMPLOYER_NAME VARCHAR(50), "
    "PAYER_NAME VARCHAR(23), CHANGEUSER VARCHAR(50), CHANGEDATE DATE, UB04SK_PARTA VARCHAR(50), "
    "PRIMARY KEY (PATIENTID))";

// A claim screen with the boxes a patient pick writes.
class TFakeClaim : public QWidget {
 public:
  TFakeClaim() {
    for (const char* name : {"edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D", "edt_09E", "edtD_10",
                             "edt_11", "edt_38A", "edt_38B", "edt_38C1", "edt_38C2", "edt_38C3", "edt_50A",
                             "edt_51A", "edt_53A", "edt_58A", "edt_59A", "edt_60A", "edt_61A", "edt_62A", "edt_63A",
                             "edt_65A"}) {
      auto* edit = new QLineEdit(this);
      edit->setObjectName(QString::fromLatin1(name));
      if (QLatin1String(name) == QLatin1String("edtD_10")) edit->setInputMask("99/99/9999;_");
      edit->setText("old");
    }
  }
  QString Text(const char* name) const { return findChild<QLineEdit*>(QString::fromLatin1(name))->text(); }
};

class PatientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Exec(kCreatePatient);
    Db.Exec("INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D, FL09_E, FL10, FL11, "
            "RELATION_INSURED, IFL08_A, IFL08_B, HEALTH_PLAN_ID, ASSIGNMENT, GROUP_NAME, GROUP_ID, "
            "TREATMENT_AUTH_CODE, EMPLOYER_NAME, PAYER_NAME) VALUES ('A-100', 'Doe, Jane', '1 Elm St', "
            "'Springfield', 'IL', '62701', 'US', '07/04/1976', 'F', '01 - Spouse', 'I-200', 'Doe, John', "
            "'HP-1', TRUE, 'Acme Group', 'G-7', 'T-9', 'Acme', 'Big Payer')");
    Db.Exec("INSERT INTO tblPatient (FL08_B, FL10, RELATION_INSURED) VALUES ('Roe, Rick', '07/04/76', '18 - Self')");
    gCurrentYear2 = "26";
    ClaimServices().ClaimOriginal = [this] { return static_cast<QWidget*>(&Claim); };
    ClaimServices().ClaimTab = [this] { return static_cast<QWidget*>(&Claim); };
  }
  void TearDown() override {
    ClaimServices().ClaimOriginal = nullptr;
    ClaimServices().ClaimTab = nullptr;
    ListExportRunner() = nullptr;
  }
  QPointer<TfrmPatient> Open() {
    QPointer<TfrmPatient> form = TfrmBase::Create<TfrmPatient>();
    Settle();
    return form;
  }
  void Dispose(QPointer<TfrmPatient>& form) {
    if (form) form->close();
    Settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void GoTo(TfrmPatient& form, const char* name) {
    form.KRVtblData->Locate("FL08_B", TKRVPlatformVariant::AnsiText(name), 0);
  }

  listtest::TListDatabase Db;
  TScriptedDialogs Dialogs;
  TFakeClaim Claim;
};

TEST_F(PatientTest, APickIntoTheFormEntryScreenCopiesThePatientAndClosesTheList) {
  ClaimState().ClaimFormOpen = true;
  ClaimState().PayerSource = "Patient";
  auto form = Open();
  EXPECT_TRUE(gPatientFormOpen);
  GoTo(*form, "Doe, Jane");
  const int id = form->KRVtblData->FieldByName("PATIENTID")->GetAsInteger();
  form->grdDataViewMainDblClick();
  Settle();
  EXPECT_EQ(gPatientID, id);
  EXPECT_EQ(Claim.Text("edt_08A"), "A-100");
  EXPECT_EQ(Claim.Text("edt_08B"), "Doe, Jane");
  EXPECT_EQ(Claim.Text("edt_09C"), "IL");
  EXPECT_EQ(Claim.Text("edtD_10"), "07/04/1976");  // the masked box shows 07041976 with its slashes
  EXPECT_EQ(Claim.Text("edt_38A"), "Doe, Jane");
  EXPECT_EQ(Claim.Text("edt_38C1"), "Springfield, IL 62701");
  EXPECT_EQ(Claim.Text("edt_38C2"), "");
  EXPECT_EQ(Claim.Text("edt_58A"), "Doe, John");
  EXPECT_EQ(Claim.Text("edt_59A"), "01");
  EXPECT_EQ(Claim.Text("edt_50A"), "Big Payer");
  EXPECT_EQ(Claim.Text("edt_51A"), "HP-1");
  EXPECT_EQ(Claim.Text("edt_53A"), "Y");
  EXPECT_EQ(Claim.Text("edt_65A"), "Acme");
  EXPECT_TRUE(ClaimState().PayerSource.isEmpty());
  EXPECT_FALSE(gPatientFormOpen);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(PatientTest, TheTabbedEditorGetsFL38OnlyForThePayerSourceAndShortYearsAreExpanded) {
  ClaimState().ClaimTabOpen = true;
  auto form = Open();
  GoTo(*form, "Roe, Rick");
  form->grdDataViewMainDblClick();
  EXPECT_EQ(Claim.Text("edt_38A"), "old");
  EXPECT_EQ(Claim.Text("edtD_10"), "07/04/1976");  // 76 lies above the current two-digit year
  EXPECT_EQ(Claim.Text("edt_53A"), "N");
  Dispose(form);
}

TEST_F(PatientTest, APickWithoutAnOpenClaimScreenOnlyClearsThePayerSourceAndCloses) {
  ClaimState().PayerSource = "Patient";
  auto form = Open();
  form->grdDataViewMainDblClick();
  EXPECT_TRUE(ClaimState().PayerSource.isEmpty());
  EXPECT_EQ(Claim.Text("edt_08A"), "old");
  EXPECT_EQ(gPatientID, 0);
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(PatientTest, DockedTheListUsesTheMainWindowsItemsAndADoubleClickKeepsItOpen) {
  std::unique_ptr<TfrmBaseMain> main(TfrmBase::Create<TfrmBaseMain>());
  main->show();
  QPointer<TfrmPatient> form = TfrmBaseSDI::CreateDocked<TfrmPatient>(main.get(), "Patient List");
  Settle();
  EXPECT_EQ(main->CurrentModule(), form.data());
  EXPECT_EQ(form->FFormKind, TfrmBaseToolbar::kDockedModule);
  EXPECT_EQ(form->CallerForm(), nullptr);
  main->Link("mnuMTBNew")->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  form->edt_Name->setText("Poe, Ed");
  form->edt_Name->DataLink().SetModified();
  main->Link("mnuMTBCommit")->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(Db.Column("SELECT FL08_B FROM tblPatient WHERE FL08_B = 'Poe, Ed'", "FL08_B").size(), 1u);
  form->grdDataViewMainDblClick();
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(form.isNull());
  EXPECT_EQ(main->CurrentModule(), form.data());
  EXPECT_TRUE(gPatientFormOpen);
  form->close();
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(gPatientFormOpen);
}

TEST_F(PatientTest, CopyStartsANewPatientWithThePatientColumnsOnly) {
  auto form = Open();
  GoTo(*form, "Doe, Jane");
  // Copy is not among the shown actions; the screen runs it by its handler.
  form->actFileNewCopyExecute();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  EXPECT_EQ(form->KRVtblData->FieldByName("FL08_B")->GetAsString(), "Doe, Jane");
  EXPECT_EQ(form->KRVtblData->FieldByName("FL10")->GetAsString(), "07/04/1976");
  EXPECT_TRUE(form->KRVtblData->FieldByName("IFL08_B")->IsNull());
  EXPECT_TRUE(form->KRVtblData->FieldByName("GROUP_ID")->IsNull());
  form->actEditCommit->trigger();
  EXPECT_EQ(Db.Column("SELECT FL08_B FROM tblPatient WHERE FL08_B = 'Doe, Jane'", "FL08_B").size(), 2u);
  Dispose(form);
}

TEST_F(PatientTest, ChoosingSelfCopiesThePatientToTheInsuredOnlyWhileEditing) {
  auto form = Open();
  GoTo(*form, "Doe, Jane");
  // Browsing: the drop-down cannot start an edit by itself here, nothing is copied.
  form->edt_RelationIns->setCurrentIndex(TfrmPatient::kRelationSelf);
  form->edt_RelationInsPropertiesChange();
  EXPECT_EQ(form->KRVtblData->FieldByName("IFL08_B")->GetAsString(), "Doe, John");

  form->KRVtblData->Edit();
  form->edt_RelationIns->setCurrentIndex(TfrmPatient::kRelationSelf);
  emit form->edt_RelationIns->activated(TfrmPatient::kRelationSelf);
  EXPECT_EQ(form->KRVtblData->FieldByName("RELATION_INSURED")->GetAsString(), "18");  // the code is stored
  EXPECT_EQ(form->KRVtblData->FieldByName("IFL08_B")->GetAsString(), "Doe, Jane");
  EXPECT_EQ(form->KRVtblData->FieldByName("IFL09_C")->GetAsString(), "IL");
  EXPECT_EQ(form->KRVtblData->FieldByName("IFL10")->GetAsString(), "07/04/1976");
  EXPECT_EQ(form->KRVtblData->FieldByName("IFL08_A")->GetAsString(), "I-200");  // untouched
  form->KRVtblData->Cancel();
  Dispose(form);
}

TEST_F(PatientTest, TheBirthDateCalendarOpensOnTheStoredDateAndWritesMMDDYYYY) {
  Db.Exec("UPDATE tblPatient SET FL10 = '13/45/1976' WHERE FL08_B = 'Roe, Rick'");
  auto form = Open();
  GoTo(*form, "Doe, Jane");
  form->edt_DOBDblClick(form->edt_DOB);
  EXPECT_TRUE(form->dtpMain->isVisible());
  EXPECT_EQ(form->dtpMain->selectedDate(), QDate(1976, 7, 4));
  emit form->dtpMain->clicked(QDate(1980, 12, 1));
  EXPECT_FALSE(form->dtpMain->isVisible());
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsEdit);
  EXPECT_EQ(form->KRVtblData->FieldByName("FL10")->GetAsString(), "12/01/1980");
  form->KRVtblData->Cancel();

  // An empty insured birth date opens on today.
  form->edt_DOBDblClick(form->edt_iDOB);
  EXPECT_EQ(form->dtpMain->selectedDate(), QDate::currentDate());
  form->dtpMain->hide();

  // A stored date that is no date is refused with the message.
  GoTo(*form, "Roe, Rick");
  form->edt_DOBDblClick(form->edt_DOB);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Date Must be in the format of MM/DD/YYYY.");
  EXPECT_FALSE(form->dtpMain->isVisible());
  EXPECT_EQ(form->KRVtblData->FieldByName("FL10")->GetAsString(), "13/45/1976");
  Dispose(form);
}

TEST_F(PatientTest, ExportWritesTheFixedColumnsWithTheFindFilter) {
  std::string sql;
  QString title;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& data, const QString& name) {
    sql = static_cast<TKRVQuery&>(data).SQLText();
    title = name;
  };
  auto form = Open();
  form->txtFind->setText("smith");
  form->lblFindNowClick();
  EXPECT_EQ(form->FindField(), "FL08_B");
  form->lblFindClearClick();
  form->actEditEdit->trigger();
  EXPECT_EQ(sql.rfind("Select\r\nFL08_A AS [Patient Account #]\r\n,FL08_B AS [Patient Name]\r\n", 0), 0u);
  EXPECT_NE(sql.find(",PAYER_NAME AS [Insured Payer Name]\r\nFrom tblPatient\r\n"), std::string::npos);
  EXPECT_EQ(title, "UB04 Patient");
  form->txtFind->setText("Doe");
  form->lblFindNowClick();
  Settle();
  form->actEditEdit->trigger();
  EXPECT_NE(sql.find("From tblPatient\r\nWhere UPPER(FL08_B) LIKE :FINDTEXT ESCAPE '!'\r\n"), std::string::npos);
  EXPECT_EQ(form->KRVqryData->ParamByName("FINDTEXT").AsString(), "%DOE%");
  Dispose(form);
}

// Export through the screen's own export: the selection dialog is answered
// with "Comma-Separated Text" to a file; the file holds the exported columns
// under their captions and the rows the find filter lets through.
TEST_F(PatientTest, ExportToCsvWritesTheListedColumnsAndRows) {
  QTemporaryDir dir;  // the current folder, where a file export without a path writes
  const QString before = QDir::currentPath();
  QDir::setCurrent(dir.path());
  struct TBack {
    QString path;
    ~TBack() { QDir::setCurrent(path); }
  } back{before};
  auto form = Open();
  auto exportCsv = [&] {
    QTimer::singleShot(0, [&form] {
      Tfrm_Selection& dlg = form->expDataSet->SelectionForm();
      if (!dlg.isVisible()) return;
      EXPECT_EQ(dlg.windowTitle(), "UB04 Patient");
      dlg.cbFormats->setCurrentText("Comma-Separated Text");
      dlg.rbExportToFile->setChecked(true);
      dlg.btnExport->click();
    });
    // "Export to file" asks for the file; the dialog confirms a replacement.
    Dialogs.FileNames.push_back(QDir(dir.path()).filePath("UB04 Patient.CSV"));
    form->actEditEdit->trigger();
  };
  auto readLines = [&] {
    QFile file(QDir(dir.path()).filePath("UB04 Patient.CSV"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromLatin1(file.readAll()).split("\r\n");
    EXPECT_EQ(lines.takeLast(), "");  // every line ends in CR LF
    return lines;
  };
  EXPECT_EQ(form->expDataSet->ExportType(), TqvExportType::xtExcel);  // the screens' first choice
  exportCsv();
  EXPECT_FALSE(form->KRVqryData->Active());
  QStringList lines = readLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("\"Patient Account #\",\"Patient Name\",\"Patient Address\",\"Patient City\","));
  EXPECT_TRUE(lines[0].endsWith(",\"Insured Employer Name\",\"Insured Payer Name\""));
  EXPECT_EQ(lines[0].count(',') + 1, 29);
  EXPECT_TRUE(lines[1].startsWith("A-100,\"Doe, Jane\",\"1 Elm St\",Springfield,IL,62701,US,07/04/1976,F,"));
  EXPECT_TRUE(lines[1].endsWith(",HP-1,True,\"Acme Group\",G-7,T-9,Acme,\"Big Payer\""));
  EXPECT_TRUE(lines[2].startsWith("\"** NULL **\",\"Roe, Rick\","));

  // With a find filter only the rows it shows are written; the file is
  // written over.
  form->txtFind->setText("Roe");
  form->lblFindNowClick();
  Settle();
  exportCsv();
  lines = readLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("\"** NULL **\",\"Roe, Rick\","));
  EXPECT_TRUE(Dialogs.Opened.isEmpty());  // a file export opens nothing
  Dispose(form);
}

}  // namespace
