/*
 * Exercises the dataset engine through the in-memory TMemDataSet: states, events, navigation,
 * editing, error handling, bookmarks, filters, searches, calculated fields, BLOBs and the binding
 * of fields to definitions. Many tests start from the five people of MakePeople, act through the
 * public calls and read the outcome back with CurrentId and AllIds; AllIds walks to the end, so a
 * test that needs a position afterwards must move there again. Navigation is checked against a
 * plain list, and the two static switches by running the same work with each setting and comparing
 * the results. The switches are shared by all datasets, so a test that changes one limits the
 * change to a scope or puts the old value back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "KRVDataSetFixture.h"
#include "KRVTestUtil.h"
#include "platform/dataset/KRVDataSource.h"

namespace krvtest {
namespace {

using S = TKRVDataSetState;

// A link that asks for a window of `count` records.
class TWindowLink : public TKRVDataLink {
 public:
  // The size is asked for before the link is attached, so the dataset has it as soon as the link
  // joins; the navigation test asserts BufferCount() right after SetDataSource.
  explicit TWindowLink(int count) { SetBufferCount(count); }
};

// ---------------------------------------------------------------- states

TEST(KRVDataSet, StateMachineFollowsOpenEditInsertPostCancelClose) {
  // Empty and still closed, so that the listener below is in place before the first Open and that
  // change is recorded too.
  auto ds = MakePeople({}, false);
  std::vector<S> seen;
  TKRVDataSource src;
  // Records the state reached, not the one left. The source is declared after the dataset and the
  // list, so it is destroyed before both.
  src.OnStateChange = [&](TKRVDataSource& s) { seen.push_back(s.State()); };
  // Attaching to a closed dataset adds nothing to the list: the first state expected below is the
  // one Open brings.
  src.SetDataSet(ds.get());

  EXPECT_EQ(ds->State(), S::dsInactive);
  EXPECT_THROW(ds->Next(), EDatabaseError);
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  // With no records both ends hold at once, so a loop on Eof does not start.
  EXPECT_TRUE(ds->Eof() && ds->Bof());
  ds->Edit();  // an empty dataset edits by inserting
  EXPECT_EQ(ds->State(), S::dsInsert);
  ds->FieldByName("ID")->SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(ds->State(), S::dsBrowse);
  ds->Edit();
  EXPECT_EQ(ds->State(), S::dsEdit);
  ds->Cancel();
  ds->Insert();
  ds->Cancel();
  // One record was posted; the cancelled edit and the cancelled insert leave the count as it was.
  EXPECT_EQ(ds->RecordCount(), 1);
  ds->Edit();
  ds->Close();  // closing drops the pending edit
  EXPECT_EQ(ds->State(), S::dsInactive);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 1);

  // Open gives dsBrowse; Edit on the empty dataset and Post give dsInsert, dsBrowse; each of the
  // two cancelled changes gives its own state and dsBrowse. Close during an edit goes from dsEdit
  // straight to dsInactive with no dsBrowse between, and the second Open adds the last entry.
  std::vector<S> expected = {S::dsBrowse, S::dsInsert, S::dsBrowse, S::dsEdit, S::dsBrowse, S::dsInsert,
                             S::dsBrowse, S::dsEdit,   S::dsInactive, S::dsBrowse};
  EXPECT_EQ(seen, expected);
}

// Each operation is refused with the exact text, which starts with the name MakePeople gave the
// dataset. An operation that returns normally reaches ADD_FAILURE.
TEST(KRVDataSet, StateErrorsNameTheDataset) {
  auto ds = MakePeople();
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  };
  // The lambdas copy this plain pointer; the dataset stays owned by ds, which outlives the table
  // of cases.
  TMemDataSet* d = ds.get();
  const Case cases[] = {
      {"value in browse", [d] { d->FieldByName("NAME")->SetAsString("x"); }, "People: Dataset not in edit or insert mode"},
      {"post in browse", [d] { d->Post(); }, "People: Dataset not in edit or insert mode"},
      {"unknown field", [d] { d->FieldByName("NOPE"); }, "People: Field 'NOPE' not found"},
      {"add field while open", [d] { d->AddField(KRVCreateField(ftInteger)); }, "People: Cannot perform this operation on an open dataset"},
  };
  for (const Case& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << " did not raise";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // Takes effect on a dataset that is already open, and a refused Edit or Append leaves it
  // browsing.
  ds->ReadOnly = true;
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->Append(), EDatabaseError);
  EXPECT_EQ(ds->State(), S::dsBrowse);
}

// All thirteen handlers write to one list, so the order between different kinds of event is
// checked as well as the order within each kind.
TEST(KRVDataSet, EventsFireInOrder) {
  auto ds = MakePeople();
  std::vector<std::string> log;
  // Builds a handler that keeps its own copy of the name pointer and a reference to log, so it
  // stays usable after this call returns.
  auto note = [&](const char* name) { return [&log, name](TKRVCustomDataSet&) { log.push_back(name); }; };
  ds->BeforeEdit = note("BeforeEdit");
  ds->AfterEdit = note("AfterEdit");
  ds->BeforePost = note("BeforePost");
  ds->AfterPost = note("AfterPost");
  ds->BeforeInsert = note("BeforeInsert");
  ds->OnNewRecord = note("OnNewRecord");
  ds->AfterInsert = note("AfterInsert");
  ds->BeforeCancel = note("BeforeCancel");
  ds->AfterCancel = note("AfterCancel");
  ds->BeforeDelete = note("BeforeDelete");
  ds->AfterDelete = note("AfterDelete");
  ds->BeforeScroll = note("BeforeScroll");
  ds->AfterScroll = note("AfterScroll");

  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Anna");
  // The name was changed, so the move stores it: BeforePost and AfterPost come ahead of
  // BeforeScroll.
  ds->Next();  // posts the edit first
  ds->Insert();
  ds->Cancel();
  ds->Delete();
  // The insert and its cancel fire no scroll events. The delete interleaves two pairs:
  // BeforeScroll comes between BeforeDelete and AfterDelete, and AfterScroll comes last.
  std::vector<std::string> expected = {"BeforeEdit",   "AfterEdit",   "BeforePost",  "AfterPost",
                                       "BeforeScroll", "AfterScroll", "BeforeInsert", "OnNewRecord",
                                       "AfterInsert",  "BeforeCancel", "AfterCancel", "BeforeDelete",
                                       "BeforeScroll", "AfterDelete", "AfterScroll"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 3, 4, 5}));
  // Read from the stored rows and not from the current record, which shows that the move really
  // wrote the edit.
  EXPECT_EQ(ds->StoredValue(0, "NAME"), Str("Anna"));
}

// ---------------------------------------------------------------- navigation

// Walks of every kind over windows of several sizes, checked against a plain
// list of the rows and a position in it.
TEST(KRVDataSet, NavigationMatchesAListModelForEveryWindowSize) {
  for (int window : {1, 2, 3, 7}) {
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= 12; ++i) rows.emplace_back(i, "n", "c");
    auto ds = MakePeople(rows);
    TKRVDataSource src;
    src.SetDataSet(ds.get());
    TWindowLink link(window);
    link.SetDataSource(&src);
    // The window checks below mean nothing unless the dataset took the link's size, so the test
    // stops here if it did not.
    ASSERT_EQ(ds->BufferCount(), window);

    std::vector<int> model;
    for (int i = 1; i <= 12; ++i) model.push_back(i);
    // Index in model of the record that should be current. Each case below changes it just as the
    // dataset call should change the current record.
    int pos = 0;
    // Seeded with the window size, so a failing step comes up again in the next run.
    std::mt19937 rng(window);
    for (int step = 0; step < 400; ++step) {
      int op = static_cast<int>(rng() % 8);
      int n = static_cast<int>(model.size());
      switch (op) {
        case 0: ds->First(); pos = 0; break;
        case 1: ds->Last(); pos = n - 1; break;
        case 2: case 3: {
          // From -4 to 4. MoveBy answers the signed distance really covered: at index 1 a move by
          // -4 is clamped to index 0 and answers -1.
          int d = static_cast<int>(rng() % 9) - 4;
          int target = std::clamp(pos + d, 0, n - 1);
          EXPECT_EQ(ds->MoveBy(d), target - pos);
          pos = target;
          break;
        }
        // The new record takes the place of the current one and becomes current, so pos stays.
        // These ids run from 100 to 499 and those of the appends from 500 to 899, so no two
        // records share one.
        case 4: {  // insert before the current record
          int id = 100 + step;
          ds->Insert();
          ds->FieldByName("ID")->SetAsInteger(id);
          ds->Post();
          model.insert(model.begin() + pos, id);
          break;
        }
        case 5:
          // Keeps at least three rows, so the list never empties and n - 1 stays a valid upper
          // bound for the clamp.
          if (n > 3) {
            ds->Delete();
            model.erase(model.begin() + pos);
            // The record after the deleted one moves into its place, so pos normally stays; when
            // the last one goes, the new last record becomes current.
            pos = std::min(pos, static_cast<int>(model.size()) - 1);
          }
          break;
        case 6: {
          int id = 500 + step;
          ds->AppendRecord({Int(id)});
          model.push_back(id);
          pos = static_cast<int>(model.size()) - 1;
          break;
        }
        // Rereads the rows but must keep the current record, hence no change to pos.
        case 7: ds->Refresh(); break;
      }
      // Stops at the first difference: later steps would start from different records and report
      // only the same fault again.
      ASSERT_EQ(CurrentId(*ds), model[static_cast<size_t>(pos)]) << "window " << window << " step " << step << " op " << op;
      // The window holds consecutive records around the active one.
      int active = ds->ActiveIndex();
      // Looks at each window row by making it active for a moment. With pos 5 and the active row
      // 2, window row 0 must hold list index 3. The saved index is put back each time, or the next
      // move would start from the wrong record.
      for (int i = 0; i < ds->WindowCount(); ++i) {
        int saved = ds->SetActiveIndex(i);
        int at = pos - active + i;
        ASSERT_TRUE(at >= 0 && at < static_cast<int>(model.size()));
        EXPECT_EQ(CurrentId(*ds), model[static_cast<size_t>(at)]) << "window row " << i << " step " << step;
        ds->SetActiveIndex(saved);
      }
      // The window is as full as the rows allow, at the ends too: seven wanted with only three
      // rows left gives three.
      EXPECT_EQ(ds->WindowCount(), std::min(window, static_cast<int>(model.size())));
    }
    EXPECT_EQ(AllIds(*ds), model);
  }
}

// Being on the last record is not in itself the end: the flags follow from how the dataset got
// there, by First, by Last or by a move that could not go further.
TEST(KRVDataSet, EofAndBofAreSetOnlyByRunningOffTheEnds) {
  auto ds = MakePeople();
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  ds->Next();
  EXPECT_FALSE(ds->Bof());
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(CurrentId(*ds), 5);
  // Nothing lies beyond record 5, so the move covers no distance and the same record stays
  // current.
  EXPECT_EQ(ds->MoveBy(1), 0);
  ds->Prior();
  EXPECT_FALSE(ds->Eof());
  // Prior went from record 5 to 4, so only three of the ten steps back are possible; falling short
  // is what sets Bof.
  EXPECT_EQ(ds->MoveBy(-10), -3);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(CurrentId(*ds), 1);
  EXPECT_EQ(ds->RecordCount(), 5);
  // Record numbers count from 1, so number 4 is the record with ID 4.
  ds->SetRecNo(4);
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_EQ(ds->RecNo(), 4);
}

// ---------------------------------------------------------------- the quiet forward step

// What a caller sees of a dataset after a move: its answer, the record and
// the flags.
std::string QuietStepSnapshot(TMemDataSet& ds, int answer) {
  std::string s = "answer " + std::to_string(answer) + " state " + std::to_string(static_cast<int>(ds.State())) +
                  " eof " + std::to_string(ds.Eof()) + " bof " + std::to_string(ds.Bof()) + " rows " +
                  std::to_string(ds.WindowCount()) + " active " + std::to_string(ds.ActiveIndex());
  // An empty dataset has no record to read. The name is included so that an edit lost or posted to
  // the wrong record shows up even when the ids agree.
  if (!ds.IsEmpty()) s += " id " + std::to_string(CurrentId(ds)) + " name " + ds.FieldByName("NAME")->GetAsString();
  return s;
}

// Two datasets over the same rows take the same random moves and changes,
// one with the quiet forward step and one without: every answer, record,
// Eof/Bof and the rows they hold stay the same, filtered or not, at the
// ends, after edits the move posts, and while controls are disabled.
TEST(KRVDataSet, QuietForwardStepMovesReadsAndFlagsAsTheFullStep) {
  // No rows, one and two keep the walk at the ends nearly all the time; thirty leave room for
  // moves in the middle.
  for (int rowCount : {0, 1, 2, 30}) {
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= rowCount; ++i) rows.emplace_back(i, "n", i % 2 ? "Austin" : "Boston");
    auto quiet = MakePeople(rows);
    auto full = MakePeople(rows);
    // Each dataset gets a bookmark of its own, since a bookmark is only ever handed back to the
    // dataset that gave it.
    TKRVBookmark quietMark, fullMark;
    std::mt19937 rng(static_cast<unsigned>(rowCount) + 3);
    for (int step = 0; step < 500; ++step) {
      // Both numbers are drawn once, outside apply, so that the two datasets get the same
      // operation with the same argument. Operations 13 to 15 fall to the default, which makes the
      // plain forward step the commonest one.
      const int op = static_cast<int>(rng() % 16);
      const int k = static_cast<int>(rng() % 40);
      auto apply = [&](TMemDataSet& ds, TKRVBookmark& mark) -> int {
        switch (op) {
          case 0: ds.First(); return 0;
          case 1: ds.Last(); return 0;
          // Gives -4 to 4; k = 17 leaves 8 after the division by 9 and moves four forward.
          case 2: return ds.MoveBy(k % 9 - 4);
          case 3: ds.Prior(); return 0;
          // k runs from 0 to 39, so with thirty starting rows some searches find a record and
          // others, such as the one for 0, do not.
          case 4: return ds.Locate("ID", Int(k), 0) ? 1 : 0;
          case 5:
            // A new bookmark is taken when there is none or its record can no longer be reached,
            // because GotoBookmark raises for one that is not valid. Otherwise an odd k jumps to
            // it.
            if (k % 2 == 0 || mark.empty() || !ds.BookmarkValid(mark)) mark = ds.GetBookmark();
            else ds.GotoBookmark(mark);
            return 0;
          case 6:  // filtered by an event, then by nothing
            // Each visit turns the filter the other way. While it is on, ids divisible by 3 are
            // hidden, so a step forward may have to skip rows.
            if (ds.Filtered()) {
              ds.SetFiltered(false);
            } else {
              ds.SetOnFilterRecord([](TKRVCustomDataSet& d, bool& accept) {
                accept = d.FieldByName("ID")->GetAsInteger() % 3 != 0;
              });
              ds.SetFiltered(true);
            }
            return 0;
          case 7:  // an edit the next move posts
            // Edit on an empty dataset would begin an insert, which the next case covers.
            if (ds.IsEmpty()) return 0;
            ds.Edit();
            ds.FieldByName("NAME")->SetAsString("e" + std::to_string(step));
            return ds.MoveBy(1);
          case 8:  // an insert the next move posts
            ds.Insert();
            // Inserted ids start at 1000 and appended ones at 2000; with 500 steps neither range
            // reaches the other or the starting rows.
            ds.FieldByName("ID")->SetAsInteger(1000 + step);
            ds.FieldByName("NAME")->SetAsString("i" + std::to_string(step));
            return ds.MoveBy(1);
          case 9:
            // Delete raises on an empty dataset, hence the check. Deleting on only a quarter of
            // the visits keeps the rows from running out.
            if (ds.WindowCount() > 0 && k % 4 == 0) ds.Delete();
            return 0;
          case 10: ds.AppendRecord({Int(2000 + step), Str("a")}); return 0;
          case 11: {  // moves while controls are disabled
            ds.DisableControls();
            // The two answers are added up, so a step that stops at the end shows in the sum: 1
            // instead of 2 when one record was left.
            const int moved = ds.MoveBy(1) + ds.MoveBy(1);
            ds.EnableControls();
            return moved;
          }
          case 12: ds.Refresh(); return 0;
          default: return ds.MoveBy(1);
        }
      };
      int quietAnswer = 0, fullAnswer = 0;
      {
        // The switch is static and would act on both datasets, so each call runs in a block of its
        // own with the setting it is to be tested under.
        TSetForScope<bool> on(TKRVCustomDataSet::QuietForwardStep, true);
        quietAnswer = apply(*quiet, quietMark);
      }
      {
        TSetForScope<bool> off(TKRVCustomDataSet::QuietForwardStep, false);
        fullAnswer = apply(*full, fullMark);
      }
      ASSERT_EQ(QuietStepSnapshot(*quiet, quietAnswer), QuietStepSnapshot(*full, fullAnswer))
          << rowCount << " rows, step " << step << " op " << op << " k " << k;
    }
    // With the filters off the last comparison also covers the rows they hid.
    quiet->SetFiltered(false);
    full->SetFiltered(false);
    EXPECT_EQ(AllIds(*quiet), AllIds(*full));
  }
}

// A link counting what it hears.
class TQuietStepLink : public TKRVDataLink {
 public:
  // A count of 3 stands for a grid; 1 asks for no more than the current record.
  explicit TQuietStepLink(int count) { SetBufferCount(count); }
  int Scrolls = 0, Changes = 0, Moved = 0;

 protected:
  // Counts the calls and adds up the distances, so five moves of one record can be told from one
  // move of five.
  void DataSetScrolled(int distance) override {
    ++Scrolls;
    Moved += distance;
  }
  void DataSetChanged() override { ++Changes; }
};

// Listeners come and go during a walk: a grid's link (a window of three
// records), BeforeScroll and AfterScroll each see every move made while
// they listen, the same with the quiet step on or off, and a link that
// joins while controls are disabled hears the moves it missed as one change.
TEST(KRVDataSet, ListenersSeeEveryMoveWhateverTheQuietStep) {
  // Index 0 is the run with the quiet step on, index 1 the one with it off; the two must be equal
  // at the end.
  std::vector<std::string> logs[2];
  for (bool quietStep : {true, false}) {
    TSetForScope<bool> setting(TKRVCustomDataSet::QuietForwardStep, quietStep);
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= 20; ++i) rows.emplace_back(i, "n", "c");
    auto ds = MakePeople(rows);
    std::vector<std::string>& log = logs[quietStep ? 0 : 1];
    auto note = [&](const std::string& what) { log.push_back(what + " at " + std::to_string(CurrentId(*ds))); };
    // Two moves that nobody hears, so that the handlers join in the middle of a walk and must
    // still hear the next one.
    ds->Next();
    ds->Next();
    int before = 0, after = 0;
    ds->BeforeScroll = [&](TKRVCustomDataSet&) { ++before; };
    ds->AfterScroll = [&](TKRVCustomDataSet&) { ++after; };
    ds->Next();
    ds->Next();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 2);
    ds->BeforeScroll = nullptr;
    ds->AfterScroll = nullptr;
    // With the handlers gone again the move goes from record 5 to 6 and the count stays at two.
    ds->Next();
    EXPECT_EQ(after, 2);
    note("handlers gone");

    TKRVDataSource source;
    TQuietStepLink grid(3);
    grid.SetDataSource(&source);
    source.SetDataSet(ds.get());
    ASSERT_EQ(ds->BufferCount(), 3);
    int dataChanges = 0;
    // Set after the dataset is attached, so that what the attaching itself reports is not counted
    // among the five moves.
    source.OnDataChange = [&](TKRVDataSource&, TKRVField*) { ++dataChanges; };
    for (int i = 0; i < 5; ++i) ds->Next();
    EXPECT_EQ(grid.Scrolls, 5);
    EXPECT_EQ(grid.Moved, 5);
    EXPECT_EQ(dataChanges, 5);
    EXPECT_EQ(ds->WindowCount(), 3);
    note("grid");
    source.SetDataSet(nullptr);
    // The window shrinks back once the link that asked for three records has let go.
    ASSERT_EQ(ds->BufferCount(), 1);
    ds->Next();
    EXPECT_EQ(grid.Scrolls, 5);
    note("grid gone");

    // Moves while controls are disabled, a link joining before they are
    // enabled again: one data-set change when they are.
    ds->DisableControls();
    // From record 12 to 14, before the late link exists; it cannot have heard these moves as
    // scrolls.
    ds->Next();
    ds->Next();
    TKRVDataSource late;
    TQuietStepLink lateLink(1);
    lateLink.SetDataSource(&late);
    late.SetDataSet(ds.get());
    // Joining may already have told the link of a change, so only what EnableControls adds is
    // measured.
    const int changesBefore = lateLink.Changes;
    ds->EnableControls();
    EXPECT_EQ(lateLink.Changes, changesBefore + 1);
    EXPECT_EQ(lateLink.Scrolls, 0);
    late.SetDataSet(nullptr);
    note("enabled");

    // A modified record is posted by the move, unmodified edits cancelled.
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Zed");
    ds->Next();
    EXPECT_EQ(ds->State(), S::dsBrowse);
    // Goes back to the record that was edited, to read what the move stored there.
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "Zed");
    note("posted");
    while (!ds->Eof()) ds->Next();
    note("end");
    EXPECT_EQ(ds->MoveBy(1), 0);
    EXPECT_TRUE(ds->Eof());
  }
  EXPECT_EQ(logs[0], logs[1]);
}

// ---------------------------------------------------------------- editing

TEST(KRVDataSet, InsertLandsBeforeTheActiveRecordAndAppendAtTheEnd) {
  auto ds = MakePeople();
  // ID 3 is current, so the new record lands between 2 and 3.
  ds->MoveBy(2);
  ds->InsertRecord({Int(10), Str("Ten")});
  EXPECT_EQ(CurrentId(*ds), 10);
  ds->AppendRecord({Int(11)});
  EXPECT_EQ(CurrentId(*ds), 11);
  // Whether Eof is already set after an append is left open; either way there is no record to move
  // on to.
  EXPECT_TRUE(ds->Eof() || ds->MoveBy(1) == 0);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 10, 3, 4, 5, 11}));
}

// The current record must come back after each kind of cancel: the old values after an edit, the
// old position after an insert or an append.
TEST(KRVDataSet, CancelRestoresTheRecordAndTheWindow) {
  auto ds = MakePeople();
  ds->MoveBy(3);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Zed");
  EXPECT_TRUE(ds->Modified());
  // While the edit is pending the field reads as Zed and still gives the value from before the
  // edit.
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue(), Str("Dee"));
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "Dee");
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(99);
  ds->Cancel();
  EXPECT_EQ(CurrentId(*ds), 4);
  ds->Append();
  ds->Cancel();
  EXPECT_EQ(CurrentId(*ds), 4);  // the record current before the append
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 3, 4, 5}));

  // An edit that changed nothing is cancelled, not posted, by browsing on.
  ds->First();
  ds->Edit();
  ds->Next();
  // MakePeople posted five rows. The changes above were cancelled, and leaving an untouched edit
  // adds no post.
  EXPECT_EQ(ds->PostCalls, 5);  // the five appends only
}

// With no record following, the one before becomes current; after the last record is gone a
// further delete is refused.
TEST(KRVDataSet, DeletingTheLastRecordsMovesBackAndEmpties) {
  auto ds = MakePeople({{1, "a", "x"}, {2, "b", "x"}});
  ds->Last();
  ds->Delete();
  EXPECT_EQ(CurrentId(*ds), 1);
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof());
  try {
    ds->Delete();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "People: Cannot perform this operation on an empty dataset");
  }
}

// A refused post or value must leave the insert open, so that the missing data can be filled in
// and the same record posted.
TEST(KRVDataSet, RequiredFieldsAndValidationStopThePost) {
  TMemDataSet ds({{"ID", ftInteger, 0, true}, {"AGE", ftSmallint}});
  ds.Open();
  ds.Append();
  try {
    ds.Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds.State(), S::dsInsert);
  // The pointer is used again after the post, where it reads the record just stored.
  TKRVField* age = ds.FieldByName("AGE");
  // While the handler runs the field already reads as the proposed value: it sees -1, although the
  // field is still null once the handler has refused it.
  age->OnValidate = [](TKRVField& f) {
    if (f.GetAsInteger() < 0) KRVDatabaseError("Age cannot be negative");
  };
  EXPECT_THROW(age->SetAsInteger(-1), EDatabaseError);
  EXPECT_TRUE(age->IsNull());  // a refused value is not written
  age->SetAsInteger(30);
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(age->GetAsInteger(), 30);
}

// ---------------------------------------------------------------- error loop

TEST(KRVDataSet, ErrorEventsRetryAbortOrFail) {
  struct Case {
    const char* step;
    TKRVDataAction answer;
  };
  // Each of the three operations meets each of the three answers. A new dataset is made for every
  // case, so counts and failures do not carry over.
  const Case cases[] = {{"edit", TKRVDataAction::daRetry}, {"edit", TKRVDataAction::daAbort}, {"edit", TKRVDataAction::daFail},
                        {"post", TKRVDataAction::daRetry}, {"post", TKRVDataAction::daAbort}, {"post", TKRVDataAction::daFail},
                        {"delete", TKRVDataAction::daRetry}, {"delete", TKRVDataAction::daAbort}, {"delete", TKRVDataAction::daFail}};
  for (const Case& c : cases) {
    std::string step = c.step;
    auto ds = MakePeople();
    int asked = 0;
    std::string message;
    // The action arrives as daFail, so a handler that leaves it alone lets the error through. The
    // default is checked on each call, retries included.
    TKRVCustomDataSet::TErrorEvent handler = [&](TKRVCustomDataSet&, const EDatabaseError& e, TKRVDataAction& action) {
      ++asked;
      message = e.what();
      EXPECT_EQ(action, TKRVDataAction::daFail);  // the default
      action = c.answer;
    };
    // The operation is only prepared here, so that the state before it can be noted first; calls
    // points to the counter that belongs to it.
    std::function<void()> op;
    int* calls;
    if (step == "edit") {
      ds->OnEditError = handler;
      // The next two attempts fail and the third succeeds, which is what the counts under daRetry
      // rest on.
      ds->EditFailures = 2;
      calls = &ds->EditCalls;
      op = [&] { ds->Edit(); };
    } else if (step == "post") {
      ds->OnPostError = handler;
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString("New");
      ds->PostFailures = 2;
      // The five rows of MakePeople were counted as posts already. The failures are set only now
      // as well, so that they meet the post under test.
      ds->PostCalls = 0;
      calls = &ds->PostCalls;
      op = [&] { ds->Post(); };
    } else {
      ds->OnDeleteError = handler;
      ds->DeleteFailures = 2;
      calls = &ds->DeleteCalls;
      op = [&] { ds->Delete(); };
    }
    S before = ds->State();
    std::string label = step + " " + std::to_string(static_cast<int>(c.answer));
    switch (c.answer) {
      case TKRVDataAction::daRetry:
        // Two failures ask twice and the third attempt goes through: asked is 2, the calls are 3.
        op();
        EXPECT_EQ(asked, 2) << label;
        EXPECT_EQ(*calls, 3) << label;
        break;
      case TKRVDataAction::daAbort:
        // Abort and fail both stop after one question and leave the state as it was, dsEdit in the
        // case of a post. They differ in the exception: EAbort here, the database error itself
        // under daFail.
        EXPECT_THROW(op(), EAbort) << label;
        EXPECT_EQ(asked, 1) << label;
        EXPECT_EQ(ds->State(), before) << label;
        break;
      case TKRVDataAction::daFail:
        EXPECT_THROW(op(), EDatabaseError) << label;
        EXPECT_EQ(asked, 1) << label;
        EXPECT_EQ(ds->State(), before) << label;
        break;
    }
    EXPECT_EQ(message, "People: Record is locked") << label;
  }
}

TEST(KRVDataSet, RetriedPostStoresTheEditOnce) {
  auto ds = MakePeople();
  ds->OnPostError = [](TKRVCustomDataSet&, const EDatabaseError&, TKRVDataAction& a) { a = TKRVDataAction::daRetry; };
  ds->Edit();
  ds->FieldByName("CITY")->SetAsString("Paris");
  // Three attempts fail and the fourth stores the row. The row count stays at five, so the repeats
  // have added nothing.
  ds->PostFailures = 3;
  ds->Post();
  EXPECT_EQ(ds->State(), S::dsBrowse);
  EXPECT_EQ(ds->StoredRowCount(), 5);
  EXPECT_EQ(ds->StoredValue(0, "CITY"), Str("Paris"));
  EXPECT_EQ(CurrentId(*ds), 1);
}

// ---------------------------------------------------------------- bookmarks

TEST(KRVDataSet, BookmarksSurviveInsertsAndDeletesOfOtherRecords) {
  auto ds = MakePeople();
  ds->MoveBy(2);
  // Cid's bookmark is taken at the third place. Later a record goes in ahead of him and bob goes
  // out, so it must follow the record and not a position.
  TKRVBookmark cid = ds->GetBookmark();
  ds->Last();
  TKRVBookmark eve = ds->GetBookmark();
  ds->First();
  ds->InsertRecord({Int(20)});
  ds->Next();
  ds->Next();
  // The rows are now 20, Ann, bob, Cid, Dee, Eve, and two steps from the inserted record lead to
  // bob.
  ds->Delete();  // bob
  ds->Last();
  ds->Prior();
  ds->Delete();  // Dee
  ds->GotoBookmark(cid);
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "Cid");
  // The sign follows the order of the records. An empty bookmark counts as after every real one,
  // and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks(cid, eve), -1);
  EXPECT_EQ(ds->CompareBookmarks(eve, cid), 1);
  EXPECT_EQ(ds->CompareBookmarks(cid, cid), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, cid), 1);
  EXPECT_EQ(ds->CompareBookmarks(cid, {}), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);

  ds->GotoBookmark(eve);
  ds->Delete();
  // The dataset is put on a known record first, so that the check after the refused jump shows it
  // did not move.
  ds->GotoBookmark(cid);
  EXPECT_FALSE(ds->BookmarkValid(eve));
  EXPECT_THROW(ds->GotoBookmark(eve), EDatabaseError);
  EXPECT_EQ(CurrentId(*ds), 3);  // a failed jump leaves the record
  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty());  // a new record has none yet
  ds->Cancel();
}

// ---------------------------------------------------------------- filters

TEST(KRVDataSet, FilterTextAndOnFilterRecord) {
  auto ds = MakePeople();
  ds->SetFilter("CITY = 'Boston'");
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 3, 4, 5}));  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 3}));
  EXPECT_EQ(ds->RecordCount(), 2);

  // The trailing star asks for names that begin with B. Only bob could match, and only once case
  // is ignored; with foNoPartialCompare the star is no longer a wildcard and nothing matches.
  ds->SetFilter("NAME = 'B*'");
  EXPECT_TRUE(AllIds(*ds).empty());  // case matters by default
  ds->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{2}));
  ds->SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_TRUE(AllIds(*ds).empty());

  // The text is cleared so that the handler alone decides which records are seen.
  ds->SetFilter("");
  int calls = 0;
  ds->SetOnFilterRecord([&](TKRVCustomDataSet& d, bool& accept) {
    ++calls;
    EXPECT_EQ(d.State(), S::dsFilter);
    accept = d.FieldByName("ID")->GetAsInteger() % 2 == 0;
  });
  EXPECT_GT(calls, 0);  // takes effect at once on a filtered dataset
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{2, 4}));

  // A handler that raises does not stop the scan; the record keeps the
  // answer the handler had given.
  ds->SetOnFilterRecord([](TKRVCustomDataSet& d, bool& accept) {
    // The answer is given before the exception: 3 was refused and stays out, 4 and 5 were accepted
    // and stay in although the handler raised for them too.
    int id = d.FieldByName("ID")->GetAsInteger();
    accept = id != 3;
    if (id >= 3) throw std::runtime_error("handler failed");
  });
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2, 4, 5}));

  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST(KRVDataSet, FilterTextWithoutAFilterLanguageIsRefused) {
  // The base itself knows no filter language.
  class TNoFilter : public TMemDataSet {
   public:
    using TMemDataSet::TMemDataSet;
    // Goes past the evaluation in TMemDataSet to the base method.
    bool FilterTextAccepts(TKRVRecordBuffer buffer) override { return TKRVCustomDataSet::FilterTextAccepts(buffer); }
  } ds({{"ID", ftInteger}});
  ds.Open();
  ds.AppendRecord({Int(1)});
  ds.SetFilter("ID = 1");
  // Setting the text alone raises nothing; it is refused when the filter is turned on and the text
  // has to be applied.
  EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
}

// Only records 2 and 5 are in Austin. The find calls move between these two, while Filtered stays
// off.
TEST(KRVDataSet, FindUsesTheFilterTextEvenWhenNotFiltered) {
  auto ds = MakePeople();
  ds->SetFilter("CITY = 'Austin'");
  int scrolls = 0;
  ds->AfterScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 5);  // the visible record stays
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(CurrentId(*ds), 5);
  // Four finds moved; the FindNext that found nothing fired no scroll event.
  EXPECT_EQ(scrolls, 4);
  ds->Next();  // browsing itself is not restricted
  EXPECT_TRUE(ds->Eof());
  ds->First();
  ds->Next();
  // If browsing kept to the filter text, First would land on 2 and Next on 5. Reaching 2 shows
  // that First went to record 1.
  EXPECT_EQ(CurrentId(*ds), 2);
}

// ---------------------------------------------------------------- locate and lookup

TEST(KRVDataSet, LocateWithCaseAndPartialOptions) {
  auto ds = MakePeople();
  struct Case {
    const char* fields;
    TKRVPlatformVariant keys;
    TKRVLocateOptions options;
    int found;  // 0 = not found
  };
  // The city and name case finds 5 although bob is the first record in Austin, so all keys must
  // match. A text key finds a number of the same value, and since no row was given an AMOUNT, a
  // null key finds the first record.
  const Case cases[] = {
      {"NAME", Str("Cid"), 0, 3},
      {"name", Str("cid"), 0, 0},
      {"NAME", Str("cid"), loCaseInsensitive, 3},
      {"NAME", Str("Ci"), 0, 0},
      {"NAME", Str("Ci"), loPartialKey, 3},
      {"NAME", Str("B"), loPartialKey, 0},
      {"NAME", Str("B"), loPartialKey | loCaseInsensitive, 2},
      {"CITY;NAME", Keys({Str("Austin"), Str("Eve")}), 0, 5},
      {"CITY;NAME", Keys({Str("Austin"), Str("Ann")}), 0, 0},
      {"ID", Int(4), 0, 4},
      {"ID", Str("4"), 0, 4},
      {"AMOUNT", TKRVPlatformVariant::Null(), 0, 1},
  };
  for (const Case& c : cases) {
    // Each search starts on record 5, so a match must be found ahead of the current record and a
    // failed search must leave 5 in place.
    ds->Last();
    int scrolls = 0;
    ds->AfterScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
    bool found = ds->Locate(c.fields, c.keys, c.options);
    // The handler refers to a counter that ends with this pass, and AllIds below would scroll as
    // well.
    ds->AfterScroll = nullptr;
    // For several keys the second one is shown, since it is what tells the two city and name cases
    // apart.
    std::string label = std::string(c.fields) + " " + KRVVarToStr(c.keys.IsArray() ? c.keys.Items()[1] : c.keys);
    EXPECT_EQ(found, c.found != 0) << label;
    EXPECT_EQ(scrolls, found ? 1 : 0) << label;
    EXPECT_EQ(CurrentId(*ds), found ? c.found : 5) << label;
    EXPECT_EQ(AllIds(*ds).size(), 5u);  // the window is whole again
  }
  // Two fields need an array of two keys; a single value is refused and not taken as the key of
  // the first field.
  EXPECT_THROW(ds->Locate("CITY;NAME", Str("Austin"), 0), EDatabaseError);
  EXPECT_THROW(ds->Locate("TOWN", Str("Austin"), 0), EDatabaseError);
}

// A lookup reads other records but fires neither scroll event and leaves the current record in
// place.
TEST(KRVDataSet, LookupAnswersValuesWithoutMoving) {
  auto ds = MakePeople();
  ds->MoveBy(1);
  int scrolls = 0;
  ds->BeforeScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
  ds->AfterScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
  EXPECT_EQ(ds->Lookup("ID", Int(4), "NAME"), Str("Dee"));
  // Several result fields come back as one array in the order they are named; a single field gives
  // a plain value, and no match gives null.
  EXPECT_EQ(ds->Lookup("ID", Int(4), "NAME;CITY"), Keys({Str("Dee"), Str("Denver")}));
  EXPECT_TRUE(ds->Lookup("ID", Int(42), "NAME").IsNull());
  EXPECT_EQ(ds->Lookup("name", Str("bob"), "ID"), Int(2));
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(CurrentId(*ds), 2);
  ds->Next();  // navigation picks up where the visible record was
  EXPECT_EQ(CurrentId(*ds), 3);
}

// ---------------------------------------------------------------- calculated fields

std::unique_ptr<TMemDataSet> MakeOrders(TKRVCustomDataSet* customers) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::TColumn>{
      {"ORDERNO", ftInteger}, {"CUSTID", ftInteger}, {"QTY", ftInteger}, {"PRICE", ftFloat}});
  // Once fields are added by hand the dataset makes none by itself, so each stored column that is
  // used needs a field here as well.
  for (const char* name : {"ORDERNO", "CUSTID", "QTY"}) {
    auto f = KRVCreateField(ftInteger);
    f->SetFieldName(name);
    ds->AddField(std::move(f));
  }
  auto price = KRVCreateField(ftFloat);
  price->SetFieldName("PRICE");
  ds->AddField(std::move(price));
  auto total = KRVCreateField(ftFloat);
  total->SetFieldName("TOTAL");
  // TOTAL and LABEL have no column behind them; their values come from OnCalcFields below.
  total->SetFieldKind(TKRVFieldKind::fkCalculated);
  ds->AddField(std::move(total));
  auto label = KRVCreateField(ftString, 30);
  label->SetFieldName("LABEL");
  label->SetFieldKind(TKRVFieldKind::fkCalculated);
  ds->AddField(std::move(label));
  auto customer = KRVCreateField(ftString, 20);
  customer->SetFieldName("CUSTOMER");
  customer->SetFieldKind(TKRVFieldKind::fkLookup);
  // CUSTOMER takes the row of customers whose ID equals this row's CUSTID and shows its NAME. The
  // dataset is passed as a plain pointer, so the caller keeps it alive while the orders are in
  // use.
  customer->LookupDataSet = customers;
  customer->LookupKeyFields = "ID";
  customer->LookupResultField = "NAME";
  customer->KeyFields = "CUSTID";
  ds->AddField(std::move(customer));
  ds->OnCalcFields = [](TKRVCustomDataSet& d) {
    EXPECT_EQ(d.State(), TKRVDataSetState::dsCalcFields);
    TKRVField* qty = d.FieldByName("QTY");
    // Without a quantity TOTAL is not set. Calculated fields can be written here without Edit,
    // because the dataset is in dsCalcFields while the handler runs.
    if (!qty->IsNull()) d.FieldByName("TOTAL")->SetAsFloat(qty->GetAsFloat() * d.FieldByName("PRICE")->GetAsFloat());
    d.FieldByName("LABEL")->SetAsString("#" + d.FieldByName("ORDERNO")->GetAsString());
  };
  return ds;
}

TEST(KRVDataSet, CalculatedAndLookupFieldsFollowTheRecord) {
  // Declared before the orders, so it outlives the dataset that looks names up in it.
  auto people = MakePeople();
  auto orders = MakeOrders(people.get());
  orders->Open();
  // The four values go to the stored fields in the order they were added. TOTAL becomes 2 * 2.5 =
  // 5, and customer 3 is Cid.
  orders->AppendRecord({Int(1), Int(3), Int(2), TKRVPlatformVariant::Float(varDouble, 2.5)});
  orders->AppendRecord({Int(2), Int(9), Int(4), TKRVPlatformVariant::Float(varDouble, 1.0)});
  orders->First();
  EXPECT_DOUBLE_EQ(orders->FieldByName("TOTAL")->GetAsFloat(), 5.0);
  EXPECT_EQ(orders->FieldByName("LABEL")->GetAsString(), "#1");
  EXPECT_EQ(orders->FieldByName("CUSTOMER")->GetAsString(), "Cid");
  orders->Next();
  EXPECT_TRUE(orders->FieldByName("CUSTOMER")->IsNull());  // no customer 9
  EXPECT_EQ(orders->FieldByName("LABEL")->GetAsString(), "#2");

  // Editing a data field recomputes at once; a calculated field is not a
  // change of the record.
  orders->Edit();
  orders->FieldByName("QTY")->SetAsInteger(10);
  // 10 * 1.0, seen before the post.
  EXPECT_DOUBLE_EQ(orders->FieldByName("TOTAL")->GetAsFloat(), 10.0);
  orders->FieldByName("CUSTID")->SetAsInteger(4);
  EXPECT_EQ(orders->FieldByName("CUSTOMER")->GetAsString(), "Dee");
  orders->Post();
  EXPECT_EQ(orders->FieldByName("CUSTOMER")->GetAsString(), "Dee");
  // A calculated field is searched like any other.
  EXPECT_TRUE(orders->Locate("LABEL", Str("#1"), 0));
  // Order 1 is current after the search, yet the lookup answers the total of order 2: calculated
  // values are worked out for the row searched, not copied from the visible one.
  EXPECT_EQ(orders->Lookup("ORDERNO", Int(2), "TOTAL"), TKRVPlatformVariant::Float(varDouble, 10.0));

  orders->AutoCalcFields = false;
  orders->Edit();
  orders->FieldByName("QTY")->SetAsInteger(1);
  // Still 2 * 2.5 from before the edit. The post makes it 1 * 2.5.
  EXPECT_DOUBLE_EQ(orders->FieldByName("TOTAL")->GetAsFloat(), 5.0);  // not yet
  orders->Post();
  EXPECT_DOUBLE_EQ(orders->FieldByName("TOTAL")->GetAsFloat(), 2.5);  // read again
}

// Opening checks fields added by hand and fails as a whole: a text field on an integer column
// leaves the dataset closed, and a lookup field without its dataset and keys is refused by name.
TEST(KRVDataSet, PersistentFieldsMustMatchTheDefinitions) {
  TMemDataSet ds({{"ID", ftInteger}});
  auto f = KRVCreateField(ftString, 10);
  f->SetFieldName("ID");
  ds.AddField(std::move(f));
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  TMemDataSet ds2({{"ID", ftInteger}});
  auto lookup = KRVCreateField(ftString, 10);
  lookup->SetFieldName("L");
  lookup->SetFieldKind(TKRVFieldKind::fkLookup);
  ds2.AddField(std::move(lookup));
  try {
    ds2.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Lookup information for field 'L' is incomplete");
  }
}

// ---------------------------------------------------------------- BLOBs

TEST(KRVDataSet, BlobFieldsGoThroughTheStream) {
  TMemDataSet ds({{"ID", ftInteger}, {"NOTE", ftMemo}, {"WNOTE", ftWideMemo}, {"PIC", ftBlob}});
  ds.Open();
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  // Longer than 65535, so a length kept in 16 bits would cut it short.
  std::string longText(70000, 'x');
  ds.FieldByName("NOTE")->SetAsString(longText);
  ds.FieldByName("WNOTE")->SetAsWideString(u"\u00e9t\u00e9");
  // Holds a zero and a 255, so bytes handled as zero-ended text would not come back whole.
  ds.FieldByName("PIC")->SetAsBytes({0, 1, 2, 255});
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  // Closing and opening again makes the values come from the store and not from what the record
  // just posted still held.
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.FieldByName("NOTE")->GetAsString(), longText);
  EXPECT_EQ(ds.FieldByName("WNOTE")->GetValue(), TKRVPlatformVariant::WideText(u"\u00e9t\u00e9"));
  EXPECT_EQ(ds.FieldByName("PIC")->GetValue(), TKRVPlatformVariant::ByteArray({0, 1, 2, 255}));
  ds.Edit();
  ds.FieldByName("NOTE")->Clear();
  ds.Post();
  // Clear leaves a null in the field, and the null survives the post.
  EXPECT_TRUE(ds.FieldByName("NOTE")->IsNull());
  EXPECT_THROW(ds.FieldByName("PIC")->SetAsBytes({1}), EDatabaseError);  // browse state
}

// Default fields bound by position bind every field to the definition the
// look-up by name gives, on a few columns and on enough for the name index,
// names in any case; persistent fields in another order and case still go by
// name; each shown by the field numbers and the values read.
TEST(KRVDataSet, FieldsBindToTheDefinitionsTheirNamesFind) {
  const std::vector<TMemDataSet::TColumn> few = {{"ID", ftInteger}, {"Name", ftString, 20}, {"city", ftString, 20}};
  std::vector<TMemDataSet::TColumn> many = few;
  static const char* const kMore[] = {"C4", "c5", "C6", "c7", "C8", "c9", "C10", "c11", "C12"};
  // Twelve columns in all. The number in each of these names is the column's place counted from 1,
  // so a field bound to the wrong column is easy to see.
  for (const char* name : kMore) many.push_back({name, ftInteger});
  // Makes a new dataset on each call, so that its fields are bound under the switch as it stands
  // then. Each field comes back as name=definition number:value.
  const auto bound = [](const std::vector<TMemDataSet::TColumn>& columns, bool persistent) {
    TMemDataSet ds(columns);
    if (persistent)
      for (const char* name : {"CITY", "id", "c11"}) {
        // The type has to fit the column of that name, or Open would refuse the field.
        std::unique_ptr<TKRVField> f = KRVCreateField(std::string(name) == "CITY" ? ftString : ftInteger,
                                                      std::string(name) == "CITY" ? 20 : 0);
        f->SetFieldName(name);
        ds.AddField(std::move(f));
      }
    // The few columns have no C11 for a persistent field to name.
    if (persistent && columns.size() < 11) return std::vector<std::string>{};
    ds.Open();
    // The values follow the order of the fields, not of the columns: text fields get v and their
    // index, the others 10 plus the index.
    std::vector<TKRVPlatformVariant> row;
    for (int i = 0; i < ds.FieldCount(); ++i)
      row.push_back(ds.Field(i)->DataType() == ftString ? Str("v" + std::to_string(i)) : Int(10 + i));
    ds.AppendRecord(row);
    ds.First();
    std::vector<std::string> seen;
    for (int i = 0; i < ds.FieldCount(); ++i)
      seen.push_back(ds.Field(i)->FieldName() + "=" + std::to_string(ds.Field(i)->FieldNo()) + ":" +
                     ds.Field(i)->GetAsString());
    return seen;
  };
  // The switch is static and would stay changed for later tests, so its value is kept and put back
  // at the end.
  const bool was = TKRVCustomDataSet::BindDefaultFieldsByPosition;
  for (const std::vector<TMemDataSet::TColumn>* columns : {&few, static_cast<const decltype(few)*>(&many)})
    for (bool persistent : {false, true}) {
      TKRVCustomDataSet::BindDefaultFieldsByPosition = true;
      const std::vector<std::string> byPosition = bound(*columns, persistent);
      TKRVCustomDataSet::BindDefaultFieldsByPosition = false;
      const std::vector<std::string> byName = bound(*columns, persistent);
      EXPECT_EQ(byPosition, byName) << columns->size() << " " << persistent;
    }
  TKRVCustomDataSet::BindDefaultFieldsByPosition = true;
  // Comparing the two ways shows only that they agree; the next two lines also fix the result.
  // Definition numbers count from 1, field indexes from 0, so the first field reads ID=1:10.
  EXPECT_EQ(bound(few, false), (std::vector<std::string>{"ID=1:10", "Name=2:v1", "city=3:v2"}));
  // CITY is the first field but the third column, giving 3 and v0; id is the second field on
  // column 1 with 10 + 1; c11 is the third on column 11 with 10 + 2.
  EXPECT_EQ(bound(many, true), (std::vector<std::string>{"CITY=3:v0", "id=1:11", "c11=11:12"}));
  TKRVCustomDataSet::BindDefaultFieldsByPosition = was;
}

}  // namespace
}  // namespace krvtest

namespace krvtest {
namespace {

// A wide dataset's fields and definitions are found by name in any case,
// open after open (the lists are made with room for all their names); a
// name given twice is refused; a name the list lacks is not found.
TEST(KRVDataSet, WideListsFindEveryNameOpenAfterOpen) {
  for (int width : {3, 8, 9, 40, 200}) {
    SCOPED_TRACE(width);
    std::vector<std::string> names;
    for (int i = 0; i < width; ++i) names.push_back("COL_" + std::to_string(i));
    std::vector<TMemDataSet::TColumn> columns;
    // The columns are given pointers into names, which is declared before them and not changed
    // afterwards.
    for (const std::string& name : names) columns.push_back({name.c_str(), ftInteger});
    TMemDataSet ds(columns);
    // The second round shows that closing and reopening neither doubles the fields nor loses a
    // name.
    for (int round = 0; round < 2; ++round) {
      ds.Open();
      ASSERT_EQ(ds.FieldCount(), width);
      for (int i = 0; i < width; ++i) {
        const std::string name = "col_" + std::to_string(i);
        ASSERT_NE(ds.FindField(name), nullptr) << name;
        EXPECT_EQ(ds.FindField(name)->FieldName(), "COL_" + std::to_string(i));
        // IndexOf counts from 0, unlike FieldNo, which counts from 1.
        EXPECT_EQ(ds.FieldDefs().IndexOf(name), i);
      }
      // The first name past the last column: FindField answers with a null pointer and IndexOf
      // with -1, and neither raises as FieldByName does.
      EXPECT_EQ(ds.FindField("COL_" + std::to_string(width)), nullptr);
      EXPECT_EQ(ds.FieldDefs().IndexOf("COL_" + std::to_string(width)), -1);
      ds.Close();
    }
    TKRVDataFieldDefs defs;
    defs.Reserve(width);
    for (int i = 0; i < width; ++i) defs.Add("F" + std::to_string(i), ftInteger);
    // The last name again in lower case: names that differ only in case count as the same. The
    // refused definition is not added, so the count below is still width.
    EXPECT_THROW(defs.Add("f" + std::to_string(width - 1), ftInteger), EDatabaseError);
    EXPECT_EQ(defs.IndexOf("f0"), 0);
    EXPECT_EQ(defs.Count(), width);
  }
}

}  // namespace
}  // namespace krvtest
