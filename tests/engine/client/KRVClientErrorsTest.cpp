/*
 * Checks the error texts a user reads from two sources: the engine's result codes, turned into
 * exceptions by CheckEngineResult, and the client message table, whose rows KRVRaise fills with
 * arguments. Both are driven by tables of code, input and literal expected message, so a changed
 * wording, blank or argument order fails here. A last test walks the message table itself and
 * checks the order of its codes.
 */
#include <gtest/gtest.h>

#include <set>

#include "KRVTestUtil.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVClientMessages.h"
#include "engine/client/KRVDatabase.h"

namespace {

struct EngineErrorCase {
  int32_t code;
  // Shows up in the message for -8 alone; the rows for -13 and -14 pass "ignored" to prove that it
  // is dropped there.
  const char* text;  // the raiser's text
  const char* message;
};

// Every result code once, written out as the user reads it.
const EngineErrorCase kEngineErrors[] = {
    {-1, "", "Korvanta Engine Error # -1 Error adding record"},
    {-2, "", "Korvanta Engine Error # -2 Error updating record"},
    {-3, "", "Korvanta Engine Error # -3 Error deleting record"},
    {-4, "", "Korvanta Engine Error # -4 Error updating record - record was modified by other process"},
    {-5, "", "Korvanta Engine Error # -5 Error deleting record - record was modified by other process"},
    {-6, "", "Korvanta Engine Error # -6 Error updating record - record was deleted by other process"},
    {-7, "", "Korvanta Engine Error # -7 Error deleting record - record was deleted by other process"},
    {-8, "Key violation - Native error: 10117", "Korvanta Engine Error # -8 Key violation - Native error: 10117"},
    {-9, "", "Korvanta Engine Error # -9 Cannot update record in temporary mode"},
    {-10, "", "Korvanta Engine Error # -10 Cannot delete record in temporary mode"},
    {-11, "", "Korvanta Engine Error # -11 Cannot cancel operation in temporary mode"},
    {-12, "", "Korvanta Engine Error # -12 Record is locked"},
    {-13, "ignored", "Korvanta Engine Error # -13 Table is locked"},
    // Codes without a text end in the blank after the code.
    {-14, "ignored", "Korvanta Engine Error # -14 "},
    {7, "", "Korvanta Engine Error # 7 "},
    {-8, "", "Korvanta Engine Error # -8 "},
};

TEST(EKRVEngineError, EveryResultCodeWithItsText) {
  for (const EngineErrorCase& c : kEngineErrors) {
    try {
      CheckEngineResult(c.code, c.text);
      // Reached when the call returns normally; the failure is recorded and the loop goes on to
      // the next code.
      ADD_FAILURE() << "no error for " << c.code;
    } catch (const EDatabaseError& e) {  // the dataset error family
      const auto* engineError = dynamic_cast<const EKRVEngineError*>(&e);
      // Ends the whole test on a null pointer, since the checks below dereference it.
      ASSERT_NE(engineError, nullptr) << c.code;
      EXPECT_EQ(engineError->ErrorCode(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      // Ties ErrorText to what(): for -14 the text must be empty, leaving "Korvanta Engine Error #
      // -14 " with its final blank.
      EXPECT_EQ("Korvanta Engine Error # " + std::to_string(c.code) + " " + engineError->ErrorText(), c.message);
    }
  }
}

TEST(EKRVEngineError, ResultZeroRaisesNothing) {
  EXPECT_NO_THROW(CheckEngineResult(0, "anything"));
  // Zero yields an empty text even though the raiser passed one.
  EXPECT_EQ(KRVEngineErrorText(0, "anything"), "");
}

// The coded errors of the session list and the database component, each
// once, as the user reads them.
TEST(KRVMessageTable, SessionAndDatabaseCodesWithTheirTexts) {
  const struct {
    int32_t code;
    // Deferred in a callable so that the throw happens inside RaisedCode, which returns the code
    // and fills in the message.
    std::function<void()> raise;
    const char* message;
  } cases[] = {
      {20002, [] { KRVRaise(gClientMessages, 20002, {"Claims"}); },
       "Invalid session name 'Claims' - Native error: 20002"},
      {20007, [] { KRVRaise(gClientMessages, 20007, {}); }, "Database Engine is not initialized - Native error: 20007"},
      {20199, [] { KRVRaise(gClientMessages, 20199, {"CLAIMS", "Disk full"}); },
       "Problem occured while copying table 'CLAIMS': 'Disk full' - Native error: 20199"},
      {20238, [] { KRVRaise(gClientMessages, 20238, {kKRVSupportAddress}); },
       "Cannot convert database to the new format. Please contact support@korvanta.example with this issue - "
       "Native error: 20238"},
      {20303, [] { KRVRaise(gClientMessages, 20303, {}); },
       "There is not enough free space on drive to perform required operation with the database file. - Native "
       "error: 20303"},
      {30449, [] { KRVRaise(gClientMessages, 30449, {"No room"}); },
       "Create database error: 'No room' - Native error: 30449"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode(c.raise, &message), c.code);
    EXPECT_EQ(message, c.message);
  }
}

TEST(KRVMessageTable, ClientCodesAreUniqueAndInOrder) {
  std::set<int32_t> seen;
  // Starting from 0 also requires the first code to be positive.
  int32_t last = 0;
  for (const TKRVMessage& row : gClientMessages.Rows()) {
    // A repeated code fails here as well as in the order check, which tells a duplicate from a
    // mere misplacement.
    EXPECT_TRUE(seen.insert(row.Code).second) << row.Code;
    EXPECT_GT(row.Code, last) << row.Code;
    // Moves on even after a failure, so each row is compared with its direct predecessor: 5, 9, 7,
    // 8 would report just the 7.
    last = row.Code;
  }
}

}  // namespace
