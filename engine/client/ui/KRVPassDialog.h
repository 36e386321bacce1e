// TKRVPassDialog: the database password dialog, asked when the engine
// refuses the password of a database file. "Password:" with a masked edit
// (`Pass`, '*' per character), a centred label `lbName`, "OK" (default)
// and "Cancel".
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QStyle;

class TKRVPassDialog : public QDialog {
 public:
  explicit TKRVPassDialog(QWidget* parent = nullptr);
  ~TKRVPassDialog() override;

  // OK's handler: keeps the edit's text as the password, closes with OK.
  void cbOkClick();
  // The text OK kept; empty until then.
  const QString& Password() const { return FPassword; }

  QLabel* lbName;
  QLineEdit* Pass;
  QPushButton* cbOk;
  QPushButton* cbCancel;

 private:
  QString FPassword;
  QStyle* FMaskStyle;  // '*' as the edit's password character
};
