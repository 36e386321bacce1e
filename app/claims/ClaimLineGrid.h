// The service-line grid that both claim screens embed: the page grid
// `sgRevCode` (22 rows, columns FL42-FL49, an editor always open in the
// current cell, Tab moving from cell to cell inside the grid), the page
// labels `lblCurPage` / `lblTotPage`, the page buttons `btnAddPage`,
// `btnPriorPage`, `btnNextPage`, and beside every row the buttons
// duplicate (`btnDupRev2`..`btnDupRev22`; row 1's `cxButton1` is hidden),
// insert (`btnInsertLine01`..`22`) and delete (`btnDelRev01`..`22`).
// Each row button carries its row number n (1..22) in the property "Tag"
// and stands level with grid row n wherever the grid's rows are: the
// buttons are placed from the rows' own geometry (heading height, row
// heights, scrolling) whenever the grid moves, resizes, scrolls or changes
// its font; a button whose row is scrolled out of sight is hidden.
//
// The cursor stands on a row of the page's rows (a row that holds text,
// dated or not, or an empty row between such rows) or on the first free row
// below them all: a click or drag further down acts on that first free row,
// which takes the highlight and the typing alike, and a page shown anew
// takes the cursor up to it. A row that holds text is never taken for the
// free row, so a click elsewhere never types over it. What is typed goes into the current cell whatever the timing: its
// editor stays open while a question or another window has the activation,
// and a key the grid gets while no editor is open there opens it and is
// typed into it.
//
// It shows a TClaimLinePages over a record's line store; the questions go
// through the dialogs service. Leaving the grid stores the page back; the
// totals are refreshed after every grid click, exit, page step and line
// operation and reported through OnTotalsChanged. The embedding screen lays
// the parts out (Grid(), the buttons) where its form wants them; the widget
// gives them a plain default layout.
#pragma once

class QCalendarWidget;
class QDate;
class QPoint;

#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/claims/ClaimLinePages.h"

class QLabel;
class QMouseEvent;
class QPushButton;
class QTableWidget;

class TClaimLineGrid : public QWidget {
 public:
  // Column widths of the page grid, in pixels.
  static constexpr int kColumnWidths[kClaimLineColumns] = {48, 268, 161, 75, 85, 107, 105, 25};
  // Headings shown above the grid when `headings` is true (the tabbed editor).
  static const char* ColumnHeading(int column);

  TClaimLineGrid(TClaimRecord& record, bool headings, QWidget* parent = nullptr);
  ~TClaimLineGrid() override;

  // Shows page 1 of the record's lines again (after a load or a new claim).
  void Reset();
  // Takes the page grid's current page into the record (before a save or a
  // print); OnLinesEdited hears of it when the page changed since it was
  // shown or last taken in.
  void UpdateTemp();

  TClaimLinePages& Pages() { return *FPages; }
  QTableWidget* Grid() const { return FGrid; }
  QLabel* CurPageLabel() const { return FCurPage; }
  QLabel* TotPageLabel() const { return FTotPage; }

  // The page operations of the buttons, usable by the screens' own keys and
  // by print runs that step through the pages.
  void btnAddPageClick();
  // The page steps and the insertion keep a page that holds a row without
  // its service date: the row is named and its date cell takes the focus.
  // The deletion takes the row it is given, dated or not, and keeps the
  // page's other rows without their date in their places.
  void btnNextPageClick();
  void btnPriorPageClick();
  void DuplicateLine(int lineNumber);  // 1..22, the line the copy goes to
  void InserBlankLine(int row);        // row index 0..21
  void DelRevLine(int row);            // row index 0..21

  // A row button's size, and the step from one column of row buttons to
  // the next (duplicate, insert, delete).
  static constexpr int kRowButtonWidth = 18;
  static constexpr int kRowButtonHeight = 14;
  static constexpr int kRowButtonStep = 19;
  // The left edge of the duplicate column in this widget's coordinates, for
  // a screen that lays the grid out itself (by default the buttons stand
  // just right of the grid).
  void SetRowButtonsLeft(int left);
  // Puts every row button level with its grid row as the grid stands now.
  void PlaceRowButtons();

 public:
  // What the embedding screen hears (each may stay empty):
  // the totals to show changed (empty texts on a page that is not the last);
  std::function<void(const QString& charges, const QString& nonCovered)> OnTotalsChanged;
  // the lines changed (a store-back that took in a change, insertion,
  // deletion, page added);
  std::function<void()> OnLinesEdited;
  // a cell of the revenue-code column was edited (the next click checks it);
  std::function<void(int row)> OnRevenueCodeEdited;
  // double click or Ctrl+D on a cell: the screen opens the cell's picker;
  std::function<void(int row, int column)> OnCellPick;
  // the current cell moved (the screen shows the column's help, checks the code).
  std::function<void(int row, int column)> OnCellMoved;
  // Alt+D in the grid: the screen focuses the first box of the next section.
  std::function<void()> OnNextSection;

 // Opens the service-date calendar "dtpMain" as a popup of `owner` at the
  // global point `at`, starting at `start`; `chosen` gets the date the user
  // picks, then the calendar closes and frees itself.
  static QCalendarWidget* OpenServiceDateCalendar(QWidget* owner, const QPoint& at, const QDate& start,
                                                  std::function<void(const QDate&)> chosen);

  // Tells OnTotalsChanged the totals of the claim as it stands. A charge
  // cell of the page shown whose text the save refuses (so the totals
  // leave it out) is shown so: its text in kRefusedCharge, the save's
  // refusal as its tip.
  void RefreshTotals();
  static constexpr QRgb kRefusedCharge = qRgb(192, 0, 0);

  // Shows `page` and puts the focus on `column` of its `pageLine`-th service
  // line (0: the first row whose service date is filled).
  void FocusLineCell(int32_t page, int pageLine, int column);
  // Puts the focus on cell (`row`, `column`) of the page shown.
  void FocusCell(int row, int column);
  // Shows `page` and puts the focus on its cell (`row`, `column`).
  void FocusPageCell(int32_t page, int row, int column);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildGrid(bool headings);
  void BuildButtons();
  void ShowPages();
  // Stores the page shown back and shows `page` (1..the number of pages).
  void GoToPage(int32_t page);
  void OnCellChanged(int row, int column);
  void OnCurrentCellChanged(int row, int column);
  void OnFocusChanged(QWidget* old, QWidget* now);
  // The focus to the control after (before) the grid in the screen's focus order.
  void LeaveGrid(bool forward);
  bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
  // A question of the line operations, true for Yes. `warning`: its Yes
  // cannot be undone (the overwrite), so No is the default Return answers.
  bool Ask(const QString& text, bool warning);
  // Shows UndatedRowMessage and focuses the row's date cell when the page
  // shown holds an undated row; false when it holds none.
  bool RefuseUndatedRow();
  void MarkRefusedCharges();
  bool Within(const QWidget* w) const;
  // A mouse event on the grid below the first free row acts on that row
  // (the cursor's limit): the event is passed on there; true when it was.
  bool RedirectBelowFreeRow(QMouseEvent* event);

  struct TRowButton {
    QPushButton* Button;
    int Row;     // 0..21
    int Column;  // 0 duplicate, 1 insert, 2 delete
  };
  std::vector<TRowButton> FRowButtons;
  int FRowButtonsLeft = -1;

  TClaimRecord& FRecord;
  std::unique_ptr<TClaimLinePages> FPages;
  QTableWidget* FGrid = nullptr;
  QLabel* FCurPage = nullptr;
  QLabel* FTotPage = nullptr;
  bool FFilling = false;
  QMetaObject::Connection FFocusWatch;
};
