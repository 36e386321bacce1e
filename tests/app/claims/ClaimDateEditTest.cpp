// Masked date boxes: the box text is the digits without separators, typed
// or set, with open places inside read as blanks and open places at the
// end dropped.
#include "app/claims/ClaimDateEdit.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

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

}  // namespace
