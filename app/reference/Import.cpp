/*
 * Walks the clerk through one import of a chosen file into one list, from the choice of Append or
 * Overwrite to the message on how it ended. Both choices run the same ImportTable and differ only
 * in the flag they pass; the dialog then closes whatever came of it. ImportTable first turns away
 * what it cannot import, then has the file checked into a plan, puts its questions from that plan
 * and hands the same plan on to be carried out. The file and screen type come from globals, while
 * target table, list name and captions must be set on the dialog before a button is clicked.
 */
#include "app/reference/Import.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/reference/ImportSource.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"
#include "app/shell/RecordConflict.h"

namespace {

// Bounds the height of the message box; RefusalList sums up what lies beyond it in one line.
constexpr int kRefusalsShown = 20;

QString Caption() { return QStringLiteral("Data Import"); }

TMsgResult Tell(QWidget* parent, const QString& text, TMsgKind kind = TMsgKind::Information,
                TMsgButtons buttons = TMsgButtons::Ok) {
  return Dialogs().MessageBox(parent, text, Caption(), kind, buttons);
}

// A reason that starts with a column's name ("FL38_A: ...") names it as the
// screen shows it, the file's name of it after: "Name (FL38_A): ...".
QString WithCaption(const QString& reason, const QMap<QString, QString>& captions) {
  // Only text before the first colon can be a column name. No colon (-1) or a leading one (0)
  // leaves the reason as it is, and so does a prefix that has no caption. The lookup is
  // upper-cased because the map's keys are.
  const qsizetype colon = reason.indexOf(QLatin1Char(':'));
  if (colon <= 0) return reason;
  const QString column = reason.left(colon);
  const QString caption = captions.value(column.toUpper());
  if (caption.isEmpty()) return reason;
  return caption + QStringLiteral(" (") + column + QLatin1Char(')') + reason.mid(colon);
}

QString RefusalList(const TImportPlan& plan, const QMap<QString, QString>& captions) {
  QStringList lines;
  for (size_t i = 0; i < plan.Refused.size() && i < size_t(kRefusalsShown); ++i)
    lines << QStringLiteral("Line %1: %2").arg(plan.Refused[i].Line).arg(WithCaption(plan.Refused[i].Reason, captions));
  // With 25 refused rows, 20 of them listed, the last line reads "... and 5 more."; with exactly
  // 20 there is no such line.
  if (plan.RefusedCount > kRefusalsShown) lines << QStringLiteral("... and %1 more.").arg(plan.RefusedCount - kRefusalsShown);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

TfrmImport::TfrmImport(QWidget* parent) : QDialog(parent) {
  setObjectName("frmImport");
  setWindowTitle(Caption());
  lblDescription = new QLabel(this);
  lblDescription->setWordWrap(true);
  // ListName is still empty here, so this first text speaks of "the list" until Describe runs
  // again with the name set.
  Describe();
  btnAppend = new QPushButton(QStringLiteral("Append"), this);
  btnAppend->setObjectName("btnAppend");
  // Enter picks Append, the choice that deletes nothing, unless another button has the focus.
  btnAppend->setDefault(true);
  btnOverWrite = new QPushButton(QStringLiteral("Overwrite"), this);
  btnOverWrite->setObjectName("btnOverWrite");
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName("btnCancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblDescription);
  auto* row = new QHBoxLayout;
  row->addWidget(btnAppend);
  row->addWidget(btnOverWrite);
  row->addWidget(btnCancel);
  layout->addLayout(row);
  connect(btnAppend, &QPushButton::clicked, this, [this] { btnAppendClick(); });
  connect(btnOverWrite, &QPushButton::clicked, this, [this] { btnOverWriteClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

namespace {

// The list the rows go into, as a sentence names it.
QString TheList(const QString& listName) {
  return listName.isEmpty() ? QStringLiteral("the list") : QStringLiteral("the ") + listName;
}

QString Rows(int64_t n) { return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n); }

// What the clerk is told of an import into `list` that `error` stopped
// (nothing was changed): another workstation's work in that list in the
// clerk's words, with what to do and the engine's text after them.
QString ImportFailedText(const QString& list, const std::exception& error) {
  const QString engine = QString::fromStdString(error.what());
  if (!RecordConflictCode(error)) return QStringLiteral("The import failed; nothing was changed.\n") + engine;
  // Both texts go in through one arg call, so a percent sign followed by a digit in the engine's
  // text is not taken for a place to fill.
  return QStringLiteral("Nothing was imported: another workstation is working in %1, which the import would "
                        "change, so %1 is as it was.\nTry again when the other workstation is done there (its clerk "
                        "has saved or closed what is open).\n\n(%2)")
      .arg(list, engine);
}

}  // namespace

void TfrmImport::Describe() {
  const QString file = QFileInfo(gImportFileName).fileName();
  lblDescription->setText(
      QStringLiteral("You are about to import the rows of %1 into %2. Append adds them to the records the list "
                     "holds. Overwrite deletes every record of the list and puts the rows of the file in their "
                     "place.")
          .arg(file.isEmpty() ? QStringLiteral("the chosen file") : QStringLiteral("the file ") + file,
               TheList(ListName)));
}

// The count from ImportTable is dropped and the dialog accepted even after a refusal or a declined
// question, so an accepted dialog does not prove that rows went in.
void TfrmImport::btnAppendClick() {
  ImportTable(false);
  accept();
}

void TfrmImport::btnOverWriteClick() {
  ImportTable(true);
  accept();
}

int TfrmImport::ImportTable(bool overwrite) {
  if (gScreenType == 7) {
    Tell(this, QStringLiteral("Under development."));
    return 0;
  }
  if (TargetTable.empty()) {
    Tell(this, QStringLiteral("This list takes no import."), TMsgKind::Warning);
    return 0;
  }
  if (gImportFileName.isEmpty()) {
    Tell(this, QStringLiteral("No file selected!"), TMsgKind::Warning);
    return 0;
  }
  TImportPlan plan;
  try {
    plan = CheckImportFile(gImportFileName, gImportFileType, TargetTable, ListName);
  } catch (const std::exception& error) {
    Tell(this, QStringLiteral("The file cannot be imported; nothing was changed.\n") + QString::fromStdString(error.what()),
         TMsgKind::Warning);
    return 0;
  }
  // A file without any rows also ends here; its Refused list is empty, so the message carries no
  // reasons.
  if (plan.Accepted == 0) {
    Tell(this, QStringLiteral("No row of the file can be imported; nothing was changed.") +
                   (plan.Refused.empty() ? QString() : QStringLiteral("\n") + RefusalList(plan, ColumnCaptions)),
         TMsgKind::Warning);
    return 0;
  }
  if (plan.RefusedCount > 0) {
    // Each arg call fills only its own piece before the pieces are joined, so percent signs in the
    // reasons stay as they are. With 10 rows, 3 refused and 7 accepted, the clerk reads "3 of 10
    // rows" and is asked about the other 7.
    const QString text = QStringLiteral("%1 of %2 rows cannot be imported:\n").arg(plan.RefusedCount).arg(plan.Rows) +
                         RefusalList(plan, ColumnCaptions) + QStringLiteral("\n\nImport the other %1 rows?").arg(plan.Accepted);
    if (Tell(this, text, TMsgKind::Question, TMsgButtons::YesNoDefaultNo) != TMsgResult::Yes) return 0;
  }
  const QString list = TheList(ListName);
  const QString question =
      overwrite ? QStringLiteral("This will replace every record of %1 with the %2 of the file.\rClick \"Ok\" to import.")
                      .arg(list, Rows(plan.Accepted))
                : QStringLiteral("This will add the %2 of the file to %1.\rClick \"Ok\" to import.")
                      .arg(list, Rows(plan.Accepted));
  // The last way out before RunImport: any answer but Ok leaves the list as it was.
  if (Tell(this, question, TMsgKind::Information, TMsgButtons::OkCancel) != TMsgResult::Ok) return 0;
  try {
    const int64_t count = RunImport(plan, overwrite);
    Tell(this, QStringLiteral("%1 imported into %2.").arg(Rows(count), list));
    return static_cast<int>(count);
  } catch (const std::exception& error) {
    Tell(this, ImportFailedText(list, error), TMsgKind::Error);
    return 0;
  }
}
