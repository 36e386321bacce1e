#include "app/claims/ClaimBoxWidgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "app/claims/ClaimDateEdit.h"

namespace {

void KeepUpperCase(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    const int cursor = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(cursor);
  });
}

QLineEdit* MakeEdit(const TClaimBox& box, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  if (box.MaxLength > 0) edit->setMaxLength(box.MaxLength);
  if (box.Amount) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (box.Case == ccUpper) KeepUpperCase(edit);
  return edit;
}

}  // namespace

QWidget* CreateClaimBoxWidget(const TClaimBox& box, QWidget* parent) {
  QWidget* w = nullptr;
  switch (box.Kind) {
    case bkDate:
      w = new TClaimDateEdit(QString::fromLatin1(box.Mask), parent);
      break;
    case bkDropList: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      const QString items = QString::fromLatin1(box.Items);
      if (!items.isEmpty() && !items.contains("hour")) combo->addItems(items.split(' ', Qt::SkipEmptyParts));
      combo->setCurrentIndex(-1);
      combo->setEditText(QString());
      w = combo;
      break;
    }
    case bkEdit:
    case bkMemo:
      w = MakeEdit(box, parent);
      break;
  }
  w->setObjectName(box.NameText());
  w->setToolTip(QString::fromLatin1(box.Hint));
  if (box.Disabled) w->setEnabled(false);
  return w;
}

QString ClaimBoxWidgetText(const QWidget* widget) {
  if (const auto* date = dynamic_cast<const TClaimDateEdit*>(widget)) return date->BoxText();
  if (const auto* edit = dynamic_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* combo = dynamic_cast<const QComboBox*>(widget)) return combo->currentText();
  return QString();
}

void SetClaimBoxWidgetText(QWidget* widget, const QString& text) {
  if (auto* date = dynamic_cast<TClaimDateEdit*>(widget)) {
    date->SetBoxText(text);
  } else if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
    edit->setText(text);
  } else if (auto* combo = dynamic_cast<QComboBox*>(widget)) {
    combo->setEditText(text);
  }
}

int FillClaimBoxes(QWidget* form, const TClaimRecord& record) {
  int filled = 0;
  for (int i = 0; i < ClaimBoxCount(); ++i) {
    QWidget* w = form->findChild<QWidget*>(ClaimBoxes()[static_cast<size_t>(i)].NameText());
    if (w == nullptr) continue;
    SetClaimBoxWidgetText(w, record.BoxAt(i));
    ++filled;
  }
  return filled;
}

int ReadClaimBoxes(const QWidget* form, TClaimRecord& record) {
  int read = 0;
  for (int i = 0; i < ClaimBoxCount(); ++i) {
    const QWidget* w = form->findChild<QWidget*>(ClaimBoxes()[static_cast<size_t>(i)].NameText());
    if (w == nullptr) continue;
    record.SetBoxAt(i, ClaimBoxWidgetText(w));
    ++read;
  }
  return read;
}
