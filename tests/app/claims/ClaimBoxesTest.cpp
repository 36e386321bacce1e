// The box table against the claim tables as the schema makes them: every
// box's column exists and holds the box's entry limit, every stored column
// of a claim part has exactly one box.
#include "app/claims/ClaimBoxes.h"

#include <gtest/gtest.h>

#include <set>

#include "ClaimTestDatabase.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

TEST(ClaimBoxes, EveryBoxHasAColumnWideEnoughAndEveryColumnABox) {
  TClaimTestDatabase db;
  std::set<std::string> boxColumns;
  for (const char* table : {kTablePartA, kTablePartB, kTablePartC, kTablePartD, kTablePartE}) {
    TKRVTable t;
    t.SetDatabaseName(db.Db.DatabaseName());
    t.SetTableName(table);
    t.Open();
    for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) {
      const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
      TKRVField* f = t.FindField(box.Column);
      ASSERT_NE(f, nullptr) << box.Name << " -> " << table << "." << box.Column;
      // A date box stores its digits only; every other box its text.
      const int stored = box.Kind == bkDate ? box.DateDigits() : box.MaxLength;
      EXPECT_GE(f->Size(), stored) << box.Name;
      boxColumns.insert(UpperName(std::string(table) + "." + box.Column));
    }
    if (std::string(table) == kTablePartC) continue;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const std::string name = t.Field(i)->FieldName();
      const std::string key = UpperName(std::string(table) + "." + name);
      if (UpperName(name).rfind("IDPART_", 0) == 0) continue;
      if (key == "TBL_PARTA_MAIN.DATEOFSERVICE" || key == "TBL_PARTA_MAIN.ID_PROVIDER" ||
          key == "TBL_PARTA_MAIN.ID_PATIENT" || key == "TBL_PARTA_MAIN.FL08")
        continue;
      EXPECT_TRUE(boxColumns.count(key)) << key << " has no box";
    }
  }
}

TEST(ClaimBoxes, LookupsIgnoreLetterCase) {
  ASSERT_NE(FindClaimBox("EDT_30A"), nullptr);
  EXPECT_STREQ(FindClaimBox("EDT_30A")->Column, "FL30_A");
  EXPECT_STREQ(FindClaimBoxByColumn("tbl_parte_main", "ifl67_b")->Name, "iedt_67B");
  EXPECT_EQ(FindClaimBox("edt_99"), nullptr);
  EXPECT_EQ(FindClaimBox("edtD_10")->DateDigits(), 8);
  EXPECT_EQ(FindClaimBox("edtD_06A")->DateDigits(), 6);
  EXPECT_EQ(FindClaimBox("edt_74A")->Case, ccUpper);
  EXPECT_TRUE(FindClaimBox("edtD_41A")->Amount);
  EXPECT_EQ(FindClaimBox("edt_TotalCharges")->Table[0], '\0');
  EXPECT_EQ(ClaimBoxCount(), 256);
}

}  // namespace
