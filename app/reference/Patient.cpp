#include "app/reference/Patient.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/AppText.h"
#include "app/shell/ClaimState.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Globals.h"
#include "app/shell/ShellHooks.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// Masks of the zip code and the birth dates: five digits; MM/DD/YYYY.
constexpr char kZipMask[] = "99999;_";
constexpr char kDateMask[] = "99/99/9999;_";
constexpr char kDateMessage[] = "Date Must be in the format of MM/DD/YYYY.";

QString FieldText(TKRVCustomDataSet& data, const char* name) {
  return AnsiToQString(data.FieldByName(name)->GetAsString());
}

// Items "NN - text" store their code NN.
void StoreCodes(TKRVDBComboBox* combo) {
  for (int i = 0; i < combo->count(); ++i) {
    const QString text = combo->itemText(i);
    if (text.size() > 5 && text.mid(2, 3) == QLatin1String(" - ")) combo->setItemData(i, text.left(2));
  }
}

void SetControlText(QWidget* screen, const char* name, const QString& text) {
  if (QWidget* control = screen->findChild<QWidget*>(QString::fromLatin1(name))) {
    control->setProperty("text", text);
  }
}

}  // namespace

const QStringList& TfrmPatient::StateCodes() {
  static const QStringList codes = {
      "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DC", "DE", "FL", "GA", "GU", "HI", "ID", "IL", "IN", "IA", "KS",
      "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND",
      "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
  return codes;
}

const QStringList& TfrmPatient::RelationTexts() {
  static const QStringList texts = {"01 - Spouse",
                                    "04 - Grandfather or grandmother",
                                    "07 - Nephew or niece",
                                    "05 - Grandson or granddaughter",
                                    "10 - Foster child",
                                    "15 - Ward",
                                    "17 - Stepson or stepdaughter",
                                    "18 - Self",
                                    "19 - Child",
                                    "20 - Employee",
                                    "21 - Unknown\t",
                                    "22 - Handicapped dependent",
                                    "23 - Sponsored dependent",
                                    "24 - Dependent of a minor dependent",
                                    "29 - Significant other",
                                    "32 - Mother",
                                    "33 - Father",
                                    "36 - Emancipated minor",
                                    "39 - Organ donor",
                                    "40 - Cadaver donor",
                                    "41 - Injured plaintiff",
                                    "43 - Child where insured has no financial responsibility",
                                    "53 - Life partner",
                                    "G8 - Other relationship",
                                    "N/A"};
  return texts;
}

const QStringList& TfrmPatient::EducationTexts() {
  static const QStringList texts = {"31 - Patient is a full time day student",
                                    "32 - Patient is a student in a cooperative/work study program",
                                    "34 - Patient is a part-time student",
                                    "33 - Patient is a full time night student", "N/A"};
  return texts;
}

TfrmPatient::TfrmPatient(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmPatient")) {
  setWindowTitle(QStringLiteral("Patient List"));
  KRVtblData->SetTableName("tblPatient");
  MInfo->setPlainText(
      QStringLiteral("PATIENT :\nA person who receives medical attention, care or treatment."));
  BuildColumns();
  BuildDetail();
  connect(actFileNewCopy, &QAction::triggered, this, [this] { Guarded([this] { actFileNewCopyExecute(); }); });
}

TfrmPatient::~TfrmPatient() = default;

void TfrmPatient::BuildColumns() {
  grdData->AddColumn("FL08_B", QStringLiteral("Name"), 160);
  grdData->AddColumn("FL09_A", QStringLiteral("Address"), 160);
  grdData->AddColumn("FL09_B", QStringLiteral("City"), 100);
  grdData->AddColumn("FL09_C", QStringLiteral("State"), 50);
  grdData->AddColumn("FL09_D", QStringLiteral("Zip Code"), 70);
  grdData->AddColumn("FL09_E", QStringLiteral("Country Code"), 80);
  grdData->AddColumn("FL10", QStringLiteral("Birth Date"), 80);
  grdData->AddColumn("FL08_A", QStringLiteral("Insurance ID"), 100);
}

void TfrmPatient::BuildDetail() {
  TKRVDataSource* source = srcData.get();
  auto edit = [&](QWidget* parent, const char* name, const char* field, int maxLength = 0, const char* mask = nullptr) {
    auto* control = new TKRVDBEdit(parent);
    control->setObjectName(QString::fromLatin1(name));
    if (mask) control->setInputMask(QString::fromLatin1(mask));
    // Longer texts are checked when the record is saved, with a message,
    // rather than cut at the box; only the two-letter codes stop typing.
    if (maxLength > 0 && maxLength <= 2) control->setMaxLength(maxLength);
    control->Bind(source, field);
    return control;
  };
  auto combo = [&](QWidget* parent, const char* name, const char* field, const QStringList& items,
                   bool listOnly = true) {
    auto* control = new TKRVDBComboBox(parent, listOnly);
    control->setObjectName(QString::fromLatin1(name));
    control->addItems(items);
    control->Bind(source, field);
    return control;
  };
  auto check = [&](QWidget* parent, const char* name, const QString& caption, const char* field, const char* on,
                   const char* off) {
    auto* control = new TKRVDBCheckBox(caption, parent);
    control->setObjectName(QString::fromLatin1(name));
    control->Bind(source, field, on, off);
    return control;
  };

  auto* detail = new QVBoxLayout(cxpnlData);
  detail->setContentsMargins(2, 2, 2, 2);
  pcPatient = new QTabWidget(cxpnlData);
  pcPatient->setObjectName("pcPatient");
  detail->addWidget(pcPatient, 1);

  // Tab "Patient", scrollable like "Insured", so every box can be reached
  // whatever room the detail panel has.
  auto* patientScroll = new QScrollArea(pcPatient);
  patientScroll->setObjectName("sbPatient");
  patientScroll->setWidgetResizable(true);
  auto* patient = new QWidget(patientScroll);
  patient->setObjectName("tsPatient");
  auto* pForm = new QFormLayout(patient);
  edt_InsID = edit(patient, "edt_InsID", "FL08_A", 50);
  edt_Name = edit(patient, "edt_Name", "FL08_B", 29);
  edt_Address = edit(patient, "edt_Address", "FL09_A", 40);
  edt_City = edit(patient, "edt_City", "FL09_B", 30);
  cb_State = combo(patient, "cb_State", "FL09_C", StateCodes());
  edt_Zipcode = edit(patient, "edt_Zipcode", "FL09_D", 0, kZipMask);
  cb_CodeCountry = combo(patient, "cb_CodeCountry", "FL09_E", {}, false);
  cb_CodeCountry->lineEdit()->setMaxLength(2);
  edt_DOB = edit(patient, "edt_DOB", "FL10", 0, kDateMask);
  cb_Sex = combo(patient, "cb_Sex", "FL11", {"M", "F", "U"});
  edt_RelationIns = combo(patient, "edt_RelationIns", "RELATION_INSURED", RelationTexts());
  StoreCodes(edt_RelationIns);
  edt_MaritalStatus = combo(patient, "edt_MaritalStatus", "MARITAL_STATUS", {"Single", "Married", "Other", "N/A"});
  edt_EducStatus = combo(patient, "edt_EducStatus", "EDUCATION_STATUS", EducationTexts());
  StoreCodes(edt_EducStatus);
  cb_Employed = check(patient, "cb_Employed", QStringLiteral("Employed"), "EMPLOYED", "-1", "0");
  pForm->addRow(QStringLiteral("Insurance ID"), edt_InsID);
  pForm->addRow(new QLabel(QStringLiteral("(Last Name, First Name, Middle Initial)"), patient));
  pForm->addRow(QStringLiteral("Name"), edt_Name);
  pForm->addRow(QStringLiteral("Address"), edt_Address);
  pForm->addRow(QStringLiteral("City"), edt_City);
  pForm->addRow(QStringLiteral("State"), cb_State);
  pForm->addRow(QStringLiteral("Zip Code"), edt_Zipcode);
  pForm->addRow(QStringLiteral("Country Code"), cb_CodeCountry);
  pForm->addRow(QStringLiteral("Birth Date"), edt_DOB);
  pForm->addRow(QStringLiteral("Sex"), cb_Sex);
  pForm->addRow(QStringLiteral("Relation to Insured"), edt_RelationIns);
  pForm->addRow(QStringLiteral("Marital Status"), edt_MaritalStatus);
  pForm->addRow(QStringLiteral("Education Status"), edt_EducStatus);
  pForm->addRow(cb_Employed);
  patientScroll->setWidget(patient);
  pcPatient->addTab(patientScroll, QStringLiteral("Patient"));

  // Tab "Insured", scrollable.
  auto* scroll = new QScrollArea(pcPatient);
  scroll->setObjectName("sbInsured");
  scroll->setWidgetResizable(true);
  auto* insured = new QWidget(scroll);
  insured->setObjectName("tsInsured");
  auto* iForm = new QFormLayout(insured);
  QStringList insuredStates = StateCodes();
  insuredStates.removeAll(QStringLiteral("GU"));
  edt_iInsID = edit(insured, "edt_iInsID", "IFL08_A", 50);
  edt_iName = edit(insured, "edt_iName", "IFL08_B", 29);
  edt_iAddress = edit(insured, "edt_iAddress", "IFL09_A", 40);
  edt_iCity = edit(insured, "edt_iCity", "IFL09_B", 30);
  cb_iState = combo(insured, "cb_iState", "IFL09_C", insuredStates);
  edt_iZipCode = edit(insured, "edt_iZipCode", "IFL09_D", 0, kZipMask);
  edt_iCountryCode = edit(insured, "edt_iCountryCode", "IFL09_E", 2);
  edt_iDOB = edit(insured, "edt_iDOB", "IFL10", 0, kDateMask);
  cb_iSex = combo(insured, "cb_iSex", "IFL11", {"M", "F", "U"});
  edt_iHealthPlanID = edit(insured, "edt_iHealthPlanID", "HEALTH_PLAN_ID", 30);
  edt_iPayerName = edit(insured, "edt_iPayerName", "PAYER_NAME", 23);
  edt_iGroupName = edit(insured, "edt_iGroupName", "GROUP_NAME", 50);
  edt_iGroupID = edit(insured, "edt_iGroupID", "GROUP_ID", 30);
  edt_iTreatmentAuthCode = edit(insured, "edt_iTreatmentAuthCode", "TREATMENT_AUTH_CODE", 30);
  edt_iEmployerName = edit(insured, "edt_iEmployerName", "EMPLOYER_NAME", 50);
  cb_iAssignment = check(insured, "cb_iAssignment", QStringLiteral("Assignment"), "ASSIGNMENT", "True", "False");
  iForm->addRow(QStringLiteral("Insured's ID"), edt_iInsID);
  iForm->addRow(QStringLiteral("Name"), edt_iName);
  iForm->addRow(QStringLiteral("Address"), edt_iAddress);
  iForm->addRow(QStringLiteral("City"), edt_iCity);
  iForm->addRow(QStringLiteral("State"), cb_iState);
  iForm->addRow(QStringLiteral("Zip Code"), edt_iZipCode);
  iForm->addRow(QStringLiteral("Country Code"), edt_iCountryCode);
  iForm->addRow(QStringLiteral("Birth Date"), edt_iDOB);
  iForm->addRow(QStringLiteral("Sex"), cb_iSex);
  iForm->addRow(QStringLiteral("Health Plan ID"), edt_iHealthPlanID);
  iForm->addRow(QStringLiteral("Payer's Name"), edt_iPayerName);
  iForm->addRow(QStringLiteral("Group Name"), edt_iGroupName);
  iForm->addRow(QStringLiteral("Group ID"), edt_iGroupID);
  iForm->addRow(QStringLiteral("Treatment Authorization Code"), edt_iTreatmentAuthCode);
  iForm->addRow(QStringLiteral("Employer Name"), edt_iEmployerName);
  iForm->addRow(cb_iAssignment);
  scroll->setWidget(insured);
  pcPatient->addTab(scroll, QStringLiteral("Insured"));

  // The change panel at the foot.
  auto* change = new QWidget(cxpnlData);
  change->setObjectName("pnlChange");
  auto* changeRow = new QHBoxLayout(change);
  changeRow->setContentsMargins(0, 0, 0, 0);
  txtChangeDate = new TKRVDBText(change);
  txtChangeDate->setObjectName("txtChangeDate");
  txtChangeDate->Bind(source, "CHANGEDATE");
  txtChangeUser = new TKRVDBText(change);
  txtChangeUser->setObjectName("txtChangeUser");
  txtChangeUser->Bind(source, "CHANGEUSER");
  changeRow->addWidget(new QLabel(QStringLiteral("Date"), change));
  changeRow->addWidget(txtChangeDate);
  changeRow->addSpacing(12);
  changeRow->addWidget(new QLabel(QStringLiteral("Change by"), change));
  changeRow->addWidget(txtChangeUser);
  changeRow->addStretch(1);
  detail->addWidget(change);

  edt_RelationIns->OnChange = [this] { Guarded([this] { edt_RelationInsPropertiesChange(); }); };
  for (TKRVDBEdit* date : {edt_DOB, edt_iDOB}) date->installEventFilter(this);
}

// The calendar of the birth dates, made when first asked for: most visits
// to the list never open it, and a calendar is the dearest control of the
// screen to make.
void TfrmPatient::BuildCalendar() {
  dtpMain = new QCalendarWidget(this);
  dtpMain->setObjectName("dtpMain");
  dtpMain->setWindowFlags(Qt::Popup);
  dtpMain->hide();
  connect(dtpMain, &QCalendarWidget::clicked, this,
          [this](const QDate& date) { Guarded([this, date] { dtpMainCloseUp(date); }); });
  connect(dtpMain, &QCalendarWidget::activated, this,
          [this](const QDate& date) { Guarded([this, date] { dtpMainCloseUp(date); }); });
}

// ------------------------------------------------------------ life cycle

void TfrmPatient::FormCreate() {
  TfrmBaseSDIGridDetail::FormCreate();
  gPatientFormOpen = true;
  SetBtnState();
}

void TfrmPatient::FormClose(bool& freeForm) {
  TfrmBaseSDIGridDetail::FormClose(freeForm);
  gPatientFormOpen = false;
}

void TfrmPatient::SetBtnState() {
  TfrmBaseSDIGridDetail::SetBtnState();
  actFileNewCopy->setEnabled(actFileNew->isEnabled());
}

QWidget* TfrmPatient::FirstEditControl() { return edt_InsID; }

void TfrmPatient::ValidateRecord() {
  TfrmBaseSDIGridDetail::ValidateRecord();
  if (edt_Name->FieldText().trimmed().isEmpty()) {
    pcPatient->setCurrentIndex(0);
    RefuseInput(edt_Name, QStringLiteral("Name: a patient needs a name (Last Name, First Name, Middle Initial)."));
  }
  for (TKRVDBEdit* date : {edt_DOB, edt_iDOB}) {
    const QString text = date->FieldText().trimmed();
    if (text.isEmpty()) continue;
    if (!QDate::fromString(text, QStringLiteral("MM/dd/yyyy")).isValid()) {
      pcPatient->setCurrentIndex(date == edt_DOB ? 0 : 1);
      RefuseInput(date, QStringLiteral("Birth Date: %1 is not a real date. ").arg(text) +
                            QString::fromLatin1(kDateMessage));
    }
  }
}

void TfrmPatient::ApplyPick(const TPickResult& pick) {
  if (pick.TargetBox != QLatin1String("edt_iPayerName")) return;
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  const TKRVDataSetState state = KRVtblData->State();
  if (state != TKRVDataSetState::dsEdit && state != TKRVDataSetState::dsInsert) KRVtblData->Edit();
  KRVtblData->FieldByName("PAYER_NAME")->SetAsString(QStringToAnsi(pick.Code));
}

// ------------------------------------------------------------ Copy

void TfrmPatient::actFileNewCopyExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  const int32_t id = KRVtblData->FieldByName("PATIENTID")->GetAsInteger();
  KRVtblData->Insert();
  KRVqryData->Close();
  KRVqryData->SetSQL("Select * from TblPatient Where PatientID=" + std::to_string(id));
  KRVqryData->Open();
  struct TCloser {
    TKRVQuery* query;
    ~TCloser() { query->Close(); }
  } closer{KRVqryData.get()};
  for (const char* name : {"FL08_A", "FL08_B", "FL09_A", "FL09_B", "FL09_C", "FL09_D", "FL09_E", "FL10", "FL11"}) {
    KRVtblData->FieldByName(name)->SetAsString(KRVqryData->FieldByName(name)->GetAsString());
  }
  edt_InsID->setFocus();
}

// ------------------------------------------------------------ relation "18 - Self"

void TfrmPatient::edt_RelationInsPropertiesChange() {
  const TKRVDataSetState state = srcData->State();
  if (state != TKRVDataSetState::dsEdit && state != TKRVDataSetState::dsInsert) return;
  if (edt_RelationIns->currentIndex() != kRelationSelf) return;
  static const char* const kPairs[][2] = {{"FL08_B", "IFL08_B"}, {"FL09_A", "IFL09_A"}, {"FL09_B", "IFL09_B"},
                                          {"FL09_C", "IFL09_C"}, {"FL09_D", "IFL09_D"}, {"FL09_E", "IFL09_E"},
                                          {"FL10", "IFL10"},     {"FL11", "IFL11"}};
  for (const auto& [from, to] : kPairs) {
    KRVtblData->FieldByName(to)->SetAsString(KRVtblData->FieldByName(from)->GetAsString());
  }
}

// ------------------------------------------------------------ birth-date picker

bool TfrmPatient::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && (watched == edt_DOB || watched == edt_iDOB)) {
    Guarded([this, watched] { edt_DOBDblClick(static_cast<TKRVDBEdit*>(watched)); });
    return true;
  }
  return TfrmBaseSDIGridDetail::eventFilter(watched, event);
}

void TfrmPatient::edt_DOBDblClick(TKRVDBEdit* control) {
  const QString text = control->FieldText().remove(QLatin1Char('/')).trimmed();
  QDate date = QDate::currentDate();
  if (!text.isEmpty()) {
    bool okYear = false, okMonth = false, okDay = false;
    const int year = text.mid(4, 4).toInt(&okYear);
    const int month = text.mid(0, 2).toInt(&okMonth);
    const int day = text.mid(2, 2).toInt(&okDay);
    date = okYear && okMonth && okDay ? QDate(year, month, day) : QDate();
    if (!date.isValid()) {
      control->setFocus();
      Dialogs().MessageBox(this, QString::fromLatin1(kDateMessage), windowTitle(), TMsgKind::Warning,
                           TMsgButtons::Ok);
      return;
    }
  }
  FDateControl = control;
  if (!dtpMain) BuildCalendar();
  dtpMain->setSelectedDate(date);
  const QPoint at = control->mapToGlobal(QPoint(control->width(), 0));
  dtpMain->move(at);
  dtpMain->show();
}

void TfrmPatient::dtpMainCloseUp(const QDate& date) {
  if (dtpMain) dtpMain->hide();
  TKRVDBEdit* control = FDateControl;
  FDateControl = nullptr;
  if (!control || !control->DataLink().Field()) return;
  if (!control->DataLink().EditField()) return;
  control->DataLink().Field()->SetAsString(QStringToAnsi(date.toString(QStringLiteral("MM/dd/yyyy"))));
  control->setFocus();
}

// ------------------------------------------------------------ export

void TfrmPatient::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select",
                          "FL08_A AS [Patient Account #]",
                          ",FL08_B AS [Patient Name]",
                          ",FL09_A AS [Patient Address]",
                          ",FL09_B AS [Patient City]",
                          ",FL09_C AS [Patient State]",
                          ",FL09_D AS [Patient Zipcode]",
                          ",FL09_E AS [Patient Country Code]",
                          ",FL10 AS [Patient Birthday]",
                          ",FL11 AS [Patient Gender]",
                          ",Relation_Insured AS [Patient Relation Insured]",
                          ",Marital_Status AS [Patient Marital Status]",
                          ",Employed AS [Patient Employed]",
                          ",Education_Status AS [Patient Education Status]",
                          ",iFL08_A AS [Insured Account #]",
                          ",iFL08_B AS [Insured Name]",
                          ",iFL09_A AS [Insured Address]",
                          ",iFL09_B AS [Insured City]",
                          ",iFL09_C AS [Insured State]",
                          ",iFL09_D AS [Insured Zipcode]",
                          ",iFL09_E AS [Insured Country Code]",
                          ",iFL10 AS [Insured Birthday]",
                          ",iFL11 AS [Insured Gender]",
                          ",HEALTH_PLAN_ID AS [Insured Health Plan ID]",
                          ",ASSIGNMENT AS [Insured ASSIGNMENT]",
                          ",GROUP_NAME AS [Insured Group Name]",
                          ",GROUP_ID AS [Insured Group ID]",
                          ",TREATMENT_AUTH_CODE AS [Insured Treatment Authorization Code]",
                          ",EMPLOYER_NAME AS [Insured Employer Name]",
                          ",PAYER_NAME AS [Insured Payer Name]",
                          "From tblPatient"};
  AddFindCondition(lines);
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Patient"));
}

// ------------------------------------------------------------ pick

void TfrmPatient::grdDataViewMainDblClick() {
  QWidget* claim = nullptr;
  bool withFL38 = true;
  if (ClaimState().ClaimFormOpen && ClaimServices().ClaimOriginal) {
    claim = ClaimServices().ClaimOriginal();
  } else if (ClaimState().ClaimTabOpen && ClaimServices().ClaimTab) {
    claim = ClaimServices().ClaimTab();
    withFL38 = !ClaimState().PayerSource.isEmpty();
  }
  IPickReceiver* receiver = PickReceiver();
  if ((claim || receiver) && KRVtblData->Active() && !KRVtblData->IsEmpty()) {
    gPatientID = KRVtblData->FieldByName("PATIENTID")->GetAsInteger();
    if (receiver) {
      // A screen that takes picks gets the row; PickTargets.h maps it.
      TPickResult pick;
      pick.Values = CurrentRowValues();
      pick.Values.insert(QStringLiteral("PAYER_NAME"), edt_iPayerName->text());
      pick.Values.insert(QStringLiteral("ASSIGNMENT"), cb_iAssignment->isChecked());
      pick.PayerSource = ClaimState().PayerSource;
      pick.TargetBox = QStringLiteral("edt_08A");
      pick.Code = QString::number(gPatientID);
      DeliverPick(pick);
    } else {
      WritePickIntoClaim(claim, withFL38);
    }
  }
  ClaimState().PayerSource.clear();
  // A docked list stays: the user goes on working in it.
  if (!IsDockedModule()) close();
}

void TfrmPatient::WritePickIntoClaim(QWidget* claim, bool withFL38) {
  TKRVCustomDataSet& row = *KRVtblData;
  SetControlText(claim, "edt_08A", FieldText(row, "FL08_A"));
  SetControlText(claim, "edt_08B", FieldText(row, "FL08_B"));
  SetControlText(claim, "edt_09A", FieldText(row, "FL09_A"));
  SetControlText(claim, "edt_09B", FieldText(row, "FL09_B"));
  SetControlText(claim, "edt_09C", FieldText(row, "FL09_C"));
  SetControlText(claim, "edt_09D", FieldText(row, "FL09_D"));
  SetControlText(claim, "edt_09E", FieldText(row, "FL09_E"));
  SetControlText(claim, "edtD_10", ExpandShortDate(FieldText(row, "FL10").remove(QLatin1Char('/'))));
  SetControlText(claim, "edt_11", FieldText(row, "FL11"));
  if (withFL38) {
    SetControlText(claim, "edt_38A", FieldText(row, "FL08_B"));
    SetControlText(claim, "edt_38B", FieldText(row, "FL09_A"));
    SetControlText(claim, "edt_38C1",
                   FieldText(row, "FL09_B") + ", " + FieldText(row, "FL09_C") + " " + FieldText(row, "FL09_D"));
    SetControlText(claim, "edt_38C2", QString());
    SetControlText(claim, "edt_38C3", QString());
  }
  SetControlText(claim, "edt_58A", FieldText(row, "IFL08_B"));
  SetControlText(claim, "edt_59A", FieldText(row, "RELATION_INSURED").left(2));
  SetControlText(claim, "edt_50A", edt_iPayerName->text());
  SetControlText(claim, "edt_51A", FieldText(row, "HEALTH_PLAN_ID"));
  SetControlText(claim, "edt_53A", cb_iAssignment->isChecked() ? QStringLiteral("Y") : QStringLiteral("N"));
  SetControlText(claim, "edt_60A", FieldText(row, "IFL08_A"));
  SetControlText(claim, "edt_61A", FieldText(row, "GROUP_NAME"));
  SetControlText(claim, "edt_62A", FieldText(row, "GROUP_ID"));
  SetControlText(claim, "edt_63A", FieldText(row, "TREATMENT_AUTH_CODE"));
  SetControlText(claim, "edt_65A", FieldText(row, "EMPLOYER_NAME"));
}
