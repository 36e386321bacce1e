// TfrmBaseSDIGridDetail: the base of every list screen. It shows one table
// of the database 'UB04' (KRVtblData, through srcData) in a data grid with a
// find bar above it, an info panel to its left and a detail panel below it,
// where each screen puts the edit controls of the current record.
//
// A list screen is either the docked module (TfrmBaseSDI::CreateDocked) or
// a popup list that a claim screen opens (CreatePopup<T>(caller)): a
// free-standing 600 x 400 window without toolbar and detail panel in which
// a double-click or Enter on a row picks it (New, Copy and Edit, which need
// the detail panel, are disabled there). A popup list that closes takes
// itself out of the main window's list of popup lists (RemoveChildForm hook).
//
// What the base gives: the find filter (Find Now, Clear), the grid layouts
// kept in ini files in the data folder ("grid" + form name + ".ini" for the
// last layout, "_clean.ini" for the designed one), the export of the listed
// columns, and the change stamp (CHANGEUSER, CHANGEDATE) put on every record
// before it is posted. It also carries the pattern every list screen
// follows (button states, New, Save, Cancel, Delete, Enter in the grid),
// which a screen overrides where it differs.
//
// A screen sets in its constructor the table name of KRVtblData, the grid's
// columns and its detail controls; FormCreate (run by TfrmBase::Create after
// the constructor) then fills the "In:" list, handles the layouts and opens
// the table. Errors of the screen's actions reach the error box
// (RunGuarded); the operation stops there and a record being edited stays in
// its state. User-interface thread only.
#pragma once

#include <QMap>
#include <QPointer>
#include <QVariant>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"  // completes FormBaseSDI.h's main-window pointer
#include "app/shell/FormBaseSDI.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSet.h"
#include "app/shell/PickReceiver.h"
#include "app/reference/ListFind.h"
#include "engine/foundation/KRVMetaData.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class TKRVCustomDataSet;
class TKRVDataSource;
class TKRVDBGrid;
class TKRVDBEdit;
class TKRVDBComboBox;
class QFormLayout;
class TKRVQuery;
class TKRVTable;
class TqvDataSetExport;

// A stand-in for the list export: when set, Export hands it the open query
// of the rows to export and the title (file name and caption) in place of
// running the screen's expDataSet. Tests set it to look at the statement.
using TListExportRunner = std::function<void(QWidget* owner, TKRVCustomDataSet& rows, const QString& title)>;
TListExportRunner& ListExportRunner();

class TfrmBaseSDIGridDetail : public TfrmBaseSDI {
 public:
  static constexpr int32_t kGridDetailToolbarMask = 0x046F83;
  // The mask of the list screens (New, Edit, Print, Cut, Copy, Paste,
  // Delete, Inactivate, Export, Save, Import).
  static constexpr int32_t kListToolbarMask = 0x147F45;
  static constexpr int kPopupWidth = 600, kPopupHeight = 400;

  explicit TfrmBaseSDIGridDetail(QWidget* parent = nullptr,
                                 const QString& className = QStringLiteral("TfrmBaseSDIGridDetail"));
  ~TfrmBaseSDIGridDetail() override;

  // The popup-list constructor: makes a T (constructor, FormCreate), turns
  // it into a popup list for `caller` and shows it.
  template <class T, class... Args>
  static T* CreatePopup(QWidget* caller, Args&&... args) {
    T* form = TfrmBase::Create<T>(std::forward<Args>(args)...);
    form->MakePopup(caller);
    return form;
  }

  // Virtual operations of the list base (empty hooks).
  virtual void NewMasterExecute() {}
  virtual void NewDetailExecute() {}
  virtual void OpenMasterExecute() {}
  virtual void OpenDetailExecute() {}
  virtual void DeleteMasterExecute() {}
  virtual void DeleteDetailExecute() {}
  virtual void PopupShown(QWidget* /*caller*/) {}
  virtual void PickToCaller() {}
  void NewExecute() { NewMasterExecute(); }
  void OpenExecute() { OpenMasterExecute(); }
  void DeleteExecute() { DeleteMasterExecute(); }

  void SetupToolbar() override;
  void SetBtnState() override;
  void FormCreate() override;
  void FormShow() override;
  void FormDestroy() override;
  void CancelEdits() override;
  // Posts the record being edited; false while it is still in edit (the
  // post was refused or failed and said why).
  bool btnMTBCommitClick() override;

  // The find bar. Find Now keeps the rows whose field of the chosen column
  // holds the typed text (blanks around it dropped) literally and without
  // regard to letter case: "%", "_" and quotes are plain characters. The
  // text never becomes part of a filter or statement text: the grid filters
  // through a record filter, the export through a parameter.
  virtual void lblFindNowClick();
  virtual void lblFindClearClick();
  // Export: every grid column of KRVtblData's table, with the find filter.
  virtual void actEditEditExecute();
  // Reset Grid: the designed layout.
  virtual void actMiscRestoreExecute();
  // New: points srcData at KRVtblData, goes to the first record, focuses
  // the first detail control (FirstEditControl) and inserts. A pick list,
  // which shows no detail panel, has New disabled and never runs it.
  virtual void actFileNewExecute();
  virtual void actEditCommitExecute();
  // Delete: asks "Delete this record ?" (Yes/No, No the default); Yes
  // deletes the current record and refreshes the table.
  virtual void btnMTBDeleteClick();
  // Import: sets gScreenType to ImportScreenType() and opens the
  // import-file search modally; nothing when the screen has no import.
  void btnMTBImportClick() override;
  // The import target of this screen (gScreenType, docs/app-files.md), 0
  // for none: Import is then disabled.
  virtual int ImportScreenType() const { return 0; }
  // The grid's context menu: the form's (its enabled commands).
  virtual QMenu* GridContextMenu() { return popContext; }
  // The columns of KRVtblData (upper case) by the captions this screen shows
  // them under: the grid's column captions, then the detail boxes' labels.
  QMap<QString, QString> ColumnCaptions() const;
  // The label of a detail box, or empty.
  QString DetailCaption(QWidget* box) const;
  // The table an import into this screen goes to (empty: none).
  virtual std::string ImportTableName() const;
  virtual void srcDataStateChange();
  virtual void KRVtblDataBeforePost(TKRVCustomDataSet& dataSet);
  // A record another user holds, changed or deleted (RecordConflict.h):
  // the edit, post or delete stops silently, and once it has unwound the
  // pending edit is dropped, the table read anew, the focus taken from the
  // detail boxes to the grid (the clerk's further typing reaches no record)
  // and the clerk told what happened and what to do (AnswerRecordConflict).
  // Other errors go on.
  void KRVtblDataConflict(const EDatabaseError& error, TKRVDataAction& action);
  void AnswerRecordConflict();
  // The clerk moved to a row whose record another user has deleted: once
  // the click has unwound, the table is read anew and the clerk told, by
  // the row's name as the list showed it (RowName).
  void AnswerRowGone(const QString& name);
  // Whether the record of the current row was deleted by another user
  // since the list read it; if so the clerk is told (AnswerRowGone) and
  // nothing is picked.
  bool CurrentRowGone();
  // What one record of the list is called in a message ("patient", "payer").
  virtual QString RecordWord() const { return QStringLiteral("record"); }
  // A row as the list shows it: the text of its leftmost shown column that
  // has one.
  QString RowName(int row) const;
  // The pick of a row (double-click, Enter in the grid): nothing here.
  virtual void grdDataViewMainDblClick() {}
  // Enter runs grdDataViewMainDblClick and is swallowed.
  virtual void grdDataViewMainKeyPress(char& key);
  virtual void FormActivate();
  // The find filter now in force: the field and the text, both empty when
  // none is.
  const std::string& FindField() const { return FFindField; }
  const QString& FindText() const { return FFindText; }
  // Sets the find filter on KRVtblData (the grid shows the matching rows)
  // and enables Clear; an empty text or field switches it off.
  // `exact`: the whole field equals the text (the claim screens' code
  // filter), else the field holds it.
  void ApplyFind(const std::string& field, const QString& text, bool exact = false);
  // The claim screen's code filter: when ClaimState().CodeListFilter is not empty it
  // goes into the find box and the list shows the rows whose `field`
  // equals it; otherwise a code filter set that way is switched off (a
  // find the user typed stays), and the find box and Clear show the find
  // left in force, or none.
  void ApplyCodeListFilter(const std::string& field);
  // The field a claim screen's code filter applies to when a claim box asks
  // for this list (the code lists); empty for a list no code filters.
  virtual std::string CodeFilterField() const { return {}; }
  // The list asked for by `caller` (MakePopup, or the main window bringing
  // it to the front): its picks go to `caller` from now on, and the code
  // filter is applied at once (ApplyCodeListFilter with CodeFilterField),
  // while the claim box that asked has it set; the list's activation later
  // leaves the filter as it is.
  void PopupCalled(QWidget* caller) override;
  // Whether `text` holds the find text (literal, letter case folded as the
  // engine's UPPER folds it: ListFind.h).
  static bool FindMatches(const QString& fieldText, const QString& findText);
  // The control New focuses; null here.
  virtual QWidget* FirstEditControl() { return nullptr; }

  // The layout files of this form.
  QString LastLayoutFile() const;
  QString CleanLayoutFile() const;
  QString LastLayoutView() const { return objectName(); }
  QString CleanLayoutView() const { return objectName() + QStringLiteral("_clean"); }

  bool IsPopupList() const { return FFormKind == kPopupList; }
  bool IsDockedModule() const { return FFormKind == kDockedModule; }
  // The form that opened the popup list; null when docked.
  QWidget* CallerForm() const { return FCallerForm; }

  // Components.
  QFrame* pnlFind;
  QLabel *lblLookFor, *lblIn;
  QLineEdit* txtFind;
  QComboBox* cmbFind;
  QFrame *pnlFindNow, *pnlFindClear;
  QLabel *lblFindNow, *lblFindClear;
  QPushButton* btnRestore;
  QAction* actMiscRestore;
  QSplitter* splDetail;
  QWidget* pnlGrid;
  QFrame* pnlInfo;
  QLabel* Image1;
  QPlainTextEdit* MInfo;
  TKRVDBGrid* grdData;  // its one view: grdDataViewMain
  QFrame* pnlDetail;
  QGroupBox* cxpnlData;
  std::unique_ptr<TKRVTable> KRVtblData;
  std::unique_ptr<TKRVQuery> KRVqryData;
  std::unique_ptr<TKRVQuery> KRVqryAux;  // closed with the others, used for nothing else
  std::unique_ptr<TKRVDataSource> srcData;
  // The list export over KRVqryData: every format (Excel first), view
  // style, the list screens' date and time forms and texts.
  std::unique_ptr<TqvDataSetExport> expDataSet;

 protected:
  // Popup mode for `caller` (form kind 2): toolbar and detail panel hidden,
  // New, Copy and Edit disabled (SetBtnState keeps them so), shown,
  // PopupShown, then 600 x 400 client pixels centred on the screen.
  void MakePopup(QWidget* caller);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Adds the find condition to an export statement built in `lines`
  // (leading is "Where " or " Where "): the field, upper-cased, LIKE the
  // parameter FINDTEXT, which AddFindParam sets after the text is given.
  void AddFindCondition(TKRVStringList& lines, const std::string& leading = "Where ") const;
  // Sets `lines` as KRVqryData's statement with the find parameter.
  void SetExportStatement(const TKRVStringList& lines);
  // The pick: hands `pick` (ListClass set here) to the screen that takes
  // it: the caller of a popup list when it implements IPickReceiver, else
  // the open claim screen (form-entry first, then the tabbed editor) when
  // it does; false when no screen took it. A list whose caller took picks
  // and is gone (the claim screen that asked for it was left) hands its
  // picks to no screen: never into another claim.
  bool DeliverPick(TPickResult pick);
  // The receiver a pick would go to, or null.
  IPickReceiver* PickReceiver() const;
  // Shows `message` for `box` (warning), focuses the box and raises
  // EListInputRefused, which stops the post.
  [[noreturn]] void RefuseInput(QWidget* box, const QString& message);
  // The current row of KRVtblData as values by field name (text as QString).
  QMap<QString, QVariant> CurrentRowValues() const;
  // Checks the text of every detail control bound to srcData before a post:
  // a text holding characters the database cannot store (outside
  // Windows-1252) or longer than its column is refused with a message
  // naming the box, which gets the focus. Raises EAbort-like
  // std::runtime_error after showing it; screens add their own checks in
  // ValidateRecord.
  virtual void ValidateRecord();
  // Detail builders for the screens: a control bound to `field` of srcData,
  // its label `caption` in the detail form, named `name`.
  TKRVDBEdit* AddDetailEdit(const char* name, const QString& caption, const char* field,
                            const char* mask = nullptr);
  TKRVDBComboBox* AddDetailCombo(const char* name, const QString& caption, const char* field,
                                 const QStringList& items, bool listOnly = true);
  // Adds a row of its own (buttons, a check box) to the detail form.
  void AddDetailRow(QWidget* widget);
  QWidget* DetailPage();
  // Opens KRVqryData (its statement already set), exports its rows under
  // `title` (file name and window caption) and closes it again.
  void RunListExport(const QString& title);
  void changeEvent(QEvent* event) override;
  // Runs `work` with the error box for what it raises.
  template <class Work>
  void Guarded(Work work) {
    RunGuarded(this, work);
  }

 private:
  void BuildFindBar(QWidget* parent);
  void BuildGridArea(QWidget* parent);
  void FillFindColumns();
  void SetFindClearEnabled(bool enabled);
  void HighlightFindNow(bool on);
  // A list layout kept in `file` (the program's own), written or applied
  // only when that file is a regular file or not there (OwnFiles.h).
  void StoreLayout(const QString& file, const QString& view) const;
  void RestoreLayout(const QString& file, const QString& view);
  // Moves the focus from a detail box (if it is in one) to the grid.
  void LeaveDetailBoxes();

  QPointer<QWidget> FCallerForm;
  bool FCallerTakesPicks = false;  // the caller implemented IPickReceiver when it asked
  std::string FFindField;
  QString FFindText;
  TListFind FFind;  // the rule of FFindField and FFindText
  bool FFindExact = false;
  int32_t FConflictCode = 0;  // a conflict whose answer is pending
  QFormLayout* FDetailForm = nullptr;
};

// The message shown when a post is refused for `box`; raised as the
// exception below so the post stops without a second box.
class EListInputRefused : public EAbort {
 public:
  explicit EListInputRefused(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};
