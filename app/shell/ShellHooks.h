// What the shell's base forms use of the main window, the claim screens and
// the print dialog, as hooks that those install when the program starts.
// Until a hook is installed the shell behaves as if no claim screen is open,
// no print dialog exists and no main window keeps a list of popup lists.
#pragma once

#include <QIODevice>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TKRVDatabase;

// Raised by the ECH page writer for a claim that is no longer stored
// (another workstation deleted it): nothing of it was written.
class EClaimNotStored : public std::runtime_error {
 public:
  explicit EClaimNotStored(int32_t claimId)
      : std::runtime_error("The claim was deleted by another user; it was not written to the ECH file."),
        ClaimId(claimId) {}
  int32_t ClaimId;
};

// Where one claim an ECH run wrote is when the run ends.
struct TBatchClaimPlace {
  enum class TWhere {
    Held,     // the batch file at the name it was written at holds it
    Cut,      // that file is still at its name, but another writer emptied or cut the claim away
    Moved,    // it went with the file it was written to, which was moved or renamed away from its name
    Removed,  // its file was removed (or replaced), and no file at that name holds it
  };
  TWhere Where = TWhere::Held;
  QString File;     // the name of the batch file it was written to
  QString MovedTo;  // Moved: where that file is now, where the system tells it ("" otherwise)
};

struct TClaimServices {
  // The open form-entry claim screen (TfrmClaimOriginal), or null.
  std::function<QWidget*()> ClaimOriginal;
  // The open tabbed claim editor (TfrmClaimTab), or null; its page control
  // is the QTabWidget named "pcMain", pages 0 to 4 = parts A to E.
  std::function<QWidget*()> ClaimTab;
  // Creates the print dialog (TdlgHCFAPrint) owned by `owner`, shows it
  // modally and frees it.
  std::function<void(QWidget* owner)> ShowPrintDialog;
  // Builds the UB-04 code lists from the data built into the program (no
  // database access); the main window calls it once when it is created,
  // whatever became of the database connection.
  std::function<void()> LoadCodeLists;
  // Frees them; the main window calls it once when it is destroyed.
  std::function<void()> FreeCodeLists;
  // The built-in revenue-code list as (code, description) pairs in list
  // order; the revenue-code list screen shows it. Empty until installed.
  std::function<std::vector<std::pair<QString, QString>>()> RevenueCodes;
  // Fills the named code tables of the connected database `db` (among
  // "FL31" to "FL36", "FL59", "FL76" and "tblRevCodes"; other names are
  // skipped) with the built-in UB-04 codes, in one transaction: on an error
  // nothing is added and the error passes on. The database builder calls
  // it for every code table of a new file, the schema upgrade for the code
  // tables it adds. Unset: the tables stay empty.
  std::function<void(TKRVDatabase& db, const std::vector<std::string>& tables)> FillCodeTables;
  // Writes every ECH page of claim `claimId` (IDPart_A) into `page`, one
  // after another, each ended by its form-feed line, and leaves their
  // count in ClaimState().PrintMaxPage. The main window hands it a buffer
  // in memory and writes the claim whole to the batch file, as one piece;
  // a writer that raises leaves the batch file as it was; a claim no
  // longer stored raises EClaimNotStored.
  std::function<void(QIODevice& page, int claimId)> WriteClaimPrintImage;
};

// The program's one set of hooks.
TClaimServices& ClaimServices();

struct TMainFormHooks {
  // A popup list closed: the main window drops it from its open lists.
  std::function<void(const QString& className)> RemoveChildForm;
  // Opens the popup list of class `className` for `caller` among the main
  // window's popup lists (TfrmMain::ShowPopup: one per class; an open one
  // is brought to the front and called for `caller`) and answers it, null
  // when none opened. Unset: there is no main window to keep the list, and
  // a caller opens it itself.
  std::function<QWidget*(const QString& className, QWidget* caller)> ShowPopup;
};

TMainFormHooks& MainFormHooks();
