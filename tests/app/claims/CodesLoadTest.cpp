// The UB-04 code lists built at start-up: their sizes, order and texts as
// the claim screens show them, and the item-text helpers the drop lists and
// the type-of-bill picker use.
#include "app/claims/CodesLoad.h"

#include <gtest/gtest.h>

#include <QSet>

#include <ostream>
#include <string>

#include "app/shell/AppText.h"

// Shows QString values in test failures.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

class CodeLists : public ::testing::Test {
 protected:
  void SetUp() override { LoadCodeLists(); }
  void TearDown() override { FreeCodeLists(); }
};

struct TListCase {
  const char* name;
  const QStringList* list;
  int count;
  int codeWidth;
  const char* first;
  const char* last;
};

const TListCase kListCases[] = {
    {"facility types", &gFacilityTypes, 7, 1, "1 - HOSPITAL", "8 - SPECIAL FACILITY OR ASC SURGERY"},
    {"bill classifications", &gBillClassifications, 8, 1, "1 - INPATIENT INCLUDINGPART A", "9 - OTHER"},
    {"bill frequencies", &gBillFrequencies, 27, 1, "0 - NON-PAYMENT/ZERO", "Z - NEW ABBREVIATED ENCOUNTER SUBMISSION"},
    {"hour codes", &gHourCodes, 24, 2, "00 - 12:00 - 12:59 Midnight", "23 - 11:00 - 11:59 PM"},
    {"admission types", &gAdmissionTypes, 6, 1, "1 - EMERGENCY", "9 - INFORMATION NOT AVAILABLE"},
    {"points of origin", &gPointsOfOrigin, 13, 1, "1 - NON-HEALTH CARE FACILITY POINT OF ORIGIN",
     "6 - NEWBORN - BORN OUTSIDE OF THIS HOSPITAL"},
    {"patient statuses", &gPatientStatuses, 40, 2, "01 - DISCHARGED TO HOME OR SELF CARE (ROUTINE DISCHARGE)",
     "95 - DISCHARGED/TRANSFERRED TO ANOTHER TYPE OF HEALTH CARE INSTITUTION NOT DEFINED ELSEWHERE IN THIS CODE "
     "LIST WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)"},
    {"condition codes", &gConditionCodes, 237, 2, "01 - MILITARY SERVICE RELATED", "ZZ - PAYER CODE"},
    {"occurrence codes", &gOccurrenceCodes, 93, 2, "01 - ACCIDENT/MEDICAL COVERAGE", "C3 - BENEFITS EXHAUSTED - PAYER C"},
    {"occurrence span codes", &gOccurrenceSpanCodes, 54, 2, "70 - QUALIFYING STAY DATES FOR SNF USE ONLY",
     "ZZ - PAYER CODE"},
    {"value codes", &gValueCodes, 200, 2, "01 - MOST COMMON SEMI-PRIVATE RATE", "ZZ - PAYER CODE"},
};

TEST_F(CodeLists, EachListHasItsEntriesFromFirstToLast) {
  for (const TListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.list->size(), c.count);
    EXPECT_EQ(c.list->first(), QString::fromUtf8(c.first));
    EXPECT_EQ(c.list->last(), QString::fromUtf8(c.last));
    for (const QString& item : *c.list) {
      EXPECT_EQ(CodeOfItem(item).size(), c.codeWidth) << item.toStdString();
      EXPECT_TRUE(item.startsWith(CodeOfItem(item) + QStringLiteral(" - "))) << item.toStdString();
    }
  }
}

// Sorted by code as text (digits before letters), and no code twice.
void ExpectAscendingCodes(const QStringList& list) {
  for (qsizetype i = 1; i < list.size(); ++i)
    EXPECT_LT(CodeOfItem(list[i - 1]), CodeOfItem(list[i])) << list[i].toStdString();
}

TEST_F(CodeLists, CodeListsRunInAscendingCodeOrder) {
  ExpectAscendingCodes(gConditionCodes);
  ExpectAscendingCodes(gOccurrenceCodes);
  ExpectAscendingCodes(gOccurrenceSpanCodes);
  ExpectAscendingCodes(gValueCodes);
  ExpectAscendingCodes(gHourCodes);
}

TEST_F(CodeLists, PointsOfOriginHoldFiveAndSixTwiceWithTheNewbornMeaningsLast) {
  QStringList codes;
  for (const QString& item : gPointsOfOrigin) codes.append(CodeOfItem(item));
  EXPECT_EQ(codes.join(QLatin1Char(',')), QStringLiteral("1,2,4,5,6,8,9,D,E,F,G,5,6"));
  EXPECT_EQ(FindCodeItem(gPointsOfOrigin, QStringLiteral("5")).left(26), QStringLiteral("5 - TRANSFER FROM A SKILLE"));
}

TEST_F(CodeLists, HourCodesFollowTheTwelveHourClock) {
  EXPECT_EQ(gHourCodes[1], QStringLiteral("01 - 01:00 - 01:59 AM"));
  EXPECT_EQ(gHourCodes[11], QStringLiteral("11 - 11:00 - 11:59 AM"));
  EXPECT_EQ(gHourCodes[12], QStringLiteral("12 - 12:00 - 12:59 Noon"));
  EXPECT_EQ(gHourCodes[13], QStringLiteral("13 - 01:00 - 01:59 PM"));
}

// Entries whose exact text matters: odd blanks, the two characters outside
// ASCII, descriptions given by rule.
const char* const kExactItems[] = {
    "3 - INTERIM  - CONTINUING CLAIM",
    "43 - CONTINUING CARE NOT PROVIDED WITHIN PRESCRIBED POST-DISCHARGE  WINDOW",
    "03 - ACCIDENT/ TORT LIABILITY",
    "33 - OFFSET TO THE PATIENT-PAYMENT AMOUNT - PODIATRIC SERVICES ",
    "AA - REGULATORY SURCHARGES, ASSESSMENTS,  ALLOWANCES OR HEALTH CARE RELATED TAXES PAYER A",
    "92 - DRUG/BIOLOGIC INVOICE COST (EFFECTIVE 1/1/2026)",
    "UU - PAYER CODE (EFFECTIVE 3/2/11)",
    "12 - PAYER CODE",
    "MI - PAYER CODE",
    "A7 - RESERVED FOR NATIONAL ASSIGNMENT",
    "AZ - PAYER CODE",
    "QO - PAYER CODE",
    "79 - PAYER CODE",
    "M4 - RESIDENTIAL LEVEL OF CARE",
};

TEST_F(CodeLists, ExactTextsOfTellingEntries) {
  QSet<QString> all;
  for (const TListCase& c : kListCases)
    for (const QString& item : *c.list) all.insert(item);
  for (const char* text : kExactItems) EXPECT_TRUE(all.contains(QString::fromUtf8(text))) << text;
}

TEST_F(CodeLists, TheTwoCharactersOutsideAsciiAreTheCodePagesQuoteAndDash) {
  const QString status = FindCodeItem(gPatientStatuses, QStringLiteral("05"));
  EXPECT_TRUE(status.contains(QStringLiteral("CHILDREN\u2019S HOSPITAL")));
  EXPECT_NE(QStringToAnsi(status).find("CHILDREN\x92S"), std::string::npos);
  const QString value = FindCodeItem(gValueCodes, QStringLiteral("89"));
  EXPECT_EQ(value, QStringLiteral("89 - ALLOGENEIC STEM CELL TRANSPLANT \u2013 TOTAL ALL-INCLUSIVE DONOR CHARGES "
                                  "(EFFECTIVE 7/1/20)"));
  EXPECT_NE(QStringToAnsi(value).find("TRANSPLANT \x96 TOTAL"), std::string::npos);
}

TEST_F(CodeLists, RevenueTableHoldsEveryCodeOnceInOrderWithinTheDescriptionWidth) {
  ASSERT_EQ(gRevenueCodeTable.size(), 541u);
  EXPECT_EQ(gRevenueCodeTable.front().VACODE, QStringLiteral("0001"));
  EXPECT_EQ(gRevenueCodeTable.front().VADESC, QStringLiteral("TOTAL CHARGE"));
  EXPECT_EQ(gRevenueCodeTable.back().VACODE, QStringLiteral("3109"));
  EXPECT_EQ(gRevenueCodeTable.back().VADESC, QStringLiteral("ADULT CARE - OTHER ADULT CARE"));
  qsizetype longest = 0;
  QString widest;
  for (size_t i = 0; i < gRevenueCodeTable.size(); ++i) {
    const TRevenueCode& row = gRevenueCodeTable[i];
    EXPECT_EQ(row.VACODE.size(), 4);
    if (i) {
      EXPECT_LT(gRevenueCodeTable[i - 1].VACODE, row.VACODE);
    }
    if (row.VADESC.size() > longest) longest = row.VADESC.size(), widest = row.VACODE;
  }
  EXPECT_EQ(longest, 150);
  EXPECT_EQ(widest, QStringLiteral("0525"));
  // A category, " - " and a subcategory, but for three rows.
  QStringList plain;
  for (const TRevenueCode& row : gRevenueCodeTable)
    if (!row.VADESC.isEmpty() && !row.VADESC.contains(QStringLiteral(" - "))) plain.append(row.VACODE);
  EXPECT_EQ(plain.join(QLatin1Char(' ')), QStringLiteral("0001 0697 0698"));
}

// Codes whose standard description is not known for certain keep an empty
// one; the counts show when a description is added or lost.
TEST_F(CodeLists, DescriptionsLeftEmpty) {
  const auto empties = [](const QStringList& list) {
    QStringList codes;
    for (const QString& item : list)
      if (DescriptionOfItem(item).isEmpty()) codes.append(CodeOfItem(item));
    return codes.join(QLatin1Char(' '));
  };
  for (const TListCase& c : kListCases) {
    if (c.list == &gConditionCodes || c.list == &gValueCodes) continue;
    EXPECT_EQ(empties(*c.list), QString()) << c.name;
  }
  EXPECT_EQ(empties(gConditionCodes), QStringLiteral("63 CA KX"));
  EXPECT_EQ(empties(gValueCodes), QStringLiteral("88"));
  QStringList revenueEmpty;
  for (const TRevenueCode& row : gRevenueCodeTable)
    if (row.VADESC.isEmpty()) revenueEmpty.append(row.VACODE);
  EXPECT_EQ(revenueEmpty.join(QLatin1Char(' ')), QStringLiteral("0658 0669 3102"));
}

TEST_F(CodeLists, LoadingAgainReplacesAndFreeingEmpties) {
  LoadCodeLists();
  EXPECT_EQ(gConditionCodes.size(), 237);
  EXPECT_EQ(gRevenueCodeTable.size(), 541u);
  FreeCodeLists();
  for (const TListCase& c : kListCases) EXPECT_TRUE(c.list->isEmpty()) << c.name;
  EXPECT_TRUE(gRevenueCodeTable.empty());
  // The built-in revenue codes do not depend on the lists being loaded.
  EXPECT_EQ(BuiltInRevenueCodes().size(), 541u);
  AddRevenueCode(QStringLiteral("0999"), QStringLiteral("X"));
  ASSERT_EQ(gRevenueCodeTable.size(), 1u);
  EXPECT_EQ(gRevenueCodeTable[0].VADESC, QStringLiteral("X"));
}

struct TItemCase {
  const char* item;
  const char* code;
  const char* description;
};

TEST(CodeItems, CodeIsTheTextBeforeTheFirstSeparator) {
  const TItemCase cases[] = {
      {"01 - EMERGENCY", "01", "EMERGENCY"},
      {"00 - 12:00 - 12:59 Midnight", "00", "12:00 - 12:59 Midnight"},
      {"Y", "Y", ""},
      {"21 - ", "21", ""},
      {"C-SECTION", "C-SECTION", ""},
      {"", "", ""},
  };
  for (const TItemCase& c : cases) {
    EXPECT_EQ(CodeOfItem(QString::fromUtf8(c.item)), QString::fromUtf8(c.code)) << c.item;
    EXPECT_EQ(DescriptionOfItem(QString::fromUtf8(c.item)), QString::fromUtf8(c.description)) << c.item;
  }
  EXPECT_EQ(CodeItemText(QStringLiteral("9"), QStringLiteral("OTHER")), QStringLiteral("9 - OTHER"));
}

TEST_F(CodeLists, FindCodeItemMatchesWholeCodesOnly) {
  EXPECT_EQ(FindCodeItem(gAdmissionTypes, QStringLiteral("3")), QStringLiteral("3 - ELECTIVE"));
  EXPECT_EQ(FindCodeItem(gFacilityTypes, QStringLiteral("5")), QString());
  EXPECT_EQ(FindCodeItem(gPatientStatuses, QStringLiteral("0")), QString());
  EXPECT_EQ(FindCodeItem(gBillFrequencies, QStringLiteral("a")), QString());
}

TEST_F(CodeLists, DropListKeysPickTheirListAsText) {
  struct TKeyCase {
    const char* key;
    const QStringList* list;
  };
  const TKeyCase cases[] = {
      {"FL13", &gHourCodes},          {"FL16", &gHourCodes},           {"FL14", &gAdmissionTypes},
      {"FL15", &gPointsOfOrigin},     {"FL17", &gPatientStatuses},     {"FL18", &gConditionCodes},
      {"FL2", &gConditionCodes},      {"FL28", &gConditionCodes},      {"FL31", &gOccurrenceCodes},
      {"FL34", &gOccurrenceCodes},    {"FL35", &gOccurrenceSpanCodes}, {"FL36", &gOccurrenceSpanCodes},
      {"FL39", &gValueCodes},         {"FL4", &gValueCodes},           {"FL41", &gValueCodes},
      {"FL11", nullptr},              {"FL29", nullptr},               {"FL37", nullptr},
      {"FL52", nullptr},              {"FL59", nullptr},               {"FL76", nullptr},
      {"FL", nullptr},
  };
  for (const TKeyCase& c : cases) EXPECT_EQ(CodeListForKey(QString::fromLatin1(c.key)), c.list) << c.key;
}

}  // namespace
