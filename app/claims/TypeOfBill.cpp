#include "app/claims/TypeOfBill.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/claims/CodesLoad.h"

TfrmTypeOfBill::TfrmTypeOfBill(QWidget* parent) : QDialog(parent) {
  setObjectName("frmTypeOfBill");
  setWindowTitle(QStringLiteral("Select Type Of Bill"));
  resize(624, 713);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Type Of Bill"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto makeList = [&](const char* caption, const char* name, const QStringList& items, int tag) {
    layout->addWidget(new QLabel(QString::fromLatin1(caption), this));
    auto* list = new QListWidget(this);
    list->setObjectName(name);
    list->setProperty("Tag", tag);
    for (const QString& text : items) {
      auto* item = new QListWidgetItem(text, list);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
    connect(list, &QListWidget::itemClicked, this, [this, list, tag](QListWidgetItem* item) {
      PickTypeOfBillDigit(tag, list->row(item));
    });
    layout->addWidget(list, 1);
    return list;
  };
  chkLbfacBill = makeList("Type of Facility", "chkLbfacBill", gFacilityTypes, 1);
  chkLbClassBill = makeList("Bill Classification", "chkLbClassBill", gBillClassifications, 2);
  chkLbFreqBill = makeList("Frequency of the Bill", "chkLbFreqBill", gBillFrequencies, 3);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName("btnCloseTypeOfBill");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close);
}

QListWidget* TfrmTypeOfBill::List(int tag) const {
  return tag == 1 ? chkLbfacBill : tag == 2 ? chkLbClassBill : chkLbFreqBill;
}

void TfrmTypeOfBill::ClearChecks(QListWidget* list) {
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
}

void TfrmTypeOfBill::CheckItemByCode(QListWidget* list, const QString& code) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().startsWith(code, Qt::CaseSensitive)) {
      list->item(i)->setCheckState(Qt::Checked);
      return;
    }
}

void TfrmTypeOfBill::Prepare(std::function<QString()> read, std::function<void(const QString&)> write) {
  FRead = std::move(read);
  FWrite = std::move(write);
  QString text = FRead().toUpper();
  while (text.size() <= 3) text.prepend('0');
  FWrite(text);
  for (int tag = 1; tag <= 3; ++tag) ClearChecks(List(tag));
  if (text != QLatin1String("0000")) {
    for (int tag = 1; tag <= 3; ++tag) CheckItemByCode(List(tag), text.mid(tag, 1));
  } else {
    for (int tag = 1; tag <= 3; ++tag) List(tag)->setCurrentRow(-1);
  }
}

void TfrmTypeOfBill::PlaceBeside(QWidget* box) {
  if (FPlaced || !box) return;
  FPlaced = true;
  QPoint at = box->mapToGlobal(QPoint(box->width() + 4, 0));
  QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect room = screen->availableGeometry();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    if (at.x() + size.width() > room.right()) at.setX(box->mapToGlobal(QPoint(0, 0)).x() - size.width() - 4);
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
  }
  move(at);
}

void TfrmTypeOfBill::PickTypeOfBillDigit(int tag, int row) {
  QListWidget* list = List(tag);
  if (!FRead || !FWrite || row < 0 || row >= list->count()) return;
  list->setCurrentRow(row);
  ClearChecks(list);
  list->item(row)->setCheckState(Qt::Checked);
  const QString code = list->item(row)->text().left(1);
  const QString text = FRead();
  QString result;
  if (tag == 1) result = text.left(1) + code + text.right(2);
  else if (tag == 2) result = text.left(2) + code + text.right(1);
  else result = text.left(3) + code;
  FWrite(result);
}
