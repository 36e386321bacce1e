#include "app/claims/ClaimHelp.h"

#include "app/shell/AppText.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace {

// Written for this program from the public form-locator descriptions of the
// UB-04 (CMS-1450) claim form.
const TClaimHelpText kHelp[] = {
    {"01", "FL 01 - Billing Provider", "Name, street address, city, state, ZIP code and telephone number of the provider that submits the bill."},
    {"02", "FL 02 - Pay-to Provider", "Name and address where payment is to be sent. Fill it only when it differs from the billing provider of FL 01."},
    {"03", "FL 03 - Patient Control and Medical Record Number", "3a: the patient's account number the provider assigned, used to find the financial record. 3b: the number of the patient's medical/health record."},
    {"04", "FL 04 - Type of Bill", "Four-digit code: a leading zero, the type of facility, the bill classification (type of care) and the frequency (sequence of this bill in the episode of care)."},
    {"05", "FL 05 - Federal Tax Number", "The provider's federal tax identification number (EIN). The upper line may hold a tax sub-ID of an affiliated subsidiary."},
    {"06", "FL 06 - Statement Covers Period", "The first and last dates of service this bill covers (From and Through), as MMDDYY."},
    {"07", "FL 07 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"08", "FL 08 - Patient Name / Identifier", "8a: the patient's identifier when it differs from the insured's ID. 8b: the patient's last name, first name and middle initial."},
    {"09", "FL 09 - Patient Address", "The patient's mailing address: street, city, state, ZIP code and country code."},
    {"10", "FL 10 - Patient Birth Date", "The patient's date of birth, as MMDDYYYY."},
    {"11", "FL 11 - Patient Sex", "The patient's sex at admission: M (male), F (female) or U (unknown)."},
    {"12", "FL 12 - Admission / Start of Care Date", "The date the patient was admitted for inpatient care, or the start of care date for home health."},
    {"13", "FL 13 - Admission Hour", "The hour of admission for inpatient care, as a two-digit code of the 24-hour clock."},
    {"14", "FL 14 - Priority (Type) of Admission or Visit", "Code for the priority of the admission or visit, such as emergency, urgent, elective, newborn or trauma."},
    {"15", "FL 15 - Point of Origin for Admission or Visit", "Code for where the patient came from for this admission or visit, such as a physician referral, a clinic or a transfer from a hospital."},
    {"16", "FL 16 - Discharge Hour", "The hour the patient was discharged from inpatient care, as a two-digit code of the 24-hour clock."},
    {"17", "FL 17 - Patient Discharge Status", "Code for the patient's status at the end of the billing period: discharged home, transferred, expired, still a patient, and so on."},
    {"18", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"19", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"20", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"21", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"22", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"23", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"24", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"25", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"26", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"27", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"28", "FL 18-28 - Condition Codes", "Codes for conditions or events that apply to this bill and may affect its processing."},
    {"29", "FL 29 - Accident State", "The two-letter code of the state in which an accident occurred."},
    {"30", "FL 30 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"31", "FL 31-34 - Occurrence Codes and Dates", "Codes of significant events that relate to this bill and may affect payment, each with the date it occurred (MMDDYY)."},
    {"32", "FL 31-34 - Occurrence Codes and Dates", "Codes of significant events that relate to this bill and may affect payment, each with the date it occurred (MMDDYY)."},
    {"33", "FL 31-34 - Occurrence Codes and Dates", "Codes of significant events that relate to this bill and may affect payment, each with the date it occurred (MMDDYY)."},
    {"34", "FL 31-34 - Occurrence Codes and Dates", "Codes of significant events that relate to this bill and may affect payment, each with the date it occurred (MMDDYY)."},
    {"35", "FL 35-36 - Occurrence Span Codes and Dates", "Codes of events that span a period of time, each with the From and Through dates of the period."},
    {"36", "FL 35-36 - Occurrence Span Codes and Dates", "Codes of events that span a period of time, each with the From and Through dates of the period."},
    {"37", "FL 37 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"38", "FL 38 - Responsible Party Name and Address", "Name and address of the party responsible for the bill."},
    {"39", "FL 39-41 - Value Codes and Amounts", "Codes with the amounts or values that relate to this bill and may affect its processing. Amounts are written with dollars and cents."},
    {"40", "FL 39-41 - Value Codes and Amounts", "Codes with the amounts or values that relate to this bill and may affect its processing. Amounts are written with dollars and cents."},
    {"41", "FL 39-41 - Value Codes and Amounts", "Codes with the amounts or values that relate to this bill and may affect its processing. Amounts are written with dollars and cents."},
    {"42", "FL 42 - Revenue Code", "Code that identifies the accommodation, service or billing calculation of the line. Code 0001 marks the total charges line."},
    {"43", "FL 43 - Revenue Description", "Description of the revenue code of the line; may also hold an investigational device exemption number or a drug rebate number."},
    {"44", "FL 44 - HCPCS / Accommodation Rates / HIPPS Rate Codes", "The HCPCS procedure code with its modifiers, the accommodation rate of inpatient claims, or the HIPPS rate code."},
    {"45", "FL 45 - Service Date", "The date the service of the line was provided (MMDDYY). On the totals line: the date the bill was created."},
    {"46", "FL 46 - Service Units", "The number of units of the service of the line, such as days, visits or tests."},
    {"47", "FL 47 - Total Charges", "The total charges of the line. The totals line carries the sum of the charges of the claim."},
    {"48", "FL 48 - Non-Covered Charges", "The charges of the line that the primary payer does not cover."},
    {"49", "FL 49 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"50", "FL 50 - Payer Name", "The names of the primary (A), secondary (B) and tertiary (C) payers from which payment is expected."},
    {"51", "FL 51 - Health Plan ID", "The number that identifies the health plan of each payer of FL 50."},
    {"52", "FL 52 - Release of Information Certification", "Y when the provider has a signed statement that allows release of the data needed to process the claim; otherwise the applicable code."},
    {"53", "FL 53 - Assignment of Benefits Certification", "Y when the provider has a signed form by which the patient assigns the payer's benefits to the provider; N when not."},
    {"54", "FL 54 - Prior Payments", "The amount the provider has received from each payer toward this bill before this billing."},
    {"55", "FL 55 - Estimated Amount Due", "The amount the provider estimates is due from each payer."},
    {"56", "FL 56 - National Provider Identifier (NPI)", "The NPI of the billing provider."},
    {"57", "FL 57 - Other Provider ID", "Other identifier of the billing provider that a payer assigned, one line per payer."},
    {"58", "FL 58 - Insured's Name", "The name of the insured person in whose name the insurance of each payer is issued."},
    {"59", "FL 59 - Patient's Relationship to Insured", "Code for the patient's relationship to the insured of the same line (for example 18 for self)."},
    {"60", "FL 60 - Insured's Unique ID", "The insured's identification number assigned by the payer of the same line."},
    {"61", "FL 61 - Insurance Group Name", "The name of the insured's group or plan that provides the insurance."},
    {"62", "FL 62 - Insurance Group Number", "The identification number of the insured's group or plan."},
    {"63", "FL 63 - Treatment Authorization Code", "The number or code that the payer gave to show that the treatment was authorized."},
    {"64", "FL 64 - Document Control Number", "The control number the payer assigned to the original bill; used when a bill is corrected or cancelled."},
    {"65", "FL 65 - Employer Name", "The name of the employer that provides the insured's health coverage."},
    {"66", "FL 66 - Diagnosis and Procedure Code Qualifier", "The qualifier of the ICD version of the diagnosis and procedure codes (9 = ICD-9-CM, 0 = ICD-10-CM)."},
    {"67", "FL 67 - Principal and Other Diagnosis Codes", "The principal diagnosis code, then up to seventeen other diagnosis codes (A to Q), each with its present on admission indicator."},
    {"68", "FL 68 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"69", "FL 69 - Admitting Diagnosis Code", "The diagnosis code that gave the reason for the inpatient admission."},
    {"70", "FL 70 - Patient's Reason for Visit", "Diagnosis codes of the patient's reason for an outpatient visit."},
    {"71", "FL 71 - Prospective Payment System (PPS) Code", "The PPS code, such as the DRG, that the provider expects for this bill."},
    {"72", "FL 72 - External Cause of Injury Code", "Diagnosis codes of the external cause of an injury, poisoning or adverse effect, each with its present on admission indicator."},
    {"73", "FL 73 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"74", "FL 74 - Principal and Other Procedure Codes and Dates", "The principal procedure code with its date, then up to five other procedure codes (a to e) with their dates."},
    {"75", "FL 75 - Reserved", "Not used; reserved for assignment by the NUBC."},
    {"76", "FL 76 - Attending Provider", "NPI, qualifier with a secondary identifier, last and first name of the attending provider."},
    {"77", "FL 77 - Operating Physician", "NPI, qualifier with a secondary identifier, last and first name of the operating physician."},
    {"78", "FL 78-79 - Other Providers", "Type code, NPI, qualifier with a secondary identifier, last and first name of another provider of the patient's care."},
    {"79", "FL 78-79 - Other Providers", "Type code, NPI, qualifier with a secondary identifier, last and first name of another provider of the patient's care."},
    {"80", "FL 80 - Remarks", "Information that no other box of the form has room for."},
    {"81", "FL 81 - Code-Code Field", "Codes of overflow items or of items the form has no box for: a qualifier, a code and a value or amount."},
};

const char* const kColumnHelp[] = {"42", "43", "44", "45", "46", "47", "48", "49"};
const char* const kColumnStatus[] = {"Enter the Revenue Code",
                                     "Revenue Description/IDE Number/Medicaid Drug Rebate",
                                     "HCPCS/Accomodation Rates/HIPPS Rate Codes",
                                     "Enter the Service Date",
                                     "Enter the Service Unit",
                                     "Total Charges",
                                     "Reserve for Assignment by the NUBC",
                                     "N/A"};

}  // namespace

std::span<const TClaimHelpText> ClaimHelpTexts() { return kHelp; }

const TClaimHelpText* FindClaimHelpText(const QString& number) {
  for (const TClaimHelpText& h : kHelp)
    if (number == QLatin1String(h.Number)) return &h;
  return nullptr;
}

int FillHelpTable(TKRVDatabase& db) {
  int added = 0;
  for (const TClaimHelpText& h : kHelp) {
    TKRVQuery find;
    find.SetDatabaseName(db.DatabaseName());
    find.SetSQL("SELECT ctHelpNum FROM tblctHelp WHERE ctHelpNum = :NUM");
    find.ParamByName("NUM").SetAsString(h.Number);
    find.Open();
    find.First();
    const bool present = !find.Eof();
    find.Close();
    if (present) continue;
    TKRVQuery add;
    add.SetDatabaseName(db.DatabaseName());
    add.SetSQL("INSERT INTO tblctHelp (ctHelpNum, TitleHelp, DescriptionHelp) VALUES (:NUM, :TITLE, :TEXT)");
    add.ParamByName("NUM").SetAsString(h.Number);
    add.ParamByName("TITLE").SetAsString(h.Title);
    add.ParamByName("TEXT").SetAsString(h.Text);
    add.ExecSQL();
    ++added;
  }
  return added;
}

TClaimHelp LookUpClaimHelp(TKRVDatabase* db, const QString& number) {
  TClaimHelp help;
  if (db) {
    TKRVQuery q;
    q.SetDatabaseName(db->DatabaseName());
    q.SetSQL("SELECT * FROM tblctHelp WHERE ctHelpNum = :NUM");
    q.ParamByName("NUM").SetAsString(QStringToAnsi(number));
    q.Open();
    q.First();
    if (!q.Eof()) {
      help.Title = AnsiToQString(q.FieldByName("TitleHelp")->GetAsString());
      help.Text = AnsiToQString(q.FieldByName("DescriptionHelp")->GetAsString());
      q.Close();
      return help;
    }
    q.Close();
  }
  if (const TClaimHelpText* h = FindClaimHelpText(number)) {
    help.Title = QString::fromLatin1(h->Title);
    help.Text = QString::fromLatin1(h->Text);
  }
  return help;
}

const char* LineColumnHelpNumber(int column) { return column >= 0 && column < 8 ? kColumnHelp[column] : ""; }
const char* LineColumnStatusText(int column) { return column >= 0 && column < 8 ? kColumnStatus[column] : ""; }
