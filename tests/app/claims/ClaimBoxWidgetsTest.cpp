// Every box of the table made as a widget, filled from a fixture claim and
// read back into a record unchanged; upper-case boxes keep typed letters in
// upper case; entry limits hold.
#include "app/claims/ClaimBoxWidgets.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include "ClaimTestDatabase.h"
#include "app/claims/ClaimFixture.h"

namespace {

TEST(ClaimBoxWidgets, FixtureClaimsSurviveTheBoxes) {
  QWidget form;
  for (const TClaimBox& box : ClaimBoxes()) CreateClaimBoxWidget(box, &form);
  for (const QString& path : ClaimFixtureFiles()) {
    TClaimRecord claim;
    ASSERT_TRUE(LoadClaimJsonFile(path, claim));
    // Values within each box's entry limit (the full fixture runs past some of them).
    for (int i = 0; i < ClaimBoxCount(); ++i) {
      const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
      const int limit = box.Kind == bkDate ? box.DateDigits() : box.MaxLength;
      if (limit > 0) claim.SetBoxAt(i, claim.BoxAt(i).left(limit));
      // A date box holds digits only (the full fixture puts marker text everywhere).
      if (box.Kind == bkDate && claim.BoxAt(i).contains(QRegularExpression("[^0-9 ]"))) claim.SetBoxAt(i, "010203");
    }
    EXPECT_EQ(FillClaimBoxes(&form, claim), ClaimBoxCount());
    TClaimRecord back = claim;
    for (int i = 0; i < ClaimBoxCount(); ++i) back.SetBoxAt(i, QString());
    ReadClaimBoxes(&form, back);
    for (int i = 0; i < ClaimBoxCount(); ++i)
      EXPECT_EQ(back.BoxAt(i), claim.BoxAt(i)) << path.toStdString() << " " << ClaimBoxes()[static_cast<size_t>(i)].Name;
  }
}

TEST(ClaimBoxWidgets, UpperCaseAndEntryLimits) {
  QWidget form;
  auto* code = static_cast<QLineEdit*>(CreateClaimBoxWidget(*FindClaimBox("edt_74A"), &form));
  code->show();
  code->setFocus();
  QTest::keyClicks(code, "a12b34cde");
  EXPECT_EQ(ClaimBoxWidgetText(code), "A12B34C");  // 7 characters, upper case
  auto* date = CreateClaimBoxWidget(*FindClaimBox("edtD_10"), &form);
  SetClaimBoxWidgetText(date, "07041970");
  EXPECT_EQ(ClaimBoxWidgetText(date), "07041970");
  EXPECT_FALSE(CreateClaimBoxWidget(*FindClaimBox("edt_TotalCharges"), &form)->isEnabled());
}

}  // namespace
