/*
 * Checks how a dataset, a data source and its links pass events to one another, using small
 * in-memory tables. A link that logs its callbacks as short strings lets the tests compare the
 * exact order of notifications while records are scrolled, edited, posted and closed. Further
 * tests join two datasets through a source, so that the master's current key decides which detail
 * rows are visible, and check that loops are refused. The last one covers the record window, whose
 * size follows the links attached.
 */
#include <gtest/gtest.h>

#include "KRVDataSetFixture.h"
#include "platform/dataset/KRVDataSource.h"

namespace krvtest {
namespace {

using S = TKRVDataSetState;

// Records what a link is told.
class TLogLink : public TKRVDataLink {
 public:
  // Entries stand in the order of the callbacks. Tests clear the log between steps, so that each
  // comparison covers one step only.
  std::vector<std::string> Log;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "browsing"); }
  // A null field means that the record changed as a whole.
  void RecordChanged(TKRVField* f) override { Log.push_back(f ? "field " + f->FieldName() : "record"); }
  void DataSetChanged() override { Log.push_back("dataset"); }
  void DataSetScrolled(int distance) override { Log.push_back("scroll " + std::to_string(distance)); }
  void UpdateData() override { Log.push_back("update"); }
  void CheckBrowseMode() override { Log.push_back("check"); }
};

TEST(KRVDataSource, LinksHearWhatTheDatasetDoes) {
  auto ds = MakePeople({{1, "a", "x"}, {2, "b", "y"}}, false);
  TKRVDataSource src;
  src.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&src);
  ds->Open();
  ds->AppendRecord({Int(1)});
  ds->AppendRecord({Int(2)});
  ds->First();
  link.Log.clear();

  ds->Next();
  EXPECT_EQ(link.Log, (std::vector<std::string>{"check", "scroll 1"}));
  link.Log.clear();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("z");
  ds->Post();
  // "field NAME" marks the assignment; the entries before it belong to Edit and those after it to
  // Post. "update" comes before "browsing", so links are called while the dataset is still
  // editing.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"check", "editing", "record", "field NAME", "update", "check",
                                                "browsing", "dataset"}));
  link.Log.clear();
  ds->Close();
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive"}));

  // A disabled source shows an inactive dataset; a destroyed dataset leaves
  // the source empty and its links inactive.
  ds->Open();
  src.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  src.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  // The source and the link outlive the dataset here, so the dataset has to detach itself while it
  // is destroyed, or the source would keep a dangling pointer.
  ds.reset();
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(KRVDataSource, DisableControlsHoldsEventsUntilEnabled) {
  auto ds = MakePeople();
  TKRVDataSource src;
  src.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&src);
  link.Log.clear();
  ds->DisableControls();
  // The calls nest. After two disables the first enable still sends nothing, and only the second
  // releases a single "dataset" entry in place of one for each move.
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  while (!ds->Eof()) ds->Next();
  ds->EnableControls();
  EXPECT_TRUE(link.Log.empty());
  ds->EnableControls();
  EXPECT_EQ(link.Log, (std::vector<std::string>{"dataset"}));
  // Closing while disabled still reaches the links.
  link.Log.clear();
  ds->DisableControls();
  ds->Close();
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive"}));
  ds->EnableControls();
  // The dataset is closed by now, so enabling the controls has no held change to report and the
  // log keeps its one entry.
  EXPECT_EQ(link.Log.size(), 1u);
}

// ---------------------------------------------------------------- master-detail

struct TMasterDetail {
  // Members are destroyed in reverse order: the detail goes first, then the source it points to,
  // then the master. Keep this order when adding members.
  std::unique_ptr<TMemDataSet> Master = MakePeople();
  TKRVDataSource MasterSource;
  std::unique_ptr<TMemDataSet> Detail;

  TMasterDetail() {
    Detail = std::make_unique<TMemDataSet>(
        std::vector<TMemDataSet::TColumn>{{"ORDERNO", ftInteger}, {"CUSTID", ftInteger}});
    Detail->SetName("Orders");
    Detail->Open();
    // The rows go in before the link exists, so no master record restricts them. Customer 1 gets
    // orders 10 and 12, customer 2 gets 13, customer 3 gets 11, 14 and 15, and customers 4 and 5
    // get none.
    for (auto [no, cust] : std::vector<std::pair<int, int>>{{10, 1}, {11, 3}, {12, 1}, {13, 2}, {14, 3}, {15, 3}})
      Detail->AppendRecord({Int(no), Int(cust)});
    MasterSource.SetDataSet(Master.get());
    Detail->SetMasterSource(&MasterSource);
    Detail->SetMasterFields("ID", "CUSTID");
  }

  // Walks the detail with its own cursor, so it returns just the rows that the master's current
  // key admits, and leaves the detail at its end.
  std::vector<int> Orders() {
    std::vector<int> out;
    for (Detail->First(); !Detail->Eof(); Detail->Next()) out.push_back(Detail->FieldByName("ORDERNO")->GetAsInteger());
    return out;
  }
};

TEST(KRVDataSource, DetailFollowsTheMasterRecord) {
  TMasterDetail md;
  EXPECT_EQ(md.Orders(), (std::vector<int>{10, 12}));
  md.Master->Next();
  EXPECT_EQ(md.Orders(), (std::vector<int>{13}));
  EXPECT_TRUE(md.Master->Locate("ID", Int(3), 0));
  EXPECT_EQ(md.Orders(), (std::vector<int>{11, 14, 15}));
  md.Master->Last();
  EXPECT_TRUE(md.Orders().empty());
  EXPECT_TRUE(md.Detail->IsEmpty());

  // A change of the linked master field moves the detail; other fields do not.
  md.Master->First();
  int changes = 0;
  md.Detail->AfterScroll = [&](TKRVCustomDataSet&) { ++changes; };
  md.Master->Edit();
  md.Master->FieldByName("NAME")->SetAsString("Annie");
  EXPECT_EQ(changes, 0);
  // The detail moves as soon as the key is assigned, before any Post. Cancel then puts ID back to
  // 1, which brings orders 10 and 12 back.
  md.Master->FieldByName("ID")->SetAsInteger(2);
  EXPECT_EQ(changes, 1);
  md.Master->Cancel();
  // The handler refers to a local that is destroyed before md, so it must not stay installed.
  md.Detail->AfterScroll = nullptr;
  EXPECT_EQ(md.Orders(), (std::vector<int>{10, 12}));

  // A new detail record takes the master's key.
  md.Master->Locate("ID", Int(4), 0);
  md.Detail->Insert();
  EXPECT_EQ(md.Detail->FieldByName("CUSTID")->GetAsInteger(), 4);
  md.Detail->FieldByName("ORDERNO")->SetAsInteger(16);
  md.Detail->Post();
  EXPECT_EQ(md.Orders(), (std::vector<int>{16}));

  // Moving the master posts the detail's pending edit first.
  md.Detail->Edit();
  md.Detail->FieldByName("ORDERNO")->SetAsInteger(17);
  md.Master->Next();
  EXPECT_EQ(md.Detail->State(), S::dsBrowse);
  md.Master->Prior();
  EXPECT_EQ(md.Orders(), (std::vector<int>{17}));

  // Closing the master lifts the restriction.
  md.Master->Close();
  // Six rows from the set-up and the one added above, now numbered 17.
  EXPECT_EQ(md.Orders().size(), 7u);
}

TEST(KRVDataSource, CircularLinksAreRefused) {
  TMasterDetail md;
  TKRVDataSource detailSource;
  detailSource.SetDataSet(md.Detail.get());
  // Master following its own detail would close a loop.
  auto third = MakePeople();
  TKRVDataSource thirdSource;
  thirdSource.SetDataSet(third.get());
  md.Master->SetMasterSource(&thirdSource);  // fine: no loop
  try {
    // Detail follows Master and Master now follows third, so this link would close a loop of
    // three. The check has to walk the whole chain and not just the nearest master.
    third->SetMasterSource(&detailSource);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "People: Circular datalinks are not allowed");
  }
  EXPECT_THROW(md.Detail->SetMasterSource(&detailSource), EDatabaseError);
  // A refused link must leave the dataset without a source, not half connected.
  EXPECT_EQ(third->GetDataSource(), nullptr);
}

TEST(KRVDataSource, WindowGrowsToTheLargestLink) {
  auto ds = MakePeople();
  TKRVDataSource src;
  src.SetDataSet(ds.get());
  TLogLink small, large;
  small.SetDataSource(&src);
  // The count is set before the link is attached, so attaching is what widens the window from 1 to
  // 4. Detaching the link shrinks it again, and neither step may move the current record.
  large.SetBufferCount(4);
  large.SetDataSource(&src);
  EXPECT_EQ(ds->BufferCount(), 4);
  EXPECT_EQ(ds->WindowCount(), 4);
  EXPECT_EQ(CurrentId(*ds), 1);
  large.SetDataSource(nullptr);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(CurrentId(*ds), 1);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace krvtest
