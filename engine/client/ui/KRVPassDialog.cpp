/*
 * Builds a modal-style password prompt and keeps the typed text when the user confirms. The
 * constructor creates the widgets, masks the edit through a style of its own and connects the
 * buttons. OK stores the text before closing with an accepted result, while Cancel rejects and
 * leaves the stored password as it was.
 */
#include "engine/client/ui/KRVPassDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The program's style with '*' as password character and no moment in
// which the last typed character shows in clear.
class TKRVPasswordMaskStyle : public QProxyStyle {
 public:
  // Only the two password hints are answered here; all others go on to the base style, so the edit
  // otherwise looks like the rest of the program.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

TKRVPassDialog::TKRVPassDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("KRVPassDialog");
  setWindowTitle("Database authentication");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* passwordLabel = new QLabel("Password:", this);
  passwordLabel->setObjectName("Label1");
  lbName = new QLabel(this);
  lbName->setObjectName("lbName");
  lbName->setAlignment(Qt::AlignCenter);
  Pass = new QLineEdit(this);
  Pass->setObjectName("Pass");
  FMaskStyle = new TKRVPasswordMaskStyle;
  // QWidget::setStyle doesn't take ownership, so without this parent the style would leak.
  FMaskStyle->setParent(Pass);  // freed with the edit, after it
  Pass->setStyle(FMaskStyle);
  Pass->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(Pass);

  cbOk = new QPushButton("OK", this);
  cbOk->setObjectName("cbOk");
  cbOk->setDefault(true);
  cbCancel = new QPushButton("Cancel", this);
  cbCancel->setObjectName("cbCancel");
  // A focused auto-default button takes over Enter in a QDialog; with this off, Enter still goes
  // to OK.
  cbCancel->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cbOk);
  buttons->addWidget(cbCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbName);
  layout->addWidget(passwordLabel);
  layout->addWidget(Pass);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a dialog border: no resizing

  connect(cbOk, &QPushButton::clicked, this, [this] { cbOkClick(); });
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TKRVPassDialog::~TKRVPassDialog() = default;

void TKRVPassDialog::cbOkClick() {
  // The text is copied before accept(), so code that reacts to the accepted signal already finds
  // the new password.
  FPassword = Pass->text();
  accept();
}
