// The value check before a save: which box or line cell a claim fails on,
// judged by what the value means (a calendar date, a number the form can
// print).
#include "app/claims/ClaimValueCheck.h"

#include <gtest/gtest.h>

#include <QDate>

#include <algorithm>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimRecord.h"

namespace {

TEST(ClaimValueCheck, BoxesHoldCalendarDatesAndAmounts) {
  const QString nextYY = QString::number((QDate::currentDate().year() + 1) % 100).rightJustified(2, '0');
  struct Case {
    const char* box;
    QString value;
    bool passes;
  };
  const Case cases[] = {
      {"edtD_06A", "010125", true},
      {"edtD_06A", "022924", true},    // 2024 is a leap year
      {"edtD_06A", "022923", false},
      {"edtD_06A", "023021", false},   // February 30
      {"edtD_06A", "133121", false},   // month 13
      {"edtD_06A", "0101", false},     // incomplete
      {"edtD_06A", "01 121", false},   // an open place inside
      {"edtD_06A", "01012025", false}, // eight digits in a six-digit box
      {"edtD_06B", "123199", true},
      {"edtD_12", "000000", false},
      {"edtD_35B2", "043121", false},
      {"edtD_74E", "063024", true},
      {"edtD_CreationDate", "023121", false},
      {"edtD_10", "07041970", true},
      {"edtD_10", "070470", false},    // the birth date keeps four year digits
      {"edtD_10", "02291900", false},  // 1900 was no leap year
      {"edtD_39A", "125   ", true},
      {"edtD_39A", "12.50", true},
      {"edtD_39A", "12.", true},
      {"edtD_39A", "12.345", false},   // more than cents: printed as typed, never rounded
      {"edt_55C", "1,234.505", false},
      {"edtD_41D", "-.125", false},
      {"edtD_39A", "-12.50", false},   // only FL41 amounts may be negative
      {"edtD_41D", "-12.50", true},
      {"edtD_40C", "1O0", false},      // a letter O
      {"edtD_40C", "1.2.3", false},
      {"edt_54A", "1,234.50", true},
      // What the batch file's columns take: nine places for a value-code
      // amount, ten for FL54 and FL55 (a value without cents keeps three
      // blanks in their place).
      {"edtD_39A", "999999.99", true},
      {"edtD_39A", "9999999.99", false},
      {"edtD_40B", "1234567   ", true},
      {"edtD_41D", "-999999.99", false},
      {"edt_54A", "1234567.89", true},
      {"edt_54A", "1,234,567.89", false},
      {"edt_55C", "999,999.99", true},
      {"edt_54A", "1,23.50", false},
      {"edt_55C", "abc", false},
      {"edt_80A", "abc", true},        // free text is checked only for characters
      {"edt_08B", "Do\u0141, Jane", false},  // the tables cannot keep it
      {"edt_08B", "Ren\u00e9e", true},       // Windows-1252 can
      {"edtD_06A", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " = " + c.value.toStdString());
    TClaimRecord record;
    ASSERT_TRUE(record.SetBox(c.box, c.value));
    const std::optional<TClaimValueFault> fault = CheckClaimValues(record);
    EXPECT_EQ(!fault.has_value(), c.passes);
    if (fault) {
      EXPECT_EQ(fault->Box, c.box);
      EXPECT_NE(fault->Message.indexOf(QLatin1String(FindClaimBox(c.box)->Locator)), -1) << fault->Message.toStdString();
    }
  }
  // A two-digit year after this year's reads as last century: still a date.
  TClaimRecord record;
  record.SetBox("edtD_06A", "0101" + nextYY);
  EXPECT_FALSE(CheckClaimValues(record));
}

TEST(ClaimValueCheck, ServiceLinesHoldDatesUnitsAndCharges) {
  struct Case {
    int column;
    const char* value;
    bool passes;
  };
  const Case cases[] = {
      {lcFL45, "01/05/24", true},   {lcFL45, "010524", true},    {lcFL45, "02/30/21", false},
      {lcFL45, "02/28/2021", false}, {lcFL45, "2/3/21", false},  {lcFL45, "01/0524", false},
      {lcFL46, "1", true},          {lcFL46, "1234567", true},   {lcFL46, "12345678", false},
      {lcFL46, "abc", false},       {lcFL46, "1.5", true},       {lcFL46, "-1", false},
      {lcFL47, "150.00", true},     {lcFL47, "10000000", false},
      // FL47 ends at the batch file's column 70, after FL46's seven places:
      // nine places; FL48 has ten.
      {lcFL47, "999999.99", true},  {lcFL47, "1000000.00", false}, {lcFL47, "9999999.99", false},
      {lcFL47, "0001000.5", true},  {lcFL48, "9999999.99", true},  {lcFL48, "10000000.00", false},
      {lcFL47, "1,500.00", false},  {lcFL48, "x", false},        {lcFL48, "", true},
      {lcFL47, "1.234", false},     {lcFL48, "0.005", false},    {lcFL47, ".5", true},
      {lcFL46, "1.234", true},      // units are no money
      {lcFL43, "ROOM \u0141", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " = " + c.value);
    TClaimRecord record;
    TClaimLine ok;
    ok.SetCell(lcFL45, "010524");
    ok.SetCell(lcFL46, "1");
    ok.SetCell(lcFL47, "10.00");
    // The faulty cell stands on the second line of page 2.
    for (int i = 0; i < kClaimPageLines + 1; ++i) record.AppendLine(ok);
    TClaimLine line = ok;
    line.SetCell(c.column, QString::fromUtf8(c.value));
    record.AppendLine(line);
    const std::optional<TClaimValueFault> fault = CheckClaimValues(record);
    EXPECT_EQ(!fault.has_value(), c.passes);
    if (fault) {
      EXPECT_TRUE(fault->Box.isEmpty());
      EXPECT_EQ(fault->Page, 2);
      EXPECT_EQ(fault->PageLine, 1);
      EXPECT_EQ(fault->Column, c.column);
      EXPECT_TRUE(fault->Message.startsWith("Line 2 of page 2, Box 4")) << fault->Message.toStdString();
    }
  }
  // A row without a service date is no line and is not checked.
  TClaimRecord record;
  TClaimLine blank;
  blank.SetCell(lcFL46, "abc");
  record.Lines().push_back(blank);
  EXPECT_FALSE(CheckClaimValues(record));
}

TEST(ClaimValueCheck, LinesOfAnyPageNumberAreCheckedAndNamedByTheirPage) {
  // Other software stores lines on page 0 or below; a record holding them
  // is checked like any other, each line named by its own page.
  for (const int32_t page : {0, -3}) {
    SCOPED_TRACE(page);
    TClaimRecord record;
    TClaimLine line;
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL47, "10.00");
    line.Page = page;
    record.Lines().push_back(line);
    line.SetCell(lcFL47, "$7.00");
    record.Lines().push_back(line);
    const std::optional<TClaimValueFault> fault = CheckClaimValues(record);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->Page, page);
    EXPECT_EQ(fault->PageLine, 1);
    EXPECT_TRUE(fault->Message.startsWith(QStringLiteral("Line 2 of page %1, Box 47").arg(page)))
        << fault->Message.toStdString();
  }
}

// The claim's totals are refused when they take more than the totals
// line's ten places, at the line whose charge takes them there; the sums
// named are the exact ones (hand-checked).
TEST(ClaimValueCheck, TotalsMustFitTheTotalsLine) {
  using TCharges = std::vector<QString>;
  const auto tenOf = [](const QString& last) {
    TCharges charges(10, QStringLiteral("999999.99"));
    charges.push_back(last);
    return charges;
  };
  struct Case {
    const char* name;
    TCharges fl47, fl48;  // the lines' charges, line by line
    int faultLine;        // the line refused (0..), -1 none
    int column;
    const char* total;    // the sum the message names
  };
  const Case cases[] = {
      {"nine places of charges", {"999999.99", "999999.99"}, {"9999999.99"}, -1, 0, ""},
      {"ten million of non-covered charges", {"1", "1", "1"}, {"9999999.99", "0.01", "5"}, 1, lcFL48, "10000000.00"},
      {"charges adding to ten million", tenOf("0.10"), {}, 10, lcFL47, "10000000.00"},
      {"a cent below", tenOf("0.09"), {}, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TClaimRecord record;
    for (size_t i = 0; i < std::max(c.fl47.size(), c.fl48.size()); ++i) {
      TClaimLine line;
      line.SetCell(lcFL45, "010524");
      if (i < c.fl47.size()) line.SetCell(lcFL47, c.fl47[i]);
      if (i < c.fl48.size()) line.SetCell(lcFL48, c.fl48[i]);
      record.AppendLine(line);
    }
    const std::optional<TClaimValueFault> fault = CheckClaimValues(record);
    ASSERT_EQ(fault.has_value(), c.faultLine >= 0) << (fault ? fault->Message.toStdString() : "");
    if (!fault) continue;
    EXPECT_EQ(fault->PageLine, c.faultLine);
    EXPECT_EQ(fault->Column, c.column);
    const QString title = c.column == lcFL47 ? "47 - Total Charges" : "48 - Non-Covered Charges";
    EXPECT_TRUE(fault->Message.contains("total of " + title + " to " + c.total)) << fault->Message.toStdString();
  }
}

}  // namespace
