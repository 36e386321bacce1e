// Masked date boxes: the box text is the digits without separators, typed
// or set, with open places inside read as blanks and open places at the
// end dropped.
#include "app/claims/ClaimDateEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLineEdit>
#include <QTest>

#include "app/claims/ClaimValueCheck.h"

namespace {

// MMDDYY -> MMDDYYYY as the program reads two-digit years.
QString ExpandYear(const QString& mmddyy) {
  const int yy = mmddyy.right(2).toInt();
  const int century = yy <= QDate::currentDate().year() % 100 ? 20 : 19;
  return mmddyy.left(4) + QString::number(century) + mmddyy.right(2);
}

TEST(ClaimDateEdit, BoxTextDropsTheSeparators) {
  EXPECT_EQ(TClaimDateEdit::QtMask("!99/99/99;0;_"), "00/00/00;_");
  struct Case {
    const char* mask;
    const char* set;
    const char* shown;
    const char* text;
  };
  const Case cases[] = {
      {"!99/99/99;0;_", "070470", "07/04/70", "070470"},
      {"!99/99/99;0;_", "", "__/__/__", ""},
      {"!99/99/99;0;_", "0704", "07/04/__", "0704"},
      {"!99/99/99;0;_", "07 470", "07/_4/70", "07 470"},
      {"!99/99/9999;0;_", "07041970", "07/04/1970", "07041970"},
  };
  for (const Case& c : cases) {
    TClaimDateEdit edit(c.mask);
    edit.SetBoxText(c.set);
    EXPECT_EQ(edit.displayText().toStdString(), c.shown) << c.set;
    EXPECT_EQ(edit.BoxText().toStdString(), c.text) << c.set;
  }
}

TEST(ClaimDateEdit, TypedDigitsSkipTheSeparators) {
  TClaimDateEdit edit("!99/99/99;0;_");
  edit.show();
  edit.setFocus();
  edit.setCursorPosition(0);
  QTest::keyClicks(&edit, "031507");
  EXPECT_EQ(edit.BoxText(), "031507");
  EXPECT_EQ(edit.displayText(), "03/15/07");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.BoxText(), "0315");
}

// A four-digit year typed into a six-digit box is never cut into another
// date: it is kept as that date in the stored MMDDYY form, or left as typed
// for the save's check to refuse.
TEST(ClaimDateEdit, FourDigitYearIsTakenAsThatDateOrLeftForTheCheck) {
  const int nextYear = QDate::currentDate().year() + 1;  // its two digits read as last century
  struct Case {
    QString typed, whileIn, stored, shownAfter;
  };
  const QString next = QString::number(nextYear);
  const Case cases[] = {
      {"01012025", "01/01/2025", "010125", "01/01/25"},
      {"12311999", "12/31/1999", "123199", "12/31/99"},
      {"0101202", "01/01/202_", "0101202", "01/01/202_"},
      {"0101" + next, "01/01/" + next, "0101" + next, "01/01/" + next},
      {"010120251", "01/01/2025", "010125", "01/01/25"},  // a ninth digit has no place
      {"010125", "01/01/25", "010125", "01/01/25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    QWidget holder;
    TClaimDateEdit edit("!99/99/99;0;_", &holder);
    QLineEdit other(&holder);
    other.move(0, 40);
    holder.show();
    QApplication::setActiveWindow(&holder);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&holder));
    edit.setFocus();
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, c.typed);
    EXPECT_EQ(edit.displayText(), c.whileIn);
    EXPECT_EQ(edit.BoxText(), c.stored);
    other.setFocus();
    EXPECT_EQ(edit.displayText(), c.shownAfter);
    EXPECT_EQ(edit.BoxText(), c.stored);
    // What is stored means the date typed, or fails the save's check.
    const QString digits = QString(c.typed).left(8);
    if (IsClaimDate(edit.BoxText(), 6)) {
      EXPECT_EQ(QDate::fromString(ExpandYear(edit.BoxText()), "MMddyyyy"),
                QDate::fromString(digits.size() == 8 ? digits : digits.left(4) + "20" + digits.mid(4), "MMddyyyy"));
    }
  }
  // The birth date box takes its eight digits as before.
  TClaimDateEdit birth("!99/99/9999;0;_");
  birth.show();
  birth.setFocus();
  birth.setCursorPosition(0);
  QTest::keyClicks(&birth, "070419701");
  EXPECT_EQ(birth.BoxText(), "07041970");
}

// A stored text longer than the box (an older file) shows whole and is kept.
TEST(ClaimDateEdit, StoredTextLongerThanTheBoxShowsWhole) {
  TClaimDateEdit edit("!99/99/99;0;_");
  edit.SetBoxText("02302021");
  EXPECT_EQ(edit.displayText(), "02/30/2021");
  EXPECT_EQ(edit.BoxText(), "02302021");
  edit.setFocus();
  edit.clearFocus();
  EXPECT_EQ(edit.BoxText(), "02302021");
  edit.SetBoxText("070470");
  EXPECT_EQ(edit.displayText(), "07/04/70");
}

}  // namespace
