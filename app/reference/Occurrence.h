// TfrmOccurrence: the occurrence and occurrence-span codes, module 15 (no
// popup list). The six buttons FL31 to FL36 switch the list between the
// tables of those names (FL31 first); the find in force stays across a
// switch and filters the table switched to.
// Export writes the current table under "UB04 Occurence". A double-click
// does nothing.
#pragma once

#include <array>

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmOccurrence : public TfrmBaseSDIGridDetail {
 public:
  explicit TfrmOccurrence(QWidget* parent = nullptr);

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  int ImportScreenType() const override { return 12; }
  void btn_FL31Click(QPushButton* pressed);
  void SwitchTable(QPushButton* pressed);

  TKRVDBEdit *edt_Code, *edt_Description;
  QPushButton *btn_FL31, *btn_FL32, *btn_FL33, *btn_FL34, *btn_FL35, *btn_FL36;
};
