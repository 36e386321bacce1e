// TfrmTypeOfBill: the "Select Type Of Bill" picker of FL04. Three check
// lists (type of facility, bill classification, frequency) each set one
// digit of the four-character code; every click writes the new code into
// the claim box at once. The dialog has no cancel. It is placed beside its
// box the first time it is shown and stays where it is after that.
#pragma once

#include <QDialog>

#include <functional>

class QListWidget;
class QListWidgetItem;

class TfrmTypeOfBill : public QDialog {
 public:
  explicit TfrmTypeOfBill(QWidget* parent = nullptr);

  // Takes the box's text (upper case, "0"s in front up to four characters,
  // written back) and checks the items of its digits 2 to 4.
  void Prepare(std::function<QString()> read, std::function<void(const QString&)> write);
  // Puts the dialog at the right of `box`, inside the screen; only the first call moves it.
  void PlaceBeside(QWidget* box);
  // A click on item `row` of list `tag` (1 facility, 2 classification, 3 frequency).
  void PickTypeOfBillDigit(int tag, int row);

  QListWidget *chkLbfacBill, *chkLbClassBill, *chkLbFreqBill;

 private:
  QListWidget* List(int tag) const;
  static void ClearChecks(QListWidget* list);
  static void CheckItemByCode(QListWidget* list, const QString& code);

  std::function<QString()> FRead;
  std::function<void(const QString&)> FWrite;
  bool FPlaced = false;
};
