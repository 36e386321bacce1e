#include "app/shell/Settings.h"

#include <QAction>
#include <functional>
#include <vector>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FileModes.h"
#include "app/shell/Globals.h"
#include "app/shell/Main.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/ProgramPassword.h"
#include "app/shell/SetPassword.h"
#include "app/shell/TextCipher.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVRegularFile.h"
#include "platform/dataset/KRVField.h"

namespace {

QString Title() { return QString::fromLatin1(kApplicationTitle); }

void Inform(QWidget* parent, const QString& text) {
  Dialogs().MessageBox(parent, text, Title(), TMsgKind::Information, TMsgButtons::Ok);
}

bool Editing(TKRVTable& table) {
  return table.State() == TKRVDataSetState::dsEdit || table.State() == TKRVDataSetState::dsInsert;
}

// Puts the settings row into edit, read anew first so a post by another
// view of the row since it was read is not taken for another program's.
void OpenForEdit(TKRVTable& table) {
  if (!table.Active()) table.Open();
  if (Editing(table)) return;
  table.Refresh();
  table.Edit();
}

// Posts what `set` writes into the row on its own: changes pending in an
// open edit are put aside, the row read anew, `set` applied and posted, and
// the pending changes put back into a new edit (still waiting for Save).
void PostAlone(TKRVTable& table, const std::function<void(TKRVTable&)>& set) {
  std::vector<std::pair<int, TKRVPlatformVariant>> pending;
  if (table.Active() && Editing(table)) {
    for (int i = 0; i < table.FieldCount(); ++i) {
      const TKRVField* field = table.Field(i);
      if (!(field->GetValue() == field->OldValue())) pending.emplace_back(i, field->GetValue());
    }
    table.Cancel();
  }
  OpenForEdit(table);
  try {
    set(table);
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  if (pending.empty()) return;
  table.Edit();
  for (const auto& [index, value] : pending) table.Field(index)->SetValue(value);
}

// The row's password is no longer the one the settings screen showed.
struct EPasswordChangedElsewhere {};

QString DBPathFileName() { return gDataFolder + QStringLiteral("DBPath.cfg"); }

}  // namespace

TRadioGroup::TRadioGroup(const QString& name, const QString& caption, const QString& first, const QString& second,
                         QWidget* parent)
    : QGroupBox(caption, parent) {
  setObjectName(name);
  First = new QRadioButton(first, this);
  Second = new QRadioButton(second, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(First);
  layout->addWidget(Second);
  for (QRadioButton* button : {First, Second}) {
    connect(button, &QRadioButton::clicked, this, [this] {
      if (OnClick) OnClick();
    });
  }
}

int TRadioGroup::ItemIndex() const { return First->isChecked() ? 0 : (Second->isChecked() ? 1 : -1); }

void TRadioGroup::SetItemIndex(int index) { (index == 0 ? First : Second)->setChecked(true); }

void TRadioGroup::Click(int index) { (index == 0 ? First : Second)->click(); }

TfrmSettings::TfrmSettings(QWidget* parent) : TfrmBaseSDI(parent, QStringLiteral("TfrmSettings")) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* scroll = new QScrollArea(pnlClient);
  scroll->setObjectName("sbSettings");
  scroll->setWidgetResizable(true);
  auto* clientLayout = new QVBoxLayout(pnlClient);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  clientLayout->addWidget(scroll);
  auto* page = new QWidget(scroll);
  auto* layout = new QVBoxLayout(page);
  scroll->setWidget(page);

  auto group = [&](const char* name, const QString& caption, const QString& first, const QString& second) {
    auto* g = new TRadioGroup(QString::fromLatin1(name), caption, first, second, page);
    layout->addWidget(g);
    return g;
  };
  rgUpdateOpt = group("rgUpdateOpt", "Program Update Option", "Enable Automatic Updates", "Disable Automatic Updates");
  rgClaimBehave = group("rgClaimBehave", "Claims List Double-Click Behavior", "Open Claim for New Copy",
                        "Open Claim for Edit");
  rgFL52 = group("rgFL52", "Box # 52 (FL52) - Default Value", "Yes", "No");
  rgFL53 = group("rgFL53", "Box # 53 (FL53) - Default Value", "Yes", "No");
  rgBackupOpt = group("rgBackupOpt", "Display Backup Reminder on Close", "Yes", "No");
  rgPrintMode = group("rgPrintMode", "Default Printing Mode", "Blank Paper", "Pre-Printed Form");
  rgOutputMode = group("rgOutputMode", "Color Output (Only Blank Paper)", "Red", "Black (Grey)");
  rgPrintZeroDollar = group("rgPrintZeroDollar", "Print Zero Dollar Amount", "Yes", "No");
  rgChargesTotals = group("rgChargesTotals", "Print Charges Totals", "Per Claim", "Per Page");

  gbProviderInfo = new QGroupBox(QStringLiteral("Provider's Default Information (FL01)"), page);
  gbProviderInfo->setObjectName("gbProviderInfo");
  auto* provider = new QGridLayout(gbProviderInfo);
  int row = 0;
  auto edit = [&](const char* name, const QString& caption) {
    auto* e = new QLineEdit(gbProviderInfo);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(kProviderTextMaxLength);
    provider->addWidget(new QLabel(caption, gbProviderInfo), row, 0);
    provider->addWidget(e, row++, 1);
    return e;
  };
  txtDefault_Name = edit("txtDefault_Name", "Name");
  txtDefault_Address = edit("txtDefault_Address", "Address");
  txtDefault_City = edit("txtDefault_City", "City - State - Zip");
  txtDefault_NPI = edit("txtDefault_NPI", "NPI");
  txtDefault_EIN = edit("txtDefault_EIN", "EIN");
  txtDefault_Phone = edit("txtDefault_Phone", "Phone");
  btnSaveProvider = new QPushButton(QStringLiteral("Save"), gbProviderInfo);
  btnSaveProvider->setObjectName("btnSaveProvider");
  provider->addWidget(btnSaveProvider, row++, 1, Qt::AlignRight);
  rgPopulateProvider = new TRadioGroup("rgPopulateProvider", "Default (Pre-Populate ?)", "Yes", "No", gbProviderInfo);
  rgPopulateProvider->hide();
  layout->addWidget(gbProviderInfo);

  gbPassword = new QGroupBox(QStringLiteral("Program Protection Password"), page);
  gbPassword->setObjectName("gbPassword");
  auto* password = new QHBoxLayout(gbPassword);
  password->addWidget(new QLabel(QStringLiteral("Password"), gbPassword));
  lblSet = new QLabel(gbPassword);
  lblSet->setObjectName("lblSet");
  password->addWidget(lblSet);
  auto button = [&](const char* name, const QString& caption, QWidget* parent, QBoxLayout* to) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    to->addWidget(b);
    return b;
  };
  btnSet = button("btnSet", "Set", gbPassword, password);
  btnUpdate = button("btnUpdate", "Change", gbPassword, password);
  btnClear = button("btnClear", "Disable", gbPassword, password);
  layout->addWidget(gbPassword);

  rgDBLocation = group("rgDBLocation", "Database Location", "Local (On this Computer)", "Remote (On a Server)");
  PnlDBPath = new QWidget(page);
  PnlDBPath->setObjectName("PnlDBPath");
  auto* path = new QHBoxLayout(PnlDBPath);
  path->addWidget(new QLabel(QStringLiteral("Database Path :"), PnlDBPath));
  lblDBPath = new QLabel(PnlDBPath);
  lblDBPath->setObjectName("lblDBPath");
  path->addWidget(lblDBPath, 1);
  btnBrowseDB = button("btnBrowseDB", "Browse", PnlDBPath, path);
  layout->addWidget(PnlDBPath);
  layout->addStretch(1);

  const struct {
    TRadioGroup* group;
    const char* column;
  } columns[] = {{rgUpdateOpt, "UpdateType"},        {rgClaimBehave, "OpenClaimBehave"},
                 {rgFL52, "FL52Type"},               {rgFL53, "FL53Type"},
                 {rgBackupOpt, "BackupType"},        {rgPrintMode, "PrintMode"},
                 {rgOutputMode, "PrintColorOutput"}, {rgPrintZeroDollar, "ZeroDollar"},
                 {rgChargesTotals, "PrintChargesTotals"}};
  for (const auto& c : columns) {
    TRadioGroup* g = c.group;
    const char* column = c.column;
    g->OnClick = [this, g, column] { RunGuarded(this, [&] { GroupClick(g, column); }); };
  }
  rgPopulateProvider->OnClick = [this] {
    RunGuarded(this, [this] {
      SettingsChanged = true;
      OpenForEdit(Settings());
      Settings().FieldByName("DefaultP_Settings")->SetAsFloat(1);
      srcDataStateChange();
    });
  };
  rgDBLocation->OnClick = [this] { RunGuarded(this, [this] { rgDBLocationClick(); }); };
  auto guarded = [this](QPushButton* b, void (TfrmSettings::*handler)()) {
    connect(b, &QPushButton::clicked, this, [this, handler] { RunGuarded(this, [&] { (this->*handler)(); }); });
  };
  guarded(btnSaveProvider, &TfrmSettings::btnSaveProviderClick);
  guarded(btnSet, &TfrmSettings::btnSetClick);
  guarded(btnUpdate, &TfrmSettings::btnUpdateClick);
  guarded(btnClear, &TfrmSettings::btnClearClick);
  guarded(btnBrowseDB, &TfrmSettings::btnBrowseDBClick);

  KRVTblData = std::make_unique<TKRVTable>();
  KRVTblData->SetDatabaseName("UB04");
  KRVTblData->SetTableName("tblSettings");
  KRVQrySettings = std::make_unique<TKRVQuery>();
  KRVQrySettings->SetDatabaseName("UB04");
}

TfrmSettings::~TfrmSettings() {
  KRVQrySettings.reset();
  KRVTblData.reset();
}

std::vector<std::pair<QLineEdit*, const char*>> TfrmSettings::ProviderTexts() const {
  return {{txtDefault_Name, "DefaultP_Name"}, {txtDefault_Address, "DefaultP_Address"},
          {txtDefault_City, "DefaultP_City"}, {txtDefault_NPI, "DefaultP_NPI"},
          {txtDefault_EIN, "DefaultP_EIN"},   {txtDefault_Phone, "DefaultP_Phone"}};
}

TfrmMain& TfrmSettings::Main() const {
  TfrmMain* main = frmMain();
  if (!main) throw std::logic_error("The settings screen needs the main window");
  return *main;
}

TKRVTable& TfrmSettings::Settings() const { return *Main().KRVtblSettings; }

void TfrmSettings::FormCreate() {
  TfrmBaseSDI::FormCreate();
  SetBtnState();
  if (gPortable) {
    rgUpdateOpt->hide();
  } else {
    RunGuarded(this, [this] { RefreshPasswordState(); });
  }
  frmSetPassword = std::make_unique<TfrmSetPassword>(this);
  RunGuarded(this, [this] { Settings().Open(); });
}

void TfrmSettings::FormShow() {
  TfrmBaseSDI::FormShow();
  RunGuarded(this, [this] { FormActivate(); });
}

void TfrmSettings::FormActivate() {
  TfrmMain& main = Main();
  Settings().Open();
  KRVTblData->Open();
  RefreshPasswordState();
  const struct {
    TRadioGroup* group;
    bool (TfrmMain::*reader)();
  } readers[] = {{rgUpdateOpt, &TfrmMain::CheckUpdateSettings},
                 {rgBackupOpt, &TfrmMain::CheckBackupSettings},
                 {rgFL52, &TfrmMain::CheckFL52Settings},
                 {rgFL53, &TfrmMain::CheckFL53Settings},
                 {rgClaimBehave, &TfrmMain::CheckClaimBehaveSettings},
                 {rgPopulateProvider, &TfrmMain::CheckDefaultProviderSettings},
                 {rgPrintMode, &TfrmMain::CheckPrintMode}};
  for (const auto& r : readers) r.group->SetItemIndex((main.*r.reader)() ? 0 : 1);
  main.ZeroDollar();
  rgPrintZeroDollar->SetItemIndex(gSettingValue == 1 ? 0 : 1);
  rgOutputMode->SetItemIndex(main.CheckOutputMode() ? 0 : 1);
  rgChargesTotals->SetItemIndex(main.CheckChargesTotals() ? 0 : 1);
  rgOutputMode->setEnabled(rgPrintMode->ItemIndex() == 0);

  KRVQrySettings->Close();
  KRVQrySettings->SetSQL("Select * From tblSettings");
  KRVQrySettings->Open();
  for (const auto& [edit, column] : ProviderTexts()) {
    edit->setText(AnsiToQString(KRVQrySettings->FieldByName(column)->GetAsString()));
  }
  KRVQrySettings->Close();

  if (OwnFileThere(DBPathFileName(), TfrmMain::kDBPathFileLeftOut)) {
    rgDBLocation->SetItemIndex(1);
    main.KRVdbMain->Close();
    const std::string fileName = TfrmMain::ReadDBPathFile(DBPathFileName());
    main.KRVdbMain->SetDatabaseFileName(fileName);
    lblDBPath->setText(QString::fromStdString(fileName));
    main.KRVdbMain->Password = DatabasePassword();
    main.KRVdbMain->Open();
  } else {
    lblDBPath->setText(QStringLiteral("Local"));
    rgDBLocation->SetItemIndex(0);
  }
  btnBrowseDB->setEnabled(rgDBLocation->ItemIndex() == 1);
  SettingsChanged = false;
  SetSaveEnabled(false);
}

void TfrmSettings::GroupClick(TRadioGroup* group, const char* column) {
  SettingsChanged = true;
  const int value = group->ItemIndex() == 0 ? 1 : 0;
  if (group == rgUpdateOpt) gUpdateType = value;
  else gSettingValue = value;
  OpenForEdit(Settings());
  Settings().FieldByName(column)->SetAsInteger(value);
  if (group == rgPrintMode) rgOutputMode->setEnabled(value == 1);
  srcDataStateChange();
}

void TfrmSettings::srcDataStateChange() {
  SetSaveEnabled(SettingsChanged);
  SetBtnState();
}

bool TfrmSettings::btnMTBCommitClick() {
  TfrmBaseSDI::btnMTBCommitClick();
  // Stored first: a post that fails raises here, Save stays enabled and
  // nothing is reported as saved.
  if (Editing(Settings())) Settings().Post();
  SettingsChanged = false;
  SetSaveEnabled(false);
  Inform(this, QStringLiteral("Settings Successfully Saved !"));
  return true;
}

void TfrmSettings::btnSaveProviderClick() {
  TKRVTable& settings = Settings();
  OpenForEdit(settings);
  for (const auto& [edit, column] : ProviderTexts()) {
    settings.FieldByName(column)->SetAsString(QStringToAnsi(edit->text()));
  }
  // The pre-fill flag is stored with the provider: what the message says
  // saved fills the next new claim, whether or not Save follows.
  settings.FieldByName("DefaultP_Settings")->SetAsFloat(1);
  settings.Post();
  Inform(this, QStringLiteral("Default Provider successfully saved !"));
}

void TfrmSettings::RefreshPasswordState() {
  FShownPassword = Main().StoredProgramPassword();
  const bool set = !FShownPassword.isEmpty();
  lblSet->setText(set ? QStringLiteral("Set") : QStringLiteral("Not Set"));
  btnSet->setEnabled(!set);
  btnUpdate->setEnabled(set);
  btnClear->setEnabled(set);
}

void TfrmSettings::TellPasswordChangedElsewhere() {
  RefreshPasswordState();
  Dialogs().MessageBox(this,
                       QStringLiteral("The program password was changed at another workstation while this screen "
                                      "was open, so nothing was changed here.\nThe screen now shows the current "
                                      "state (") +
                           lblSet->text() + QStringLiteral(")."),
                       Title(), TMsgKind::Warning, TMsgButtons::Ok);
}

bool TfrmSettings::PasswordStateCurrent() {
  if (Main().StoredProgramPassword() == FShownPassword) return true;
  TellPasswordChangedElsewhere();
  return false;
}

bool TfrmSettings::StorePassword(const QString& stored) {
  // Stored at once, without the group changes that wait for Save, and only
  // over the password the user saw (the row is read anew for the edit).
  try {
    PostAlone(Settings(), [&](TKRVTable& settings) {
      if (AnsiToQString(settings.FieldByName("ProgPassword")->GetAsString()) != FShownPassword)
        throw EPasswordChangedElsewhere{};
      if (stored.isEmpty()) settings.FieldByName("ProgPassword")->Clear();
      else settings.FieldByName("ProgPassword")->SetAsString(stored.toStdString());
    });
  } catch (const EPasswordChangedElsewhere&) {
    TellPasswordChangedElsewhere();
    return false;
  }
  RefreshPasswordState();
  return true;
}

void TfrmSettings::btnSetClick() { AskNewPassword(&TfrmSetPassword::GetNewPassword); }

void TfrmSettings::btnUpdateClick() { AskNewPassword(&TfrmSetPassword::GetChangedPassword); }

void TfrmSettings::AskNewPassword(QString (TfrmSetPassword::*ask)()) {
  if (!PasswordStateCurrent()) return;
  SetSaveEnabled(true);
  const QString password = ((*frmSetPassword).*ask)();
  if (password.isEmpty()) return;
  StorePassword(HashProgramPassword(password));
}

void TfrmSettings::btnClearClick() {
  if (!PasswordStateCurrent()) return;
  SetSaveEnabled(true);
  if (!frmSetPassword->ConfirmPasswordDisable()) return;
  StorePassword(QString());
}

void TfrmSettings::rgDBLocationClick() {
  if (rgDBLocation->ItemIndex() == 0) {
    ChooseLocal();
    return;
  }
  SettingsChanged = true;
  btnBrowseDB->setEnabled(true);
}

void TfrmSettings::ChooseLocal() {
  SettingsChanged = true;
  QFile::remove(DBPathFileName());
  lblDBPath->setText(QStringLiteral("Local"));
  btnBrowseDB->setEnabled(false);
  TfrmMain& main = Main();
  main.KRVdbMain->Close();
  main.OpenLocalDatabase();
  srcDataStateChange();
}

void TfrmSettings::btnBrowseDBClick() {
  if (Dialogs().MessageBox(this, QStringLiteral("Are you sure to disconnect from the Local Database ?"), Title(),
                           TMsgKind::Question, TMsgButtons::YesNo) != TMsgResult::Yes) {
    rgDBLocation->SetItemIndex(0);
    ChooseLocal();
    return;
  }
  const QString fileName = Dialogs().OpenFileName(this, QStringLiteral("Select Remote Database"), gDatabaseFolder,
                                                  QStringLiteral("Vexmor Claim UB04 Database (UB04.KRV ub04.krv)"));
  if (fileName.isEmpty()) return;
  // A named pipe, a device or a folder is refused by name before the
  // program lets go of its database.
  const TKRVRegularFile chosen = KRVOpenRegularFile(QFile::encodeName(fileName).toStdString(), O_RDONLY);
  if (chosen.Handle >= 0) ::close(chosen.Handle);
  if (chosen.NotRegular)
    throw std::runtime_error(KRVNotRegularFileText(
        fileName.toStdString(), "it is not used as the database, and the program stays on the database it has."));
  TfrmMain& main = Main();
  // Connected first: a file that cannot be opened (locked, foreign, not a
  // database) leaves the program on the database it had and "DBPath.cfg"
  // as it was, so the next start still finds a database it can open.
  const std::string before = main.KRVdbMain->DatabaseFileName();
  main.KRVdbMain->Close();
  const auto backToBefore = [&main, &before] {
    main.KRVdbMain->Close();
    main.KRVdbMain->SetDatabaseFileName(before);
    try {
      main.KRVdbMain->Open();
      main.KRVtblSettings->Open();
    } catch (...) {
    }
  };
  try {
    main.KRVdbMain->SetDatabaseFileName(fileName.toStdString());
    main.KRVdbMain->Password = DatabasePassword();
    main.KRVdbMain->Open();
  } catch (const std::exception& error) {
    backToBefore();
    // A link chosen as the database is said in the clerk's words.
    const QString text = DatabaseNotOpenedText(fileName.toStdString(), error);
    if (text != QString::fromUtf8(error.what())) throw std::runtime_error(text.toStdString());
    throw;
  } catch (...) {
    backToBefore();
    throw;
  }
  // The line is written whole or not at all, and never in place of
  // something that is no file.
  if (KRVFileKindAt(QFile::encodeName(DBPathFileName()).toStdString()) == TKRVFileKind::NotRegular)
    throw std::runtime_error(KRVNotRegularFileText(DBPathFileName().toStdString(), "it is not written."));
  // Unbuffered: a write the system refuses (a full disk) fails the commit
  // instead of leaving an empty file in place of the old one.
  QSaveFile file(DBPathFileName());
  const QByteArray line = QByteArray::fromStdString(EncodeText(fileName.toStdString())) + "\r\n";
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !MakePrivateFile(file) ||
      file.write(line) != line.size() || !file.commit()) {
    throw std::runtime_error("Cannot write " + DBPathFileName().toStdString() + ": " + file.errorString().toStdString());
  }
  lblDBPath->setText(fileName);
  Inform(this, QStringLiteral("You are now connected to ") + fileName + QStringLiteral("."));
}
