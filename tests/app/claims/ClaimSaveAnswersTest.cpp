// The claim screens' answers to engine errors on a claim's part-A row while
// another connection holds a lock on it or changes it: a lock is retried
// only when the user says Yes, another user's change or delete is told and
// the save goes on from a refreshed table, a failed post is asked about
// again; whatever the answer, the typed claim is kept, and a save that was
// stopped changes no table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <functional>

#include "AppTestEnvironment.h"
#include "ClaimTestDatabase.h"
#include "KRVShortLockWaits.h"
#include "ScriptedDialogs.h"
#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimScreenSteps.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimTab.h"
#include "app/claims/CodesLoad.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"

namespace {

// Scripted answers, with a step the test runs when a given question shows.
class TAnsweringDialogs : public TScriptedDialogs {
 public:
  std::function<void(const QString& text)> OnShow;
  TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& title, TMsgKind kind,
                        TMsgButtons buttons) override {
    if (OnShow) OnShow(text);
    return TScriptedDialogs::MessageBox(parent, text, title, kind, buttons);
  }
};

TClaimRecord MakeAnswersClaim() {
  TClaimRecord r;
  r.SetBox("edt_01A", "GENERAL HOSPITAL");
  r.SetBox("edt_08B", "DOE, JANE");
  r.SetCreationDate("010524");
  TClaimLine line;
  line.SetCell(lcFL42, "0450");
  line.SetCell(lcFL45, "010524");
  line.SetCell(lcFL47, "10.00");
  r.AppendLine(line);
  return r;
}

const char kRecordLocked[] = "The record you are trying to edit is locked. Do you want to try again?";
const char kTableLocked[] = "The table you are trying to edit is locked. Do you want to try again?";
// The edit answers of a record that does not come from the tables.
const char kModified[] =
    "The record you are trying to edit has been modified by another user. The table will now be refreshed";
const char kDeleted[] = "The record you are trying to edit has been deleted by another user The table will now be refreshed";
// The question about a claim changed or deleted since it was loaded.
const char kClaimChanged[] = "This claim was changed by another user after this screen showed it.";
const char kClaimDeleted[] = "This claim was deleted by another user after this screen showed it.";
const char kPostLocked[] = "The table is locked. Do you want to try to post this record again?";

class ClaimSaveAnswers : public ::testing::Test {
 protected:
  ClaimSaveAnswers() : Db(true) {}
  void SetUp() override {
    Stored = MakeAnswersClaim();
    ASSERT_TRUE(SaveClaimRecord(Db.Db, Stored).Ok());
    Typed = Stored;
    Typed.SetBox("edt_08B", "DOE, JOHN");
  }
  // A save with the answers the claim screens give (the tabbed editor's taken-key question when `ask`).
  TClaimSaveResult Save(TClaimRecord& r, TClaimSaveOptions options = {}, bool ask = false) {
    const TTakenKeyAnswer taken = ask ? TTakenKeyAnswer::Ask : TTakenKeyAnswer::Renumber;
    options.RenumberTakenKey = !ask;
    options.PartAEditError = [this](const EKRVEngineError& e) { return ClaimEditErrorAnswer(&Screen, e); };
    options.PartAPostError = [this, taken](const EKRVEngineError& e) { return ClaimPostErrorAnswer(&Screen, e, taken); };
    return SaveClaimRecord(Db.Db, r, options);
  }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& s : Dialogs.Shown) texts << s.text;
    return texts;
  }
  std::string StoredName(int32_t id) {
    const auto rows = Db.Rows("SELECT FL08_B FROM tbl_PARTA_Main WHERE IDPART_A = " + std::to_string(id));
    return rows.empty() ? "<none>" : rows[0].at("FL08_B");
  }
  // Another copy of the program writing part A in a transaction of its
  // own: the table stays locked until the transaction ends.
  void LockPartA(TOtherConnection& other) {
    other.Db().StartTransaction();
    RunOther("UPDATE tbl_PARTA_Main SET FL03_A = 'OTHER' WHERE IDPART_A = " + std::to_string(Stored.IDPART_A));
  }
  static void RunOther(const std::string& sql) {
    TKRVQuery q;
    q.SetSessionName("Other");
    q.SetDatabaseName("OTHER");
    q.SetSQL(sql);
    q.ExecSQL();
  }
  // Another copy of the program holding the claim's part-A row in edit.
  void HoldRecord(TKRVTable& t) {
    t.SetSessionName("Other");
    t.SetDatabaseName("OTHER");
    t.SetTableName("tbl_PARTA_Main");
    t.SetIndexFieldNames("IDPART_A");
    t.Open();
    ASSERT_TRUE(t.FindKey({TKRVPlatformVariant::Integer(varInteger, Stored.IDPART_A)}));
    t.Edit();
  }

  TClaimTestDatabase Db;
  krvtest::TShortLockWaits ShortWaits{50};
  TAnsweringDialogs Dialogs;
  QWidget Screen;
  TClaimRecord Stored, Typed;
};

TEST_F(ClaimSaveAnswers, ALockedRecordIsRetriedOnYesAndNoStopsTheSaveKeepingTheClaim) {
  TOtherConnection other(Db);
  TKRVTable held;
  HoldRecord(held);
  const auto before = Db.Snapshot();
  TClaimRecord r = Typed;
  // Yes while the lock stays asks again; No stops the save without a further message.
  Dialogs.Answers = {TMsgResult::Yes, TMsgResult::No};
  const TClaimSaveResult stopped = Save(r);
  EXPECT_EQ(stopped.Status, TClaimSaveResult::Failed);
  EXPECT_EQ(stopped.Message, "");
  EXPECT_EQ(Texts(), (QStringList{kRecordLocked, kRecordLocked}));
  EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNo);
  EXPECT_EQ(Dialogs.Shown[0].kind, TMsgKind::Warning);
  EXPECT_EQ(Db.Snapshot(), before);
  EXPECT_TRUE(r == Typed);

  // The other copy lets go while the question is open: Yes saves.
  Dialogs.Shown.clear();
  Dialogs.Answers = {TMsgResult::Yes};
  Dialogs.OnShow = [&](const QString&) { held.Cancel(); };
  const TClaimSaveResult saved = Save(r);
  EXPECT_TRUE(saved.Ok()) << saved.Message.toStdString();
  EXPECT_EQ(Texts(), QStringList{kRecordLocked});
  EXPECT_EQ(StoredName(Stored.IDPART_A), "DOE, JOHN");
}

TEST_F(ClaimSaveAnswers, ALockedTableIsAskedAboutAndNoKeepsEverything) {
  TOtherConnection other(Db);
  LockPartA(other);
  const auto before = Db.Snapshot();
  TClaimRecord r = Typed;
  Dialogs.Answers = {TMsgResult::No};
  const TClaimSaveResult stopped = Save(r);
  EXPECT_EQ(stopped.Status, TClaimSaveResult::Failed);
  EXPECT_EQ(stopped.Message, "");
  EXPECT_EQ(Texts(), QStringList{kTableLocked});
  EXPECT_TRUE(r == Typed);
  other.Db().Rollback();
  EXPECT_EQ(Db.Snapshot(), before);
  EXPECT_TRUE(Save(r).Ok());
  EXPECT_EQ(StoredName(Stored.IDPART_A), "DOE, JOHN");
}

// Another user changes or deletes the part-A row between the save's read
// and its edit. A record loaded from the tables (it has a stamp) is told
// once, with the choice to save over it; Yes writes what was typed. A
// record that does not come from the tables is told and saved as before.
TEST_F(ClaimSaveAnswers, AnotherUsersChangeOrDeleteAtTheEditIsToldOnce) {
  struct Case {
    const char* statement;  // what the other copy does between the save's read and its edit
    const char* message;
    bool stamped;           // the record comes from the tables
  };
  const Case cases[] = {
      {"UPDATE tbl_PARTA_Main SET FL03_A = 'OTHER' WHERE IDPART_A = ", kClaimChanged, true},
      {"DELETE FROM tbl_PARTA_Main WHERE IDPART_A = ", kClaimDeleted, true},
      {"UPDATE tbl_PARTA_Main SET FL03_A = 'OTHER' WHERE IDPART_A = ", kModified, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message << " stamped " << c.stamped);
    Dialogs.Shown.clear();
    Dialogs.Answers = {TMsgResult::Yes};
    TOtherConnection other(Db);
    TClaimRecord r = Typed;
    if (!c.stamped) r.StoredStamp.reset();
    bool done = false;
    TClaimSaveOptions options;
    options.BeforeEdit = [&] {
      if (done) return;
      done = true;
      RunOther(c.statement + std::to_string(Stored.IDPART_A));
    };
    options.ClaimChanged = [this](int32_t code) { return ClaimChangedAnswer(&Screen, code); };
    const TClaimSaveResult result = Save(r, options);
    ASSERT_TRUE(result.Ok()) << result.Message.toStdString();
    ASSERT_EQ(Texts().size(), 1);
    EXPECT_TRUE(Texts()[0].startsWith(c.message)) << Texts()[0].toStdString();
    EXPECT_EQ(Dialogs.Shown[0].buttons, c.stamped ? TMsgButtons::YesNoDefaultNo : TMsgButtons::Ok);
    // The claim keeps its id and holds what was typed.
    EXPECT_EQ(r.IDPART_A, Stored.IDPART_A);
    EXPECT_EQ(StoredName(Stored.IDPART_A), "DOE, JOHN");
    EXPECT_EQ(Db.Rows("SELECT * FROM UB04_Main").size(), 1u);
  }
}

// A claim another user changed in any of its rows since it was loaded is
// not written unasked: without an answer the save gives Changed, with the
// screens' answer No keeps every table as it was, Yes writes the claim over
// the change. The stamp a save leaves on the record is the one a fresh load
// reads, so a second save of the same record asks nothing.
TEST_F(ClaimSaveAnswers, AClaimChangedInAnyRowSinceItWasLoadedIsNotWrittenUnasked) {
  struct Case {
    const char* what;
    std::string statement;  // {A}, {B}, {D}, {E}: the claim's ids
    int32_t code;           // 0: nothing the load reads changed
  };
  const Case cases[] = {
      {"part A", "UPDATE tbl_PARTA_Main SET FL03_B = 'MRN-B' WHERE IDPART_A = {A}", kKRVResultUpdateModified},
      {"part B", "UPDATE tbl_PARTB_Main SET FL35_A = '11' WHERE IDPart_B = {B}", kKRVResultUpdateModified},
      {"part D", "UPDATE tbl_PARTD_Main SET FL50_A = 'OTHER' WHERE IDPart_D = {D}", kKRVResultUpdateModified},
      {"part E", "UPDATE tbl_PARTE_Main SET FL66 = '9' WHERE IDPart_E = {E}", kKRVResultUpdateModified},
      {"a line's charge", "UPDATE tbl_PARTC_Main SET FL47 = 99 WHERE Claim_ID = {A}", kKRVResultUpdateModified},
      {"a line added", "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL45) VALUES ({A}, 2, 1, '010524')",
       kKRVResultUpdateModified},
      {"the lines deleted", "DELETE FROM tbl_PARTC_Main WHERE Claim_ID = {A}", kKRVResultUpdateModified},
      {"the linking row", "UPDATE UB04_Main SET UB04FK_PARTD = 0 WHERE UB04FK_PARTA = {A}", kKRVResultUpdateModified},
      {"the claim deleted", "DELETE FROM tbl_PARTA_Main WHERE IDPART_A = {A}", kKRVResultUpdateDeleted},
      {"a value written again", "UPDATE tbl_PARTA_Main SET FL03_B = FL03_B WHERE IDPART_A = {A}", 0},
  };
  TOtherConnection other(Db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TClaimRecord loaded;
    {
      TClaimRecord stored = MakeAnswersClaim();
      ASSERT_TRUE(SaveClaimRecord(Db.Db, stored).Ok());
      ASSERT_TRUE(LoadClaimRecord(Db.Db, stored.IDPART_A, loaded));
      ASSERT_EQ(loaded.StoredStamp, stored.StoredStamp);  // a save's stamp is what a load reads
    }
    std::string sql = c.statement;
    const std::pair<const char*, int32_t> ids[] = {
        {"{A}", loaded.IDPART_A}, {"{B}", loaded.IDPart_B}, {"{D}", loaded.IDPart_D}, {"{E}", loaded.IDPart_E}};
    for (const auto& [mark, id] : ids)
      for (size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, 3, std::to_string(id));
    RunOther(sql);
    TClaimRecord typed = loaded;
    typed.SetBox("edt_03A", "PCN-A");
    const auto before = Db.Snapshot();

    TClaimRecord r = typed;
    const TClaimSaveResult unasked = SaveClaimRecord(Db.Db, r);
    if (c.code == 0) {
      EXPECT_TRUE(unasked.Ok()) << unasked.Message.toStdString();
      continue;
    }
    EXPECT_EQ(unasked.Status, TClaimSaveResult::Changed);
    EXPECT_EQ(unasked.ConflictCode, c.code);
    EXPECT_EQ(Db.Snapshot(), before);
    EXPECT_TRUE(r == typed);
    EXPECT_EQ(r.StoredStamp, typed.StoredStamp);

    TClaimSaveOptions options;
    options.ClaimChanged = [this](int32_t code) { return ClaimChangedAnswer(&Screen, code); };
    Dialogs.Shown.clear();
    Dialogs.Answers = {TMsgResult::No};
    const TClaimSaveResult kept = Save(r, options);
    EXPECT_EQ(kept.Status, TClaimSaveResult::Failed);
    EXPECT_EQ(kept.Message, "");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(Dialogs.Shown[0].text.startsWith(c.code == kKRVResultUpdateDeleted ? kClaimDeleted : kClaimChanged))
        << Dialogs.Shown[0].text.toStdString();
    EXPECT_EQ(Dialogs.Shown[0].kind, TMsgKind::Warning);
    EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
    EXPECT_EQ(Db.Snapshot(), before);
    EXPECT_TRUE(r == typed);

    Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(Save(r, options).Ok());
    EXPECT_EQ(Db.Rows("SELECT FL03_A FROM tbl_PARTA_Main WHERE IDPART_A = " + std::to_string(typed.IDPART_A))
                  .at(0)
                  .at("FL03_A"),
              "PCN-A");
    // Saved again in a row: nothing to ask.
    Dialogs.Shown.clear();
    r.SetBox("edt_03A", "PCN-A2");
    EXPECT_TRUE(Save(r, options).Ok());
    EXPECT_TRUE(Dialogs.Shown.empty());
  }
}

TEST_F(ClaimSaveAnswers, ALockedTableAtThePostOfANewClaimIsAskedAbout) {
  const TKRVSleepFunction previousSleep = KRVRegisterLocalCursorSleep([](int32_t) {});
  TOtherConnection other(Db);
  LockPartA(other);
  const auto before = Db.Snapshot();
  TClaimRecord r = MakeAnswersClaim();  // a new claim: appended, so only its post meets the lock
  const TClaimRecord typed = r;
  Dialogs.Answers = {TMsgResult::Yes, TMsgResult::No};
  const TClaimSaveResult stopped = Save(r);
  EXPECT_EQ(stopped.Status, TClaimSaveResult::Failed);
  EXPECT_EQ(stopped.Message, "");
  EXPECT_EQ(Texts(), (QStringList{kPostLocked, kPostLocked}));
  EXPECT_TRUE(r == typed);
  other.Db().Rollback();
  KRVRegisterLocalCursorSleep(previousSleep);
  EXPECT_EQ(Db.Snapshot(), before);
}

// A taken key at the post of a new claim's part A: the form-entry screen
// renumbers it silently; the tabbed editor asks with the engine's text and
// posts the same row again on Yes, and stops on No.
TEST_F(ClaimSaveAnswers, ATakenKeyIsRenumberedOrAskedAboutByScreen) {
  struct Case {
    bool ask;
    std::deque<TMsgResult> answers;
    bool saved;
    int questions;
  };
  const Case cases[] = {{false, {}, true, 0}, {true, {TMsgResult::Yes}, true, 1}, {true, {TMsgResult::No}, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ask " << c.ask << " answers " << c.answers.size());
    Dialogs.Shown.clear();
    Dialogs.Answers = c.answers;
    TClaimRecord r = MakeAnswersClaim();
    const TClaimRecord typed = r;
    const auto before = Db.Snapshot();
    int failures = 1;
    TClaimSaveOptions options;
    options.BeforePost = [&failures](TClaimSaveStep step) {
      if (step == TClaimSaveStep::PartA && failures-- > 0) RaiseEngineError(kKRVResultPostError, "Duplicate key found");
    };
    const TClaimSaveResult result = Save(r, options, c.ask);
    EXPECT_EQ(result.Ok(), c.saved) << result.Message.toStdString();
    ASSERT_EQ(static_cast<int>(Dialogs.Shown.size()), c.questions);
    if (c.questions > 0) {
      EXPECT_EQ(Dialogs.Shown[0].text, "Duplicate key found. Do you want to try to post this record again?");
      EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNo);
    }
    EXPECT_EQ(result.Renumbered, c.ask ? 0 : (c.saved ? 1 : 0));
    if (!c.saved) {
      EXPECT_EQ(result.Message, "");
      EXPECT_EQ(Db.Snapshot(), before);
      EXPECT_TRUE(r == typed);
    }
  }
}

// Through the tabbed editor: a locked record answered No keeps every typed
// box and the edited mark; nothing is written.
class ClaimSaveAnswersOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCodeLists();
    FBefore = SetClaimSession(&Session);
    TfrmClaimTab::DatabaseName = Db.Db.DatabaseName();
  }
  void TearDown() override {
    delete Screen;
    SetClaimSession(FBefore);
    TfrmClaimTab::DatabaseName = "UB04";
  }
  TClaimTestDatabase Db{true};
  krvtest::TShortLockWaits ShortWaits{50};
  TClaimSession Session;
  TAnsweringDialogs Dialogs;
  TfrmClaimTab* Screen = nullptr;
  TClaimSession* FBefore = nullptr;
};

TEST_F(ClaimSaveAnswersOnScreen, NoToALockedRecordKeepsTheTypedClaim) {
  TClaimRecord stored = MakeAnswersClaim();
  ASSERT_TRUE(SaveClaimRecord(Db.Db, stored).Ok());
  Session.EditClaim = true;
  Session.EditClaimID = stored.IDPART_A;
  Screen = TfrmBase::Create<TfrmClaimTab>();
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  Screen->Boxes().SetText("edt_80A", "TYPED REMARK");
  ASSERT_TRUE(Session.ClaimEdited);
  TOtherConnection other(Db);
  TKRVTable held;
  held.SetSessionName("Other");
  held.SetDatabaseName("OTHER");
  held.SetTableName("tbl_PARTA_Main");
  held.Open();
  held.First();
  held.Edit();
  const auto before = Db.Snapshot();
  Dialogs.Answers = {TMsgResult::No};
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, kRecordLocked);
  EXPECT_EQ(Db.Snapshot(), before);
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JOHN");
  EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "TYPED REMARK");
  EXPECT_TRUE(Session.ClaimEdited);
  held.Cancel();
}

}  // namespace
