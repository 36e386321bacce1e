// TfrmSettings: the docked settings screen (module 9). It edits the one
// settings row of tblSettings through the main window's settings table:
// each radio group writes its column (1 first choice, 0 second) into an
// open edit that Save posts; the default provider's texts and the program
// password are posted at once. It also chooses the database: the local
// "ub04.krv" of the database folder, or a shared file whose path is kept,
// enciphered with the text cipher, as the one line of "DBPath.cfg" in the
// data folder.
//
// The program password is stored as a salted digest (ProgramPassword.h).
#pragma once

#include <QGroupBox>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/FormBaseSDI.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKRVQuery;
class TKRVTable;
class TfrmMain;
class TfrmSetPassword;

// A group of two radio buttons; a click by the user calls OnClick.
class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(const QString& name, const QString& caption, const QString& first, const QString& second,
              QWidget* parent);
  // 0 the first button, 1 the second.
  int ItemIndex() const;
  // Checks a button without calling OnClick.
  void SetItemIndex(int index);
  // Checks a button as a click would.
  void Click(int index);
  QRadioButton *First, *Second;
  std::function<void()> OnClick;
};

class TfrmSettings : public TfrmBaseSDI {
 public:
  static constexpr int kModuleIndex = 9;

  explicit TfrmSettings(QWidget* parent = nullptr);
  ~TfrmSettings() override;

  void FormCreate() override;
  void FormShow() override;  // FormActivate
  void FormActivate();
  bool btnMTBCommitClick() override;
  void srcDataStateChange();
  void btnSaveProviderClick();
  // Reads the password state anew from the database (another workstation
  // may have set, changed or removed it) and shows it.
  void RefreshPasswordState();
  // Set, Change and Disable first read the state anew: when it is no longer
  // the one shown, the user is told, the screen shows the current state and
  // nothing is asked or changed. A change is stored only while the row
  // still holds the password the dialog was answered against.
  void btnSetClick();
  void btnUpdateClick();
  void btnClearClick();
  void rgDBLocationClick();
  void btnBrowseDBClick();

  TRadioGroup *rgUpdateOpt, *rgClaimBehave, *rgFL52, *rgFL53, *rgBackupOpt, *rgPrintMode, *rgOutputMode,
      *rgPrintZeroDollar, *rgChargesTotals, *rgPopulateProvider, *rgDBLocation;
  QGroupBox *gbProviderInfo, *gbPassword;
  QLineEdit *txtDefault_Name, *txtDefault_Address, *txtDefault_City, *txtDefault_NPI, *txtDefault_EIN,
      *txtDefault_Phone;
  QPushButton *btnSaveProvider, *btnSet, *btnUpdate, *btnClear, *btnBrowseDB;
  QLabel *lblSet, *lblDBPath;
  QWidget* PnlDBPath;
  std::unique_ptr<TKRVTable> KRVTblData;
  std::unique_ptr<TKRVQuery> KRVQrySettings;
  std::unique_ptr<TfrmSetPassword> frmSetPassword;
  bool SettingsChanged = false;
  // The most characters a default-provider box takes: the settings row
  // must fit one backup line (16,500 bytes) even when all six texts are
  // made of double quotes, which the line doubles (6 x (2 x 1300 + 2)
  // bytes, and at most 500 for the row's other values).
  static constexpr int kProviderTextMaxLength = 1300;

 private:
  QString FShownPassword;  // the stored form the password state was shown from
  TfrmMain& Main() const;
  TKRVTable& Settings() const;
  void GroupClick(TRadioGroup* group, const char* column);
  void ChooseLocal();
  // Stores `stored` (a digest, or empty to remove the password) unless the
  // row no longer holds the password shown; false then (the user was told).
  bool StorePassword(const QString& stored);
  // False (after telling the user and showing the current state) when the
  // row's password is no longer the one shown.
  bool PasswordStateCurrent();
  void TellPasswordChangedElsewhere();
  // Asks the dialog (new or changed password) and stores the digest of a
  // non-empty answer.
  void AskNewPassword(QString (TfrmSetPassword::*ask)());
  // The six default-provider edits and their columns.
  std::vector<std::pair<QLineEdit*, const char*>> ProviderTexts() const;
};
