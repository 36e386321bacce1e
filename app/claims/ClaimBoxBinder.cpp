#include "app/claims/ClaimBoxBinder.h"

#include "app/claims/ClaimDateEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "app/claims/ClaimAmount.h"
#include "app/claims/CodesLoad.h"
#include "app/shell/AppText.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace {

const char kDateFormatMessage6[] = "Date Must be in the format of MM/DD/YY.";
const char kDateFormatMessage8[] = "Date Must be in the format of MM/DD/YYYY.";

// The number of the locator ("01" -> 1; "" -> 0).
int LocatorNumber(const TClaimBox& box) { return QString::fromLatin1(box.Locator).toInt(); }

bool NameIn(const QString& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Boxes whose entry changes nothing (no colour, status or help).
bool WithoutEnterRules(const QString& n) {
  return NameIn(n, {"edt_04", "edt_75", "edt_81B1", "edt_81B2", "edt_81B3", "edt_81D1", "edt_81D2", "edt_81D3",
                    "edt_52B", "edt_53B", "edt_59B", "edtD_39B", "edtD_39D", "edtD_40B", "edtD_40D", "edtD_41B",
                    "edtD_41D", "edt_54B", "edt_55B"});
}
// The FL81 A and C rows: entering them only takes the focus colour.
bool ColourOnlyEnter(const QString& n) {
  return NameIn(n, {"edt_81A1", "edt_81A2", "edt_81A3", "edt_81C1", "edt_81C2", "edt_81C3"});
}
// Shaded value-code lists: entering them only marks a drop list focused.
bool ComboFlagOnlyEnter(const QString& n) {
  return NameIn(n, {"edt_39B", "edt_39D", "edt_40B", "edt_40D", "edt_41B", "edt_41D"});
}
// Boxes without exit rules: they keep the colour they have.
bool WithoutExitRules(const QString& n) {
  return NameIn(n, {"edt_04", "edt_75", "edt_37B", "edt_38A", "edt_38B", "edt_38C1", "edt_38C2", "edt_38C3",
                    "edt_57B", "edt_60B", "edt_61B", "edt_62B", "edt_63B", "edt_64B", "edt_65B", "edt_81B1",
                    "edt_81B2", "edt_81B3", "edt_81D1", "edt_81D2"});
}
// Drop lists that keep the whole chosen item when left.
bool KeepsWholeItem(const QString& n) { return NameIn(n, {"edt_52B", "edt_53B", "edt_59B", "edt_11"}); }

bool IsValueAmount(const QString& n) {
  return n.startsWith(QLatin1String("edtD_39"), Qt::CaseInsensitive) ||
         n.startsWith(QLatin1String("edtD_40"), Qt::CaseInsensitive) ||
         n.startsWith(QLatin1String("edtD_41"), Qt::CaseInsensitive);
}
bool IsPayerAmount(const QString& n) {
  return n.startsWith(QLatin1String("edt_54"), Qt::CaseInsensitive) ||
         n.startsWith(QLatin1String("edt_55"), Qt::CaseInsensitive);
}
bool IsProcedureCode(const TClaimBox& box) { return box.Kind == bkEdit && LocatorNumber(box) == 74; }

enum TCharFilter { cfAll, cfAlphaNumeric, cfCurrency, cfCurrencyMinus, cfNone };
TCharFilter FilterOf(const TClaimBox& box) {
  const QString n = box.NameText();
  if (IsProcedureCode(box)) return cfAlphaNumeric;
  if (n.startsWith(QLatin1String("edtD_41"), Qt::CaseInsensitive)) return cfCurrencyMinus;
  if (IsValueAmount(n) || IsPayerAmount(n)) return cfCurrency;
  if (NameIn(n, {"edt_03A", "edt_03B", "edt_04", "edt_05", "edt_05sub", "edt_07", "edt_75", "edt_80A", "edt_80B",
                 "edt_80C", "edt_80D"}))
    return cfNone;
  return cfAll;
}

// Date box text <-> digits: the widget shows the mask's slashes and "_" for
// positions not typed; the value is the digits, inner gaps as blanks, the
// untyped tail dropped.
QString DigitsOfMasked(const QLineEdit* e) {
  if (const auto* date = dynamic_cast<const TClaimDateEdit*>(e)) return date->BoxText();
  QString s = e->displayText();
  s.remove('/');
  s.replace('_', ' ');
  while (s.endsWith(' ')) s.chop(1);
  return s;
}

// Puts a box value into an edit: a date box shows its digits in the mask's places.
void SetEditText(QLineEdit* e, const QString& value) {
  if (auto* date = dynamic_cast<TClaimDateEdit*>(e)) date->SetBoxText(value);
  else e->setText(value);
}

QString WidgetText(const QWidget* w, const TClaimBox& box) {
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  auto* e = static_cast<const QLineEdit*>(w);
  return box.Kind == bkDate ? DigitsOfMasked(e) : e->text();
}

// A text longer than its box is drawn narrower (down to 70 %), so the whole
// entry stays visible in the box the form gives it (FL75 needs 40 %).
void FitText(QWidget* w, const QString& text) {
  QFont f = w->font();
  f.setStretch(QFont::Unstretched);
  const int room = w->width() - 4;
  const int advance = QFontMetrics(f).horizontalAdvance(text);
  int stretch = 100;
  if (advance > room && advance > 0) stretch = std::max(40, room * 100 / advance);
  if (w->font().stretch() != stretch && !(stretch == 100 && w->font().stretch() == QFont::AnyStretch)) {
    f.setStretch(stretch);
    w->setFont(f);
    if (auto* c = qobject_cast<QComboBox*>(w)) c->lineEdit()->setFont(f);
  }
}

// Adds one unit in the last place of a digit string; true when it carried out of the front.
bool IncrementDigits(QString& digits) {
  for (qsizetype i = digits.size() - 1; i >= 0; --i) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      digits[i] = QChar(digits[i].unicode() + 1);
      return false;
    }
  }
  return true;
}

bool AllDigits(const QString& s) {
  for (QChar c : s)
    if (!c.isDigit()) return false;
  return true;
}

}  // namespace

TClaimBoxBinder::TClaimBoxBinder(TClaimRecord& record, QObject* parent) : QObject(parent), FRecord(record) {}

TClaimBoxBinder::~TClaimBoxBinder() { delete FPicker; }

void TClaimBoxBinder::Build(QWidget* parent, bool atPlaces) {
  const auto boxes = ClaimBoxes();
  FWidgets.assign(boxes.size(), nullptr);
  FTyped.assign(boxes.size(), false);
  FVeiled.assign(boxes.size(), false);
  std::vector<int> order(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return boxes[static_cast<size_t>(a)].TabOrder < boxes[static_cast<size_t>(b)].TabOrder; });
  QWidget* previous = nullptr;
  for (int i : order) {
    const TClaimBox& box = boxes[static_cast<size_t>(i)];
    QWidget* w = MakeWidget(box, parent);
    FWidgets[static_cast<size_t>(i)] = w;
    if (atPlaces) w->setGeometry(box.Place.Left, box.Place.Top, box.Place.Width, box.Place.Height);
    if (previous && w->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(previous, w);
    if (w->focusPolicy() != Qt::NoFocus) previous = w;
  }
  FPicker = new QCalendarWidget(nullptr);
  FPicker->setObjectName("dtpMain");
  FPicker->setWindowFlags(Qt::Popup);
  FPicker->setGridVisible(true);
  connect(FPicker, &QCalendarWidget::activated, this, &TClaimBoxBinder::DatePicked);
  connect(FPicker, &QCalendarWidget::clicked, this, &TClaimBoxBinder::DatePicked);
  LoadFromRecord();
}

QWidget* TClaimBoxBinder::MakeWidget(const TClaimBox& box, QWidget* parent) {
  const int index = ClaimBoxIndex(box.NameText());
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  font.setPixelSize(11);
  if (box.Disabled) font.setBold(true);
  QWidget* w = nullptr;
  if (box.Kind == bkDropList) {
    auto* c = new QComboBox(parent);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setFrame(false);
    c->setDuplicatesEnabled(true);
    c->lineEdit()->setFont(font);
    c->view()->setFont(font);
    connect(c, &QComboBox::editTextChanged, this, [this, index] { WidgetToRecord(index); });
    connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, index] { FTyped[static_cast<size_t>(index)] = true; });
    connect(c, qOverload<int>(&QComboBox::activated), this, [this, index] { FTyped[static_cast<size_t>(index)] = true; });
    w = c;
  } else {
    QLineEdit* e = box.Kind == bkDate ? new TClaimDateEdit(QString::fromLatin1(box.Mask), parent) : new QLineEdit(parent);
    e->setFrame(false);
    e->setTextMargins(0, 0, 0, 0);
    if (box.Kind != bkDate && box.MaxLength > 0) {
      e->setMaxLength(box.MaxLength);
    }
    Qt::Alignment align = box.Amount || FilterOf(box) == cfCurrency || FilterOf(box) == cfCurrencyMinus ||
                                  NameIn(box.NameText(), {"edt_81A3", "edt_81B3", "edt_81C3", "edt_81D3"}) ||
                                  box.Disabled
                              ? Qt::AlignRight
                              : Qt::AlignLeft;
    e->setAlignment(align | (box.Kind == bkMemo ? Qt::AlignTop : Qt::AlignVCenter));
    if (box.Disabled) {
      e->setReadOnly(true);
      e->setFocusPolicy(Qt::NoFocus);
      e->setEnabled(false);
    }
    connect(e, &QLineEdit::textChanged, this, [this, index] { WidgetToRecord(index); });
    connect(e, &QLineEdit::textEdited, this, [this, index] { FTyped[static_cast<size_t>(index)] = true; });
    w = e;
  }
  w->setObjectName(box.NameText());
  w->setFont(font);
  w->setProperty("Tag", TagOf(box));
  // Tooltips: every box with a hint, but the drop lists, the amount memos,
  // FL04, FL75 and FL80.
  const QString n = box.NameText();
  const bool noTip = box.Kind == bkDropList || IsValueAmount(n) || IsPayerAmount(n) || n.startsWith("edt_80") ||
                     NameIn(n, {"edt_04", "edt_75"});
  if (!noTip) w->setToolTip(HintOf(box));
  w->setAutoFillBackground(true);
  Paint(w, RestColour(box));
  w->installEventFilter(this);
  return w;
}

QWidget* TClaimBoxBinder::Widget(const QString& name) const {
  const int i = ClaimBoxIndex(name);
  return i < 0 || FWidgets.empty() ? nullptr : FWidgets.at(static_cast<size_t>(i));
}

const TClaimBox* TClaimBoxBinder::BoxOf(const QObject* widget) const {
  for (size_t i = 0; i < FWidgets.size(); ++i)
    if (FWidgets[i] == widget) return &ClaimBoxes()[i];
  return nullptr;
}

QString TClaimBoxBinder::Text(const QString& name) const {
  const int i = ClaimBoxIndex(name);
  if (i < 0) return {};
  if (QWidget* w = FWidgets.empty() || FVeiled.at(static_cast<size_t>(i)) ? nullptr : FWidgets.at(static_cast<size_t>(i)))
    return WidgetText(w, ClaimBoxes()[static_cast<size_t>(i)]);
  return FRecord.BoxAt(i);
}

void TClaimBoxBinder::SetText(const QString& name, const QString& value) {
  const int i = ClaimBoxIndex(name);
  if (i < 0) return;
  QWidget* w = FWidgets.empty() || FVeiled.at(static_cast<size_t>(i)) ? nullptr : FWidgets.at(static_cast<size_t>(i));
  if (!w) {
    FRecord.SetBoxAt(i, value);
    if (!FLoading && OnEdited) OnEdited();
    return;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setEditText(value);
  } else {
    SetEditText(static_cast<QLineEdit*>(w), value);
  }
  WidgetToRecord(i);
}

QStringList TClaimBoxBinder::DesignItems(const TClaimBox& box) {
  const QString items = QString::fromLatin1(box.Items);
  if (items.isEmpty()) return {};
  if (items == QLatin1String("24 hour texts")) {
    const QStringList* hours = CodeListForKey(QStringLiteral("FL13"));
    return hours ? *hours : QStringList();
  }
  return items.split(' ', Qt::SkipEmptyParts);
}

void TClaimBoxBinder::LoadFromRecord() {
  FLoading = true;
  for (size_t i = 0; i < FWidgets.size(); ++i) {
    QWidget* w = FWidgets[i];
    if (!w) continue;
    const QString value = FVeiled[i] ? QString() : FRecord.BoxAt(static_cast<int>(i));
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      // At rest a list holds the items its design gives it (if any), none chosen.
      c->clear();
      c->addItems(DesignItems(ClaimBoxes()[i]));
      c->setCurrentIndex(-1);
      c->setEditText(value);
    } else {
      SetEditText(static_cast<QLineEdit*>(w), value);
    }
  }
  FLoading = false;
}

void TClaimBoxBinder::FillCreationDate(const QDate& today) {
  const QString name = QString::fromLatin1(kBoxCreationDate);
  if (Text(name).trimmed().isEmpty()) SetText(name, today.toString(QStringLiteral("MMddyy")));
}

void TClaimBoxBinder::StoreToRecord() {
  for (size_t i = 0; i < FWidgets.size(); ++i)
    if (FWidgets[i] && !FVeiled[i]) FRecord.SetBoxAt(static_cast<int>(i), WidgetText(FWidgets[i], ClaimBoxes()[i]));
}

void TClaimBoxBinder::Veil(const QString& name, bool veiled) {
  const int i = ClaimBoxIndex(name);
  if (i < 0 || FWidgets.empty() || FVeiled.at(static_cast<size_t>(i)) == veiled) return;
  FVeiled[static_cast<size_t>(i)] = veiled;
  auto* e = qobject_cast<QLineEdit*>(FWidgets[static_cast<size_t>(i)]);
  if (!e) return;
  {
    const QSignalBlocker block(e);  // the record keeps its value
    e->setText(veiled ? QString() : FRecord.BoxAt(i));
  }
  e->setReadOnly(veiled || ClaimBoxes()[static_cast<size_t>(i)].Disabled);
}

void TClaimBoxBinder::WidgetToRecord(int index) {
  if (FVeiled.at(static_cast<size_t>(index))) return;
  const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(index)];
  QWidget* w = FWidgets.at(static_cast<size_t>(index));
  if (box.Case == ccUpper) {
    auto* e = static_cast<QLineEdit*>(w);
    const QString upper = e->text().toUpper();
    if (upper != e->text()) {
      const int pos = e->cursorPosition();
      e->setText(upper);  // comes back here
      e->setCursorPosition(pos);
      return;
    }
  }
  const QString text = WidgetText(w, box);
  if (auto* e = qobject_cast<QLineEdit*>(w)) FitText(w, e->displayText());
  else FitText(w, text);
  if (FRecord.BoxAt(index) == text) return;
  FRecord.SetBoxAt(index, text);
  if (FLoading) return;
  if (PayerChangeBoxes.contains(box.NameText(), Qt::CaseInsensitive)) PayerChanged(index);
  if (OnEdited) OnEdited();
}

QString TClaimBoxBinder::HelpNumberOf(const TClaimBox& box) {
  if (box.Kind == bkDropList) return QString::number(TagOf(box));
  const QString n = box.NameText();
  const int under = static_cast<int>(n.indexOf('_'));
  const QString digits = n.mid(under + 1, 2);
  return digits.size() == 2 && digits[0].isDigit() && digits[1].isDigit() ? digits : QString();
}

int TClaimBoxBinder::TagOf(const TClaimBox& box) {
  const int fl = LocatorNumber(box);
  const QString n = box.NameText();
  if (box.Kind == bkDropList) return fl >= 76 && fl <= 79 ? 76 : fl;
  if (box.Kind == bkEdit && (fl == 1 || fl == 2)) return 1;
  if (NameIn(n, {"edt_08A", "edt_08B"})) return 8;
  if (fl == 9 && box.Kind == bkEdit) return 9;
  if (NameIn(n, {"edtD_10"})) return 10;
  if (NameIn(n, {"edtD_12"})) return 12;
  if (NameIn(n, {"edt_50A"})) return 50;
  if (fl == 67 && n.startsWith(QLatin1String("edt_"), Qt::CaseInsensitive)) return 66;
  if (IsProcedureCode(box)) return 74;
  return 0;
}

QString TClaimBoxBinder::NextSectionBox(const QString& name) {
  const TClaimBox* box = FindClaimBox(name);
  if (!box || NameIn(name, {"edt_04", "edtD_CreationDate", "edt_TotalCharges", "edt_TotalNonCovCharges"})) return {};
  if (NameIn(name, {"edt_49A"})) return QStringLiteral("edt_31A");
  if (NameIn(name, {"iedt_72A", "iedt_72B", "iedt_72C"})) return QStringLiteral("edt_69");
  const int fl = LocatorNumber(*box);
  struct TSection {
    int From, To;
    const char* Next;
  };
  // The sections of the form, in form order; the last wraps to the first.
  // The value-code columns FL39, FL40 and FL41 are three sections, so the
  // payer block after them is reached.
  static const TSection kSections[] = {
      {1, 1, "edt_02A"},   {2, 2, "edt_03A"},   {3, 7, "edt_08B"},    {8, 11, "edtD_12"},  {12, 17, "edt_18"},
      {18, 30, "edt_31A"}, {31, 34, "edt_35A"}, {35, 37, "edt_38A"},  {38, 38, "edt_39A"}, {39, 39, "edt_40A"},
      {40, 40, "edt_41A"}, {41, 41, "edt_50A"}, {50, 56, "edt_57A"},  {57, 61, "edt_62A"}, {62, 65, "edt_66"},
      {66, 68, "edt_69"},  {69, 73, "edt_74"},  {74, 75, "edt_761"},  {76, 79, "edt_80A"}, {80, 80, "edt_81A1"},
      {81, 81, "edt_01A"},
  };
  for (const TSection& s : kSections)
    if (fl >= s.From && fl <= s.To) return QString::fromLatin1(s.Next);
  return {};
}

bool TClaimBoxBinder::CtrlDRunsDoubleClick(const QString& name) {
  const TClaimBox* box = FindClaimBox(name);
  if (!box) return false;
  const int fl = LocatorNumber(*box);
  const int tag = TagOf(*box);
  if (fl == 1 && tag == 1) return true;
  if (tag == 8 || tag == 9 || tag == 50 || tag == 66 || tag == 74) return true;
  // The FL72 indicators belong to the FL66 section, which runs no list for them.
  const bool indicator = name.startsWith(QLatin1String("iedt_"), Qt::CaseInsensitive);
  return fl == 38 || (fl >= 69 && fl <= 73 && !indicator) || (fl >= 76 && fl <= 79) || fl == 81;
}

QString TClaimBoxBinder::FormatValueAmount(const QString& input) {
  QString text = input.trimmed();
  const qsizetype point = text.indexOf('.');
  if (point >= 0) {
    const QString whole = text.left(point);
    const QString fraction = text.mid(point + 1);
    if (!fraction.isEmpty() && fraction.size() != 2 && AllDigits(fraction)) {
      const bool negative = whole.startsWith('-');
      QString digits = negative ? whole.mid(1) : whole;
      if (AllDigits(digits)) {
        // Rounded half up on the decimal digits themselves, so 1.005 is 1.01.
        QString cents = fraction.left(2).leftJustified(2, '0');
        QString all = digits + cents;
        if (fraction.size() > 2 && fraction[2] >= '5') {
          if (IncrementDigits(all)) all.prepend('1');
        }
        digits = all.left(all.size() - 2);
        cents = all.right(2);
        text = (negative ? QStringLiteral("-") : QString()) + digits + '.' + cents;
      }
    }
  } else if (!text.isEmpty()) {
    text += QStringLiteral("   ");
  }
  return text;
}

QString TClaimBoxBinder::FormatPayerAmount(const QString& text) {
  if (text.isEmpty()) return text;
  const std::optional<double> value = ParseClaimAmount(text);
  if (!value) return text;
  const QString plain = FormatClaimAmount(*value);  // "1234.50"
  const bool negative = plain.startsWith('-');
  QString whole = plain.mid(negative ? 1 : 0, plain.indexOf('.') - (negative ? 1 : 0));
  const QString cents = plain.mid(plain.indexOf('.'));
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, ',');
  return (negative ? QStringLiteral("-") : QString()) + whole + cents;
}

QStringList TClaimBoxBinder::DropListItems(int tag) const {
  const QString key = QStringLiteral("FL") + QString::number(tag).rightJustified(2, '0');
  if (key == "FL11") return {"M", "F", "U"};
  if (const QStringList* list = CodeListForKey(key)) return *list;
  if (key == "FL52" || key == "FL53") return {"Y", "N"};
  QStringList items;
  if (!Db) return items;
  // The table is named by the box's own locator, never by typed text.
  TKRVQuery q;
  q.SetDatabaseName(Db->DatabaseName());
  q.SetSQL("Select * from " + key.toStdString());
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) items << AnsiToQString(q.FieldByName("VADESC")->GetAsString());
  q.Close();
  return items;
}

void TClaimBoxBinder::OpenDropList(const QString& name) {
  auto* c = qobject_cast<QComboBox*>(Widget(name));
  const TClaimBox* box = FindClaimBox(name);
  if (!c || !box) return;
  QStringList items;
  try {
    items = DropListItems(TagOf(*box));
  } catch (const std::exception& e) {
    if (OnMessage) OnMessage(QString::fromStdString(e.what()), QString());
  }
  const bool loading = FLoading;
  FLoading = true;  // filling the list is no edit
  c->clear();
  c->addItems(items);
  FLoading = loading;
  int widest = 0;
  const QFontMetrics metrics(c->view()->font());
  for (const QString& item : items) widest = std::max(widest, metrics.horizontalAdvance(item));
  const int scroll = c->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (widest > 0) c->view()->setMinimumWidth(widest + 2 * scroll);
  if (!items.isEmpty()) {
    c->setCurrentIndex(0);
    c->setMaxVisibleItems(items.size() > 28 ? 30 : static_cast<int>(items.size()));
  }
  c->setEditText(QString());
  if (StayOpenStyled.contains(box->NameText(), Qt::CaseInsensitive) && !OpenStyled(name)) {
    c->setProperty("OpenStyled", true);
    c->lineEdit()->setReadOnly(true);
    Paint(c, c->palette().color(QPalette::Base));
  }
  c->showPopup();
}

void TClaimBoxBinder::RestOpenStyled() {
  for (QWidget* w : FWidgets) {
    auto* c = qobject_cast<QComboBox*>(w);
    if (!c || !c->property("OpenStyled").toBool()) continue;
    c->setProperty("OpenStyled", false);
    c->lineEdit()->setReadOnly(false);
    Paint(c, c->palette().color(QPalette::Base));
  }
}

bool TClaimBoxBinder::OpenStyled(const QString& name) const {
  const QWidget* w = Widget(name);
  return w && w->property("OpenStyled").toBool();
}

void TClaimBoxBinder::TrimDropList(const QString& name) {
  auto* c = qobject_cast<QComboBox*>(Widget(name));
  if (!c) return;
  const QString text = c->currentText();
  const qsizetype dash = text.indexOf('-');
  const QString code = dash > 0 ? text.left(dash - 1) : text;
  c->hidePopup();
  c->clear();
  c->addItem(code);
  c->setCurrentIndex(0);
  c->setEditText(code);
}

bool TClaimBoxBinder::OpenDatePicker(const QString& name) {
  auto* e = qobject_cast<QLineEdit*>(Widget(name));
  const TClaimBox* box = FindClaimBox(name);
  if (!e || !box || box->Kind != bkDate || !FPicker) return false;
  const int digits = box->DateDigits();
  const QString text = DigitsOfMasked(e);
  QDate start = QDate::currentDate();
  if (!text.trimmed().isEmpty()) {
    bool valid = text.size() >= digits && !text.contains(' ');
    if (valid) {
      const int year = text.mid(4, digits - 4).toInt();
      start = QDate(digits == 6 ? 2000 + year : year, text.mid(0, 2).toInt(), text.mid(2, 2).toInt());
      valid = start.isValid();
    }
    if (!valid) {
      e->setFocus();
      if (OnMessage) OnMessage(QString::fromLatin1(digits == 8 ? kDateFormatMessage8 : kDateFormatMessage6), QString());
      return false;
    }
  }
  FPickerBox = box->NameText();
  FPickerDigits = digits;
  FPicker->setSelectedDate(start);
  QPoint at = e->mapToGlobal(QPoint(e->width(), 0));
  bool takeFocus = true;
  if (PlacePicker) PlacePicker(FPickerBox, at, takeFocus);
  const QSize size = FPicker->sizeHint();
  if (QScreen* screen = e->screen()) {
    const QRect room = screen->availableGeometry();
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
  }
  FPicker->resize(size);
  FPicker->move(at);
  FPicker->show();
  if (takeFocus) FPicker->setFocus();
  return true;
}

void TClaimBoxBinder::DatePicked(const QDate& date) {
  if (FPickerBox.isEmpty() || !FPicker) return;
  const QString name = FPickerBox;
  FPickerBox.clear();
  FPicker->hide();
  SetText(name, date.toString(FPickerDigits == 8 ? QStringLiteral("MMddyyyy") : QStringLiteral("MMddyy")));
  if (QWidget* w = Widget(name)) w->setFocus();
}

void TClaimBoxBinder::LockFedTax(bool enable) {
  if (QWidget* w = Widget(QStringLiteral("edt_05"))) w->setEnabled(enable);
  if (OnFedTaxLock) OnFedTaxLock(enable);
}

QColor TClaimBoxBinder::RestColour(const TClaimBox& box) const {
  const bool shaded = RestsShaded ? RestsShaded(box) : box.Shaded;
  return shaded ? kClaimShadeColour : QColor(Qt::white);
}

void TClaimBoxBinder::PaintAtRest() {
  for (size_t i = 0; i < FWidgets.size(); ++i)
    if (FWidgets[i]) Paint(FWidgets[i], RestColour(ClaimBoxes()[i]));
}

QString TClaimBoxBinder::HintOf(const TClaimBox& box) const {
  const auto own = FHints.constFind(box.NameText().toLower());
  return own != FHints.cend() ? *own : QString::fromLatin1(box.Hint);
}

void TClaimBoxBinder::SetHint(const QString& name, const QString& hint) {
  FHints.insert(name.toLower(), hint);
  if (QWidget* w = Widget(name); w && !w->toolTip().isEmpty()) w->setToolTip(hint);
}

TClaimBoxBinder::TExitEffect TClaimBoxBinder::FormExitEffect(const QString& n) {
  using E = TExitEffect;
  // The shaded dates and value amounts go back to the shade colour.
  if (NameIn(n, {"edtD_31B", "edtD_32B", "edtD_33B", "edtD_34B", "edtD_35B", "edtD_35B2", "edtD_36B", "edtD_36B2",
                 "edtD_39B", "edtD_39D", "edtD_40B", "edtD_40D", "edtD_41B", "edtD_41D", "edt_50B"}))
    return {E::Shade, E::Hint};
  // The B and D value-code lists and the shaded FL52, FL53 and FL59 lists
  // keep their colour and clear the status line.
  if (ComboFlagOnlyEnter(n) || NameIn(n, {"edt_52B", "edt_53B", "edt_59B"})) return {E::Keep, E::Clear};
  if (NameIn(n, {"edt_54A", "edt_54C", "edt_55A", "edt_55C"})) return {E::White, E::Clear};
  if (NameIn(n, {"edt_54B", "edt_55B"})) return {E::Shade, E::Clear};
  if (ColourOnlyEnter(n)) return {E::White, E::NoStatus};
  // The last box only hands the focus on to FL01 a.
  if (NameIn(n, {"edt_81D3"})) return {E::Keep, E::NoStatus};
  // The other providers' first names keep their colour.
  if (NameIn(n, {"edt_765", "edt_775", "edt_785", "edt_795"})) return {E::Keep, E::Hint};
  return {E::White, E::Hint};
}

void TClaimBoxBinder::Paint(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, colour);
  p.setColor(QPalette::Window, colour);
  p.setColor(QPalette::Button, colour);
  p.setColor(QPalette::Text, Qt::black);
  w->setPalette(p);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->lineEdit()->setPalette(p);
    if (c->property("OpenStyled").toBool())
      c->setStyleSheet(QStringLiteral("QComboBox{border:0px;padding:0px;background:%1;color:black}").arg(colour.name()));
    else
      c->setStyleSheet(QStringLiteral("QComboBox{border:0px;padding:0px;background:%1;color:black}"
                                      "QComboBox::drop-down{width:0px;border:0px}")
                           .arg(colour.name()));
  }
}

void TClaimBoxBinder::BoxEntered(int index) {
  const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(index)];
  QWidget* w = FWidgets.at(static_cast<size_t>(index));
  FTyped[static_cast<size_t>(index)] = false;
  const QString n = box.NameText();
  if (HasEnterRules ? !HasEnterRules(n) : WithoutEnterRules(n)) return;
  if (ComboFlagOnlyEnter(n)) {
    ComboFocused = true;
    return;
  }
  if (!HasEnterRules && ColourOnlyEnter(n)) {
    Paint(w, kClaimShadeColour);
    return;
  }
  if (box.Kind == bkDropList) {
    Paint(w, Qt::white);
    HelpPending = true;
    ComboFocused = true;
  } else {
    Paint(w, kClaimShadeColour);
    if (box.Kind == bkEdit) ComboFocused = false;
    if (auto* e = qobject_cast<QLineEdit*>(w); e && box.Kind != bkMemo) {
      QTimer::singleShot(0, e, [e] { e->selectAll(); });
    }
  }
  if (OnStatus) OnStatus(HintOf(box));
  HelpNumber = HelpNumberOf(box);
  HelpControl = w;
  if (OnEnter) OnEnter(n);
}

void TClaimBoxBinder::BoxLeft(int index) {
  const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(index)];
  QWidget* w = FWidgets.at(static_cast<size_t>(index));
  const QString n = box.NameText();
  const bool typed = FTyped[static_cast<size_t>(index)];
  if (HasExitRules ? HasExitRules(n) : !WithoutExitRules(n)) {
    if (box.Kind == bkDropList) {
      if (!KeepsWholeItem(n)) TrimDropList(n);
      ComboFocused = false;
    } else if ((IsValueAmount(n) || NameIn(n, {"edt_07"})) && !PlainBoxes.contains(n, Qt::CaseInsensitive)) {
      auto* e = static_cast<QLineEdit*>(w);
      const QString formatted = FormatValueAmount(e->text());
      if (formatted != e->text()) SetText(n, formatted);
    } else if (IsPayerAmount(n) && !PlainBoxes.contains(n, Qt::CaseInsensitive)) {
      auto* e = static_cast<QLineEdit*>(w);
      const QString formatted = FormatPayerAmount(e->text());
      if (formatted != e->text()) SetText(n, formatted);
    }
    const TExitEffect effect = ExitEffectOf ? ExitEffectOf(n) : FormExitEffect(n);
    if (effect.Paint != TExitEffect::Keep)
      Paint(w, effect.Paint == TExitEffect::Shade ? kClaimShadeColour : QColor(Qt::white));
    if (OnStatus && effect.Status != TExitEffect::NoStatus)
      OnStatus(effect.Status == TExitEffect::Hint ? HintOf(box) : QString());
  }
  if (OnExit) OnExit(n, typed);
  FTyped[static_cast<size_t>(index)] = false;
}

void TClaimBoxBinder::PayerChanged(int index) {
  if (!ClaimReady || !ClaimReady()) return;
  const QString n = ClaimBoxes()[static_cast<size_t>(index)].NameText();
  if (FRecord.BoxAt(index).isEmpty() || !Db) return;
  const QChar line = n.back().toUpper();
  int fl52 = 0, fl53 = 0;
  TKRVQuery q;
  q.SetDatabaseName(Db->DatabaseName());
  q.SetSQL("Select * from TblSettings");
  q.Open();
  q.First();
  if (!q.Eof()) {
    fl52 = q.FieldByName("FL52Type")->IsNull() ? 0 : static_cast<int>(q.FieldByName("FL52Type")->GetAsFloat());
    fl53 = q.FieldByName("FL53Type")->IsNull() ? 0 : static_cast<int>(q.FieldByName("FL53Type")->GetAsFloat());
  }
  q.Close();
  SetText(QStringLiteral("edt_52") + line, fl52 == 1 ? "Y" : "N");
  SetText(QStringLiteral("edt_53") + line, fl53 == 1 ? "Y" : "N");
}

void TClaimBoxBinder::MoveFocus(QWidget* from, bool forward) {
  QWidget* next = forward ? from->nextInFocusChain() : from->previousInFocusChain();
  while (next && next != from && (!next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus) || !next->isVisible()))
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  if (next) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TClaimBoxBinder::KeyPressed(int index, QKeyEvent* key) {
  const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(index)];
  QWidget* w = FWidgets.at(static_cast<size_t>(index));
  const QString n = box.NameText();
  if (OnKey && OnKey(n, key)) return true;
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
  if (key->key() == Qt::Key_D && mods == Qt::AltModifier) {
    if (NameIn(n, {"edtD_CreationDate"})) {
      MoveFocus(w, true);
      return true;
    }
    const QString next = NextSectionBox(n);
    if (next.isEmpty()) return false;
    if (QWidget* target = Widget(next)) target->setFocus(Qt::OtherFocusReason);
    return true;
  }
  if (key->key() == Qt::Key_D && mods == Qt::ControlModifier) {
    if (box.Kind == bkDropList) OpenDropList(n);
    else if (box.Kind == bkDate) OpenDatePicker(n);
    if (CtrlDRunsDoubleClick(n) && OnDoubleClick) OnDoubleClick(n);
    return true;
  }
  if (key->key() == Qt::Key_H && mods == Qt::ControlModifier) {
    if (OnHelpKey) OnHelpKey();
    return true;
  }
  const TCharFilter filter = PlainBoxes.contains(n, Qt::CaseInsensitive) ? cfAll : FilterOf(box);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (filter == cfAlphaNumeric || filter == cfCurrency || filter == cfCurrencyMinus) {
      MoveFocus(w, !(mods & Qt::ShiftModifier));
      return true;
    }
    if (box.Kind == bkDropList) {
      auto* c = static_cast<QComboBox*>(w);
      return !c->view()->isVisible();  // Enter in the open list chooses; at rest it does nothing
    }
    return filter != cfNone;
  }
  const QString text = key->text();
  if (text.isEmpty() || !text[0].isPrint() || mods & Qt::ControlModifier) return false;
  const QChar ch = text[0];
  bool refused = false;
  switch (filter) {
    case cfAlphaNumeric:
      return !(ch == '.' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'));
    case cfCurrency:
      refused = !(ch == '.' || (ch >= '0' && ch <= '9'));
      break;
    case cfCurrencyMinus:
      refused = !(ch == '.' || ch == '-' || (ch >= '0' && ch <= '9'));
      break;
    default:
      return false;
  }
  if (refused && OnInvalidAmountKey) OnInvalidAmountKey(ch);
  return refused;
}

bool TClaimBoxBinder::eventFilter(QObject* watched, QEvent* event) {
  int index = -1;
  for (size_t i = 0; i < FWidgets.size(); ++i)
    if (FWidgets[i] == watched) {
      index = static_cast<int>(i);
      break;
    }
  if (index < 0) return QObject::eventFilter(watched, event);
  const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(index)];
  switch (event->type()) {
    case QEvent::FocusIn:
      BoxEntered(index);
      break;
    case QEvent::FocusOut: {
      auto* focus = static_cast<QFocusEvent*>(event);
      // A drop list's own popup taking the focus is no exit.
      if (focus->reason() == Qt::PopupFocusReason) break;
      if (auto* c = qobject_cast<QComboBox*>(watched); c && c->view()->isVisible()) break;
      BoxLeft(index);
      if (WrapAfterLastBox && box.NameText() == QLatin1String("edt_81D3") &&
          focus->reason() == Qt::TabFocusReason) {
        QWidget* first = Widget(QStringLiteral("edt_01A"));
        QTimer::singleShot(0, first, [first] { first->setFocus(Qt::TabFocusReason); });
      }
      break;
    }
    case QEvent::ShortcutOverride: {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
      if ((key->key() == Qt::Key_D && (mods == Qt::AltModifier || mods == Qt::ControlModifier)) ||
          (key->key() == Qt::Key_H && mods == Qt::ControlModifier)) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress:
      if (KeyPressed(index, static_cast<QKeyEvent*>(event))) return true;
      break;
    case QEvent::MouseButtonRelease:
      if (SelectAllOnClick && SelectsAllOnClick(box))
        if (auto* e = qobject_cast<QLineEdit*>(watched)) e->selectAll();
      break;
    case QEvent::MouseButtonDblClick: {
      const QString n = box.NameText();
      if (box.Kind == bkDropList) {
        OpenDropList(n);
        return true;
      }
      if (box.Kind == bkDate) {
        OpenDatePicker(n);
        return true;
      }
      if (OnDoubleClick) OnDoubleClick(n);
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

bool TClaimBoxBinder::SelectsAllOnClick(const TClaimBox& box) {
  if (box.Kind == bkDate) return true;
  if (box.Kind == bkDropList) return false;
  const QString name = box.NameText();
  const int fl = QString::fromLatin1(box.Locator).toInt();
  if (name == QLatin1String("edt_03A") || name == QLatin1String("edt_07")) return true;
  if (fl == 38 || (fl >= 39 && fl <= 41 && box.Amount)) return true;
  if ((fl >= 50 && fl <= 58) || (fl >= 60 && fl <= 74) || (fl >= 76 && fl <= 79)) return true;
  return fl == 80;
}

void TClaimBoxBinder::FillDefaultProvider(TKRVDatabase& db) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL("Select * from TblSettings");
  q.Open();
  q.First();
  if (!q.Eof() && !q.FieldByName("DefaultP_Settings")->IsNull() &&
      static_cast<int>(q.FieldByName("DefaultP_Settings")->GetAsFloat()) == 1) {
    auto text = [&](const char* column) { return AnsiToQString(q.FieldByName(column)->GetAsString()); };
    SetText("edt_01A", text("DefaultP_Name"));
    SetText("edt_01B", text("DefaultP_Address"));
    SetText("edt_01C", text("DefaultP_City"));
    SetText("edt_01D", text("DefaultP_Phone"));
    SetText("edt_56", text("DefaultP_NPI"));
    SetText("edt_05", text("DefaultP_EIN"));
  }
  q.Close();
}
