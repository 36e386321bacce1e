#include "app/shell/ShellIcons.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QStyle>

namespace {

struct TIconSource {
  const char* name;   // action name or empty
  const char* theme;  // freedesktop icon name
  QStyle::StandardPixmap fallback;
};

const TIconSource kActionIcons[] = {
    {"actFileNew", "document-new", QStyle::SP_FileIcon},
    {"actFileNewCopy", "edit-copy", QStyle::SP_FileDialogNewFolder},
    {"actFileOpen", "document-open", QStyle::SP_DialogOpenButton},
    {"actFileClose", "document-close", QStyle::SP_DialogCloseButton},
    {"actFileECH", "document-export", QStyle::SP_DriveNetIcon},
    {"actFilePrint", "document-print", QStyle::SP_ComputerIcon},
    {"actFileExit", "application-exit", QStyle::SP_TitleBarCloseButton},
    {"actEditCut", "edit-cut", QStyle::SP_DialogDiscardButton},
    {"actEditCopy", "edit-copy", QStyle::SP_FileDialogContentsView},
    {"actEditPaste", "edit-paste", QStyle::SP_FileDialogListView},
    {"actEditDelete", "edit-delete", QStyle::SP_TrashIcon},
    {"actEditDuplicate", "edit-clear", QStyle::SP_BrowserStop},
    {"actEditEdit", "document-send", QStyle::SP_ArrowRight},
    {"actEditImport", "document-import", QStyle::SP_ArrowLeft},
    {"actEditCommit", "document-save", QStyle::SP_DialogSaveButton},
    {"actEditCancel", "edit-undo", QStyle::SP_DialogCancelButton},
    {"actHelpAbout", "help-contents", QStyle::SP_DialogHelpButton},
    {"actHelpContext", "help-contextual", QStyle::SP_MessageBoxQuestion},
    {"actCalc", "accessories-calculator", QStyle::SP_DesktopIcon},
    {"btnMTBContextHelp", "help-contextual", QStyle::SP_MessageBoxQuestion},
    {"btnMTBHelpContext", "help-contextual", QStyle::SP_MessageBoxQuestion},
};

// Navigation image indexes 0 to 15.
const TIconSource kNavigationIcons[] = {
    {"", "x-office-document", QStyle::SP_FileDialogDetailedView},  // 0 tab entry
    {"", "view-list-details", QStyle::SP_FileDialogListView},       // 1 claim list
    {"", "accessories-text-editor", QStyle::SP_FileIcon},          // 2 form entry
    {"", "format-justify-fill", QStyle::SP_FileDialogInfoView},     // 3 codes
    {"", "dialog-information", QStyle::SP_MessageBoxInformation},  // 4 diagnosis
    {"", "emblem-documents", QStyle::SP_DirIcon},                   // 5 ECI
    {"", "contact-new", QStyle::SP_DirHomeIcon},                    // 6 insurance
    {"", "appointment-new", QStyle::SP_FileDialogStart},            // 7 occurrence
    {"", "avatar-default", QStyle::SP_DirHomeIcon},                 // 8 patient
    {"", "accessories-calculator", QStyle::SP_DesktopIcon},         // 9 PPS
    {"", "applications-science", QStyle::SP_FileDialogContentsView},  // 10 HCPCS
    {"", "edit-find", QStyle::SP_FileDialogContentsView},           // 11 diagnosis/procedures
    {"", "go-home", QStyle::SP_ComputerIcon},                       // 12 provider / facility
    {"", "accessories-dictionary", QStyle::SP_FileDialogDetailedView},  // 13 revenue
    {"", "preferences-system", QStyle::SP_FileDialogInfoView},      // 14 settings
    {"", "system-users", QStyle::SP_DriveNetIcon},                  // 15 provider
};

QIcon Resolve(const TIconSource& source) {
  const QIcon fallback = QApplication::style()->standardIcon(source.fallback);
  return QIcon::fromTheme(QString::fromLatin1(source.theme), fallback);
}

// Every screen's toolbar asks for the same few pictures, and the style's
// standard ones are decoded from PNG each time they are asked for: the
// pictures are kept once made. They hold as long as the style and the icon
// theme that made them; another of either starts afresh. The store lives
// on the application object, so no picture outlives it.
class TIconStore : public QObject {
 public:
  using QObject::QObject;

  QIcon Get(const TIconSource& source) {
    QStyle* style = QApplication::style();
    const QString theme = QIcon::themeName();
    if (style != FStyle || theme != FTheme) {
      FIcons.clear();
      FStyle = style;
      FTheme = theme;
    }
    auto found = FIcons.constFind(&source);
    if (found != FIcons.constEnd()) return *found;
    return *FIcons.insert(&source, Resolve(source));
  }

 private:
  QPointer<QStyle> FStyle;
  QString FTheme;
  QHash<const TIconSource*, QIcon> FIcons;
};

QIcon FromSource(const TIconSource& source) {
  if (!qApp) return Resolve(source);
  static QPointer<TIconStore> store;
  if (!store) store = new TIconStore(qApp);
  return store->Get(source);
}

}  // namespace

QIcon ActionIcon(const QString& actionName) {
  for (const TIconSource& source : kActionIcons)
    if (actionName == QLatin1String(source.name)) return FromSource(source);
  return {};
}

QIcon NavigationIcon(int imageIndex) {
  if (imageIndex < 0 || imageIndex >= int(std::size(kNavigationIcons))) return {};
  return FromSource(kNavigationIcons[imageIndex]);
}
