// TfrmPatient: the patient list (table tblPatient), docked as module 5 or
// opened by a claim screen as its patient popup list. A pick (double-click
// or Enter on a row) copies the patient's and the insured person's data into
// the open claim screen's boxes FL08 to FL11, FL38, FL50, FL51, FL53 and FL58
// to FL65, remembers the patient's key in gPatientID, clears ClaimState().PayerSource and
// closes a popup list (a docked list stays open). gPatientFormOpen is true
// from create to close.
//
// Before a post the record must have a name and real birth dates
// (MM/DD/YYYY); the relation and education boxes store their code ("18",
// "31"), a record stored with the whole text shows as well. As a pick
// receiver the list takes the payer list's pick for its "Payer's Name"
// box (TargetBox "edt_iPayerName": the PAYER_NAME column; the record goes
// into edit state and is saved by Save).
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class QCalendarWidget;
class QTabWidget;
class TKRVDBCheckBox;
class TKRVDBComboBox;
class TKRVDBEdit;
class TKRVDBText;

class TfrmPatient : public TfrmBaseSDIGridDetail, public IPickReceiver {
 public:
  // Index of "18 - Self" in the relation list.
  static constexpr int kRelationSelf = 7;
  static const QStringList& StateCodes();
  static const QStringList& RelationTexts();
  static const QStringList& EducationTexts();

  explicit TfrmPatient(QWidget* parent = nullptr);
  QString RecordWord() const override { return QStringLiteral("patient"); }
  ~TfrmPatient() override;

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  int ImportScreenType() const override { return 1; }
  void SetBtnState() override;
  void FormCreate() override;
  void FormClose(bool& freeForm) override;
  QWidget* FirstEditControl() override;
  void ValidateRecord() override;
  void ApplyPick(const TPickResult& pick) override;

  void actFileNewCopyExecute();
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  void edt_RelationInsPropertiesChange();
  // Opens the calendar for the birth date of `control` (edt_DOB or edt_iDOB).
  void edt_DOBDblClick(TKRVDBEdit* control);
  // The calendar closed on `date`: it goes into the control's column.
  void dtpMainCloseUp(const QDate& date);

  QTabWidget* pcPatient;
  TKRVDBEdit *edt_InsID, *edt_Name, *edt_Address, *edt_City, *edt_Zipcode, *edt_DOB;
  TKRVDBComboBox *cb_State, *cb_CodeCountry, *cb_Sex, *edt_RelationIns, *edt_MaritalStatus, *edt_EducStatus;
  TKRVDBCheckBox* cb_Employed;
  TKRVDBEdit *edt_iInsID, *edt_iName, *edt_iAddress, *edt_iCity, *edt_iZipCode, *edt_iCountryCode, *edt_iDOB,
      *edt_iHealthPlanID, *edt_iPayerName, *edt_iGroupName, *edt_iGroupID, *edt_iTreatmentAuthCode,
      *edt_iEmployerName;
  TKRVDBComboBox *cb_iState, *cb_iSex;
  TKRVDBCheckBox* cb_iAssignment;
  TKRVDBText *txtChangeDate, *txtChangeUser;
  // The birth dates' popup calendar: null until a birth date is first
  // double-clicked.
  QCalendarWidget* dtpMain = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildColumns();
  void BuildDetail();
  void BuildCalendar();
  void WritePickIntoClaim(QWidget* claim, bool withFL38);

  TKRVDBEdit* FDateControl = nullptr;  // the birth-date edit the calendar is open for
};
