// The data-aware edit controls over the tests' in-memory dataset: they show
// the current record, put the dataset into edit state when changed, and
// write their value before a post.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "../dataset/KRVDataSetFixture.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/grid/KRVDBControls.h"

using namespace krvtest;

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    People = MakePeople();
    Source.SetDataSet(People.get());
  }
  std::unique_ptr<TMemDataSet> People;
  TKRVDataSource Source;
};

TEST_F(ControlsTest, AnEditShowsTheRecordAndWritesWhatWasTypedBeforeThePost) {
  TKRVDBEdit edit;
  edit.Bind(&Source, "NAME");
  EXPECT_EQ(edit.text(), "Ann");
  EXPECT_TRUE(edit.isEnabled());
  People->Next();
  EXPECT_EQ(edit.text(), "bob");

  edit.setFocus();
  QTest::keyClicks(&edit, "by");
  EXPECT_EQ(People->State(), TKRVDataSetState::dsEdit);
  People->Post();
  EXPECT_EQ(People->FieldByName("NAME")->GetAsString(), "bobby");
  EXPECT_EQ(edit.text(), "bobby");

  // A cancelled edit shows the stored value again.
  QTest::keyClicks(&edit, "!");
  People->Cancel();
  EXPECT_EQ(edit.text(), "bobby");
}

TEST_F(ControlsTest, AMaskedEditWithNothingTypedStoresNothing) {
  TKRVDBEdit edit;
  edit.setInputMask("99/99/9999;_");
  edit.Bind(&Source, "CITY");
  People->Edit();
  edit.setText("");
  edit.DataLink().SetModified();
  People->Post();
  EXPECT_TRUE(People->FieldByName("CITY")->IsNull());
}

TEST_F(ControlsTest, AListDropDownAndACheckBoxWriteAtOnce) {
  TKRVDBComboBox combo;
  combo.addItems({"Austin", "Boston", "Denver"});
  combo.Bind(&Source, "CITY");
  EXPECT_EQ(combo.currentText(), "Boston");
  int changes = 0;
  combo.OnChange = [&] { ++changes; };
  combo.setCurrentIndex(2);
  emit combo.activated(2);
  EXPECT_EQ(People->FieldByName("CITY")->GetAsString(), "Denver");
  EXPECT_EQ(changes, 1);
  People->Post();

  TKRVDBCheckBox box("Big");
  box.Bind(&Source, "AMOUNT", "-1", "0");
  EXPECT_FALSE(box.isChecked());  // NULL shows cleared
  box.click();
  EXPECT_EQ(People->FieldByName("AMOUNT")->GetAsFloat(), -1);
  People->Post();
  People->Next();
  EXPECT_FALSE(box.isChecked());
  People->Prior();
  EXPECT_TRUE(box.isChecked());
}

// Moving through records whose values repeat, are empty, or lie outside a
// drop-down's items: each control shows the record it is on, whatever it
// showed before (a control skips showing a value it already shows).
TEST(ControlsShowTest, EachMoveShowsTheNewRecordWhateverWasShownBefore) {
  auto people = MakePeople({{1, "Ann", "Boston"}, {2, "Ann", ""}, {3, "", ""}, {4, "", "Reno"},
                            {5, "Bob", "Reno"}, {6, "Bob", "Boston"}, {7, "", "Boston"}});
  TKRVDataSource source;
  source.SetDataSet(people.get());
  TKRVDBEdit edit;
  edit.Bind(&source, "NAME");
  TKRVDBEdit masked;
  masked.setInputMask(">AAAAAA;_");
  masked.Bind(&source, "NAME");
  TKRVDBComboBox typed(nullptr, false);  // a value outside the items shows as typed
  typed.addItems({"Austin", "Boston"});
  typed.Bind(&source, "CITY");
  TKRVDBComboBox listOnly;  // a value outside the items shows as none
  listOnly.addItems({"Austin", "Boston"});
  listOnly.Bind(&source, "CITY");
  const auto check = [&] {
    const QString name = QString::fromStdString(people->FieldByName("NAME")->GetAsString());
    const QString city = QString::fromStdString(people->FieldByName("CITY")->GetAsString());
    const int id = CurrentId(*people);
    EXPECT_EQ(edit.text(), name) << id;
    EXPECT_EQ(masked.FieldText(), name.toUpper()) << id;
    EXPECT_EQ(typed.currentText(), city) << id;
    EXPECT_EQ(listOnly.currentText(), city == "Reno" ? QString() : city) << id;
    EXPECT_EQ(listOnly.currentIndex(), city == "Boston" ? 1 : -1) << id;
  };
  for (people->First(); !people->Eof(); people->Next()) check();
  for (people->Last(); !people->Bof(); people->Prior()) check();
  people->Close();
  people->Open();
  check();

  // A value the items did not hold shows once they do, and its stored
  // code picks the item that stores it.
  people->Locate("ID", Int(4), 0);
  ASSERT_EQ(listOnly.currentIndex(), -1);
  listOnly.addItem("Reno, NV");
  listOnly.setItemData(2, "Reno");
  people->Refresh();
  EXPECT_EQ(listOnly.currentIndex(), 2);
  EXPECT_EQ(listOnly.FieldText(), "Reno");
  // What the user typed into a box showing a value its mask cannot hold
  // goes when the edit is cancelled.
  TKRVDBEdit digits;
  digits.setInputMask("99999;_");
  digits.Bind(&source, "NAME");
  const QString shown = digits.text();
  digits.setFocus();
  QTest::keyClicks(&digits, "12");
  ASSERT_EQ(people->State(), TKRVDataSetState::dsEdit);
  people->Cancel();
  EXPECT_EQ(digits.text(), shown);
}

TEST_F(ControlsTest, AnEditTheDatasetRefusesIsReportedAndPutBack) {
  std::string reported;
  KRVDBControlErrorHandler() = [&](const std::string& message) { reported = message; };
  TKRVDBEdit edit;
  edit.Bind(&Source, "NAME");
  People->EditFailures = 1;
  QTest::keyClicks(&edit, "x");
  EXPECT_NE(reported.find("Record is locked"), std::string::npos);
  EXPECT_EQ(People->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(edit.text(), "Ann");
  KRVDBControlErrorHandler() = nullptr;
}

TEST_F(ControlsTest, WithoutAnOpenDatasetTheControlsAreEmptyAndDisabled) {
  TKRVDBEdit edit;
  TKRVDBText text;
  edit.Bind(&Source, "NAME");
  text.Bind(&Source, "NAME");
  EXPECT_EQ(text.text(), "Ann");
  People->Close();
  EXPECT_FALSE(edit.isEnabled());
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_TRUE(text.text().isEmpty());
}

}  // namespace
