#include "app/claims/CodesLoad.h"

#include <QHash>

#include <initializer_list>
#include <string>

namespace {

// The lists given whole, as item texts in build order. The texts are UTF-8
// here; the two characters outside ASCII are the right single quotation
// mark (patient statuses 05 and 85) and the en dash (value code 89), the
// bytes 0x92 and 0x96 of the code page the program's data uses.

const char* const kFacilityTypes[] = {
    "1 - HOSPITAL",
    "2 - SKILLED NURSING",
    "3 - HOME HEALTH",
    "4 - RELIGIOUS NON-MEDICAL HEALTH CARE INSTITUTION",
    "6 - INTERMEDIATE CARE",
    "7 - CLINIC",
    "8 - SPECIAL FACILITY OR ASC SURGERY",
};

const char* const kBillClassifications[] = {
    "1 - INPATIENT INCLUDINGPART A",
    "2 - INPATIENT PART B ONLY",
    "3 - OUTPATIENT",
    "4 - OTHER",
    "5 - CRITICAL ACCESS HOSPITAL",
    "6 - RESIDENTIAL FACILITY",
    "8 - SWING BEDS",
    "9 - OTHER",
};

const char* const kBillFrequencies[] = {
    "0 - NON-PAYMENT/ZERO",
    "1 - ADMIT THROUGH DISCHARGE CLAIM",
    "2 - INTERIM - FIRST CLAIM",
    "3 - INTERIM  - CONTINUING CLAIM",
    "4 - INTERIM - LAST CLAIM",
    "5 - LATE CHARGE(S) ONLY",
    "7 - REPLACEMENT OF PRIOR CLAIM",
    "8 - VOID/CANCEL OF PRIOR CLAIM",
    "9 - FINAL CLAIM FOR A HOME HEALTH PPS PERIOD",
    "A - ADMISSION/ELECTION NOTICE",
    "B - TERMINATION/REVOCATION NOTICE",
    "C - HOSPICE CHANGE OF PROVIDER NOTICE",
    "D - CANCELLATION OF ELECTION NOTICE",
    "E - HOSPICE CHANGE OF OWNERSHIP",
    "F - BENEFICIARY INITIATED ADJUSTMENT CLAIM",
    "G - CWF INITIATED ADJUSTMENT CLAIM",
    "H - CMS INITIATED ADJUSTMENT",
    "I - INTERMEDIARY ADJUSTMENT CLAIM (OTHER THAN QIO OR PROVIDER)",
    "J - INITIATED ADJUSTMENT CLAIM - OTHER",
    "K - OIG INITIATED ADJUSTMENT CLAIM",
    "M - MSP INITIATED ADJUSTMENT CLAIM",
    "O - NONPAYMENT/ZERO CLAIMS",
    "P - QIO ADJUSTMENT CLAIM",
    "Q - CLAIM SUBMITTED FOR RECONSIDERATION/REOPENING OUTSIDE OF TIMELY LIMITS",
    "X - VOID/CANCEL A PRIOR ABBREVIATED ENCOUNTER SUBMISSION",
    "Y - REPLACEMENT OF PRIOR ABBREVIATED ENCOUNTER SUBMISSION",
    "Z - NEW ABBREVIATED ENCOUNTER SUBMISSION",
};

const char* const kAdmissionTypes[] = {
    "1 - EMERGENCY",
    "2 - URGENT",
    "3 - ELECTIVE",
    "4 - NEWBORN",
    "5 - TRAUMA",
    "9 - INFORMATION NOT AVAILABLE",
};

const char* const kPointsOfOrigin[] = {
    "1 - NON-HEALTH CARE FACILITY POINT OF ORIGIN",
    "2 - CLINIC OR PHYSICIAN'S OFFICE",
    "4 - TRANSFER FROM A HOSPITAL (DIFFERENT FACILITY)",
    "5 - TRANSFER FROM A SKILLED NURSING FACILITY (SNF), ASSISTED LIVING FACILITY (ALF), INTERMEDIATE CARE FACILITY (ICF) OR OTHER NURSING FACILITY (NF) (EFFECTIVE 7/1/17)",
    "6 - TRANSFER FROM ANOTHER HEALTH CARE FACILITY",
    "8 - COURT/LAW ENFORCEMENT",
    "9 - INFORMATION NOT AVAILABLE",
    "D - TRANSFER FROM ONE DISTINCT UNIT OF THE HOSPITAL TO ANOTHER DISTINCT UNIT OF THE SAME HOSPITAL RESULTING IN A SEPARATE CLAIM TO THE PAYER",
    "E - TRANSFER FROM AMBULATORY SURGERY CENTER",
    "F - TRANSFER FROM A HOSPICE FACILITY",
    "G - TRANSFER FROM A DESIGNATED DISASTER ALTERNATE CARE SITE (EFFECTIVE 7/1/20)",
    "5 - NEWBORN - BORN INSIDE THIS HOSPITAL",
    "6 - NEWBORN - BORN OUTSIDE OF THIS HOSPITAL",
};

const char* const kPatientStatuses[] = {
    "01 - DISCHARGED TO HOME OR SELF CARE (ROUTINE DISCHARGE)",
    "02 - DISCHARGED/TRANSFERRED TO A SHORT TERM GENERAL HOSPITAL FOR INPATIENT CARE",
    "03 - DISCHARGED/TRANSFERRED TO SKILLED NURSING FACILITY (SNF) WITH MEDICARE CERTIFICATION",
    "04 - DISCHARGED/TRANSFERRED TO A FACILITY THAT PROVIDES CUSTODIAL OR SUPPORTIVE CARE",
    "05 - DISCHARGED/TRANSFERRED TO A DESIGNATED CANCER CENTER OR CHILDREN\u2019S HOSPITAL",
    "06 - DISCHARGED/TRANSFERRED TO HOME UNDER CARE OF ORGANIZED HOME HEALTH SERVICE ORGANIZATION IN ANTICIPATION OF COVERED SKILLED CARE",
    "07 - LEFT AGAINST MEDICAL ADVICE OR DISCONTINUED CARE",
    "09 - ADMITTED AS AN INPATIENT TO THIS HOSPITAL",
    "20 - EXPIRED",
    "21 - DISCHARGED/TRANSFERRED TO COURT/LAW ENFORCEMENT",
    "30 - STILL PATIENT",
    "40 - EXPIRED AT HOME",
    "41 - EXPIRED IN A MEDICAL FACILITY (E.G., HOSPITAL, SNF, ICF, OR FREE STANDING HOSPICE)",
    "42 - EXPIRED - PLACE UNKNOWN",
    "43 - DISCHARGED/TRANSFERRED TO A FEDERAL HEALTH CARE FACILITY",
    "50 - HOSPICE - HOME",
    "51 - HOSPICE - MEDICAL FACILITY (CERTIFIED) PROVIDING HOSPICE LEVEL OF CARE",
    "61 - DISCHARGED/TRANSFERRED TO A HOSPITAL-BASED MEDICARE APPROVED SWING BED",
    "62 - DISCHARGED/TRANSFERRED TO AN INPATIENT REHABILITATION FACILITY (IRF) INCLUDING REHABILITATION DISTINCT PART UNITS OF A HOSPITAL",
    "63 - DISCHARGED/TRANSFERRED TO A MEDICARE CERTIFIED LONG TERM CARE HOSPITAL (LTCH)",
    "64 - DISCHARGED/TRANSFERRED TO A NURSING FACILITY CERTIFIED UNDER MEDICAID BUT NOT CERTIFIED UNDER MEDICARE",
    "65 - DISCHARGED/TRANSFERRED TO A PSYCHIATRIC HOSPITAL OR PSYCHIATRIC DISTINCT PART UNIT OF A HOSPITAL",
    "66 - DISCHARGED/TRANSFERRED TO A CRITICAL ACCESS HOSPITAL (CAH)",
    "69 - DISCHARGED/TRANSFERRED TO A DESIGNATED DISASTER ALTERNATE CARE SITE (EFFECTIVE 10/1/13)",
    "70 - DISCHARGED/TRANSFERRED TO ANOTHER TYPE OF HEALTH CARE INSTITUTION NOT DEFINED ELSEWHERE IN THIS CODE LIST",
    "81 - DISCHARGED TO HOME OR SELF CARE WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "82 - DISCHARGED/TRANSFERRED TO A SHORT TERM GENERAL HOSPITAL FOR INPATIENT CARE WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "83 - DISCHARGED/TRANSFERRED TO A SKILLED NURSING FACILITY (SNF) WITH MEDICARE CERTIFICATION WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "84 - DISCHARGED/TRANSFERRED TO A FACILITY THAT PROVIDES CUSTODIAL OR SUPPORTIVE CARE WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "85 - DISCHARGED/TRANSFERRED TO A DESIGNATED CANCER CENTER OR CHILDREN\u2019S HOSPITAL WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "86 - DISCHARGED/TRANSFERRED TO HOME UNDER CARE OF ORGANIZED HOME HEALTH SERVICE ORGANIZATION IN ANTICIPATION OF COVERED SKILLED CARE WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "87 - DISCHARGED/TRANSFERRED TO COURT/LAW ENFORCEMENT WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "88 - DISCHARGED/TRANSFERRED TO A FEDERAL HEALTH CARE FACILITY WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "89 - DISCHARGED/TRANSFERRED TO A HOSPITAL-BASED MEDICARE APPROVED SWING BED WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "90 - DISCHARGED/TRANSFERRED TO AN INPATIENT REHABILITATION FACILITY (IRF) INCLUDING REHABILITATION DISTINCT PART UNITS OF A HOSPITAL WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "91 - DISCHARGED/TRANSFERRED TO A MEDICARE CERTIFIED LONG TERM CARE HOSPITAL (LTCH) WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "92 - DISCHARGED/TRANSFERRED TO A NURSING FACILITY CERTIFIED UNDER MEDICAID BUT NOT CERTIFIED UNDER MEDICARE WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "93 - DISCHARGED/TRANSFERRED TO A PSYCHIATRIC HOSPITAL OR PSYCHIATRIC DISTINCT PART UNIT OF A HOSPITAL WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "94 - DISCHARGED/TRANSFERRED TO A CRITICAL ACCESS HOSPITAL (CAH) WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
    "95 - DISCHARGED/TRANSFERRED TO ANOTHER TYPE OF HEALTH CARE INSTITUTION NOT DEFINED ELSEWHERE IN THIS CODE LIST WITH A PLANNED ACUTE CARE HOSPITAL INPATIENT READMISSION (EFFECTIVE 10/1/13)",
};

const char* const kOccurrenceSpanCodes[] = {
    "70 - QUALIFYING STAY DATES FOR SNF USE ONLY",
    "71 - PRIOR STAY DATES",
    "72 - FIRST/LAST VISIT DATES",
    "73 - BENEFIT ELIGIBILITY PERIOD",
    "74 - NON-COVERED LEVEL OF CARE/LEAVE OF ABSENCE DATES",
    "75 - SNF LEVEL OF CARE DATES",
    "76 - PATIENT LIABILITY",
    "77 - PROVIDER LIABILITY PERIOD",
    "78 - SNF PRIOR STAY DATES",
    "79 - PAYER CODE",
    "80 - PRIOR SAME-SNF STAY DATES FOR PAYMENT BAN PURPOSES",
    "81 - ANTEPARTUM DAYS AT REDUCED LEVEL OF CARE (EFFECTIVE 7/1/12)",
    "82 - HOSPITAL AT HOME (EFFECTIVE 7/1/22)",
    "M0 - QIO/UR APPROVED STAY DATES",
    "M1 - PROVIDER LIABILITY - NO UTILIZATION",
    "M2 - INPATIENT RESPITE DATES",
    "M3 - ICF LEVEL OF CARE",
    "M4 - RESIDENTIAL LEVEL OF CARE",
};

// A code and its description, for the lists given by their codes.
struct TCodeText {
  const char* code;
  const char* text;
};

// Descriptions of the condition, occurrence, value and revenue codes, where
// they are known; the rows that share a description ("PAYER CODE" and the
// like) are given by rule below. A code missing here keeps an empty
// description.
const TCodeText kConditionTexts[] = {
    {"01", "MILITARY SERVICE RELATED"},
    {"19", "CHILD RETAINS MOTHER'S NAME"},
    {"43", "CONTINUING CARE NOT PROVIDED WITHIN PRESCRIBED POST-DISCHARGE  WINDOW"},
    {"81", "C-SECTIONS/INDUCTIONS < 39 WEEKS - MEDICAL NECESSITY (EFFECTIVE 10/1/13)"},
    {"86", "ADDITIONAL HEMODIALYSIS TREATMENTS WITH MEDICAL JUSTIFICATION (EFFECTIVE DATE TBD)"},
    {"92", "INTENSIVE OUTPATIENT PROGRAM (IOP) (EFFECTIVE 1/1/24)"},
    {"BP", "GULF OIL SPILL OF 2010 (EFFECTIVE 4/20/10)"},
    {"R1", "REQUEST FOR REOPENING REASON CODE - MATHEMATICAL OR COMPUTATIONAL MISTAKES (EFFECTIVE 1/1/16)"},
    {"W5", "LEVEL III APPEAL (EFFECTIVE 10/1/08)"},
};

const TCodeText kOccurrenceTexts[] = {
    {"01", "ACCIDENT/MEDICAL COVERAGE"},
    {"03", "ACCIDENT/ TORT LIABILITY"},
    {"11", "ONSET OF SYMPTOMS/ILLNESS"},
    {"55", "DATE OF DEATH (EFFECTIVE 10/1/12)"},
    {"62", "OTHER INSTITUTIONAL DISCHARGE DATE (HHA ONLY) (EFFECTIVE 1/1/20)"},
    {"A1", "BIRTHDATE - INSURED A"},
    {"A3", "BENEFITS EXHAUSTED - PAYER A"},
    {"C3", "BENEFITS EXHAUSTED - PAYER C"},
};

const TCodeText kValueTexts[] = {
    {"01", "MOST COMMON SEMI-PRIVATE RATE"},
    {"15", "WORKER'S COMPENSATION"},
    {"33", "OFFSET TO THE PATIENT-PAYMENT AMOUNT - PODIATRIC SERVICES "},
    {"54", "NEWBORN BIRTH WEIGHT IN GRAMS"},
    {"80", "COVERED DAYS"},
    {"86", "RESERVED FOR NATIONAL ASSIGNMENT (DISCONTINUED 3/31/20)"},
    {"89", "ALLOGENEIC STEM CELL TRANSPLANT \u2013 TOTAL ALL-INCLUSIVE DONOR CHARGES (EFFECTIVE 7/1/20)"},
    {"92", "DRUG/BIOLOGIC INVOICE COST (EFFECTIVE 1/1/2026)"},
    {"A1", "DEDUCTIBLE PAYER A"},
    {"AA", "REGULATORY SURCHARGES, ASSESSMENTS,  ALLOWANCES OR HEALTH CARE RELATED TAXES PAYER A"},
    {"Y5", "PART B DEDUCTIBLE (EFFECTIVE 4/1/13)"},
};

const TCodeText kRevenueTexts[] = {
    {"0001", "TOTAL CHARGE"},
    {"0022", "HEALTH INSURANCE - PROSPECTIVE PAYMENT SYSTEM (HIPPS) - SKILLED NURSING FACILITY PPS"},
    {"0100", "ALL INCLUSIVE RATE - ALL-INCLUSIVE ROOM AND BOARD PLUS ANCILLARY"},
    {"0110", "ROOM & BOARD - PRIVATE (ONE BED) - GENERAL CLASSIFICATION"},
    {"0250", "PHARMACY (ALSO SEE 063X, AN EXTENSION OF 025X) - GENERAL CLASSIFICATION"},
    {"0450", "EMERGENCY ROOM - GENERAL CLASSIFICATION"},
    {"0525", "FREESTANDING CLINIC - VISIT BY RHC/FQHC PRACTITIONER TO A MEMBER IN A SNF (NOT IN A COVERED PART A STAY) OR "
             "NF OR ICF MR OR OTHER RESIDENTIAL FACILITY"},
    {"0697", "RESERVED FOR NATIONAL ASSIGNMENT"},
    {"0698", "RESERVED FOR NATIONAL ASSIGNMENT"},
    {"3109", "ADULT CARE - OTHER ADULT CARE"},
};

// The revenue codes, in ascending order, separated by blanks.
const char kRevenueCodeList[] =
    "0001 0022 0023 0024 0100 0101 0110 0111 0112 0113 0114 0115 0116 0117 0118 0119 "
    "0120 0121 0122 0123 0124 0125 0126 0127 0128 0129 0130 0131 0132 0133 0134 0135 "
    "0136 0137 0138 0139 0140 0141 0142 0143 0144 0145 0146 0147 0148 0149 0150 0151 "
    "0152 0153 0154 0155 0156 0157 0158 0159 0160 0161 0164 0167 0169 0170 0171 0172 "
    "0173 0174 0179 0180 0182 0183 0185 0189 0190 0191 0192 0193 0194 0199 0200 0201 "
    "0202 0203 0204 0206 0207 0208 0209 0210 0211 0212 0213 0214 0219 0220 0221 0222 "
    "0223 0224 0229 0230 0231 0232 0233 0234 0235 0239 0240 0241 0242 0243 0249 0250 "
    "0251 0252 0253 0254 0255 0256 0257 0258 0259 0260 0261 0262 0263 0264 0269 0270 "
    "0271 0272 0273 0274 0275 0276 0277 0278 0279 0280 0289 0290 0291 0292 0293 0294 "
    "0299 0300 0301 0302 0303 0304 0305 0306 0307 0309 0310 0311 0312 0314 0319 0320 "
    "0321 0322 0323 0324 0329 0330 0331 0332 0333 0335 0339 0340 0341 0342 0343 0344 "
    "0349 0350 0351 0352 0359 0360 0361 0362 0367 0369 0370 0371 0372 0374 0379 0380 "
    "0381 0382 0383 0384 0385 0386 0387 0389 0390 0391 0392 0399 0400 0401 0402 0403 "
    "0404 0409 0410 0412 0413 0419 0420 0421 0422 0423 0424 0429 0430 0431 0432 0433 "
    "0434 0439 0440 0441 0442 0443 0444 0449 0450 0451 0452 0456 0459 0460 0469 0470 "
    "0471 0472 0479 0480 0481 0482 0483 0489 0490 0499 0500 0509 0510 0511 0512 0513 "
    "0514 0515 0516 0517 0519 0520 0521 0522 0523 0524 0525 0526 0527 0528 0529 0530 "
    "0531 0539 0540 0541 0542 0543 0544 0545 0546 0547 0548 0549 0550 0551 0552 0559 "
    "0560 0561 0562 0569 0570 0571 0572 0579 0580 0581 0582 0583 0589 0590 0600 0601 "
    "0602 0603 0604 0609 0610 0611 0612 0614 0615 0616 0618 0619 0621 0622 0623 0624 "
    "0631 0632 0633 0634 0635 0636 0637 0640 0641 0642 0643 0644 0645 0646 0647 0648 "
    "0649 0650 0651 0652 0655 0656 0657 0658 0659 0660 0661 0662 0663 0669 0670 0671 "
    "0672 0679 0681 0682 0683 0684 0689 0690 0691 0692 0693 0694 0695 0696 0697 0698 "
    "0699 0700 0710 0720 0721 0722 0723 0724 0729 0730 0731 0732 0739 0740 0750 0760 "
    "0761 0762 0769 0770 0771 0780 0790 0800 0801 0802 0803 0804 0809 0810 0811 0812 "
    "0813 0814 0815 0819 0820 0821 0822 0823 0824 0825 0829 0830 0831 0832 0833 0834 "
    "0835 0839 0840 0841 0842 0843 0844 0845 0849 0850 0851 0852 0853 0854 0855 0859 "
    "0860 0861 0870 0871 0872 0873 0874 0875 0880 0881 0882 0889 0890 0891 0892 0900 "
    "0901 0902 0903 0904 0905 0906 0907 0911 0912 0913 0914 0915 0916 0917 0918 0919 "
    "0920 0921 0922 0923 0924 0925 0929 0931 0932 0940 0941 0942 0943 0944 0945 0946 "
    "0947 0948 0949 0951 0952 0953 0960 0961 0962 0963 0964 0969 0971 0972 0973 0974 "
    "0975 0976 0977 0978 0979 0981 0982 0983 0984 0985 0986 0987 0988 0989 0990 0991 "
    "0992 0993 0994 0995 0996 0997 0998 0999 1000 1001 1002 1003 1004 1005 1006 2100 "
    "2101 2102 2103 2104 2105 2106 2109 3101 3102 3103 3104 3105 3109 ";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

template <size_t N>
QStringList FromArray(const char* const (&texts)[N]) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(N));
  for (const char* text : texts) list.append(Utf8(text));
  return list;
}

template <size_t N>
QHash<QString, QString> TextsByCode(const TCodeText (&texts)[N]) {
  QHash<QString, QString> map;
  for (const TCodeText& t : texts) map.insert(QString::fromLatin1(t.code), Utf8(t.text));
  return map;
}

// The codes of a blank-separated list.
QStringList Codes(const char* blankSeparated) {
  return QString::fromLatin1(blankSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Two-digit codes from `first` to `last`.
QStringList Numbers(int first, int last) {
  QStringList codes;
  for (int n = first; n <= last; ++n) codes.append(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
  return codes;
}

// lead + "0" to "9", then lead + "A" to "Z" (36 codes).
QStringList Series(char lead) {
  QStringList codes;
  for (char c = '0'; c <= '9'; ++c) codes.append(QString::fromLatin1(std::string{lead, c}.c_str()));
  for (char c = 'A'; c <= 'Z'; ++c) codes.append(QString::fromLatin1(std::string{lead, c}.c_str()));
  return codes;
}

// lead + each character of `seconds`.
QStringList Run(char lead, const char* seconds) {
  QStringList codes;
  for (const char* c = seconds; *c; ++c) codes.append(QString::fromLatin1(std::string{lead, *c}.c_str()));
  return codes;
}

// Items of `codes` in order, each with its description from `texts`, else
// from `rule` (the descriptions shared by ranges of codes), else empty.
template <typename Rule>
QStringList Items(const QStringList& codes, const QHash<QString, QString>& texts, Rule rule) {
  QStringList list;
  list.reserve(codes.size());
  for (const QString& code : codes) {
    QString text = texts.value(code);
    if (text.isEmpty()) text = rule(code);
    list.append(CodeItemText(code, text));
  }
  return list;
}

bool InRange(const QString& code, const char* first, const char* last) {
  return code >= QLatin1String(first) && code <= QLatin1String(last);
}

const QString kPayerCode = QStringLiteral("PAYER CODE");
const QString kReservedCode = QStringLiteral("RESERVED FOR NATIONAL ASSIGNMENT");

// "HH - hh:00 - hh:59 suffix" for HH = 00 to 23 on the twelve-hour clock.
QStringList HourCodes() {
  QStringList list;
  for (int hour = 0; hour < 24; ++hour) {
    const int clock = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    const QString suffix = hour == 0    ? QStringLiteral("Midnight")
                           : hour == 12 ? QStringLiteral("Noon")
                           : hour < 12  ? QStringLiteral("AM")
                                        : QStringLiteral("PM");
    const QString h = QStringLiteral("%1").arg(clock, 2, 10, QLatin1Char('0'));
    list.append(QStringLiteral("%1 - %2:00 - %2:59 %3").arg(hour, 2, 10, QLatin1Char('0')).arg(h, suffix));
  }
  return list;
}

QStringList ConditionCodes() {
  QStringList codes = Numbers(1, 92);
  codes << Codes("A0 A1 A2 A3 A4 A5 A6 A7 A9") << Run('A', "ABCDEFGHIJKLMN") << Run('B', "01234P")
        << Run('C', "1234567A") << Run('D', "0123456789R") << Codes("E0 G0 H0 H2 H3 H4 H5 KX") << Series('M')
        << Codes("P1 P7") << Run('R', "123456789") << Codes("UU W0 W2 W3 W4 W5") << Series('Z');
  return Items(codes, TextsByCode(kConditionTexts), [](const QString& code) {
    if (InRange(code, "12", "16") || code == QLatin1String("62") || code == QLatin1String("64") ||
        code == QLatin1String("65") || code.startsWith(QLatin1Char('M')) || code.startsWith(QLatin1Char('Z')))
      return kPayerCode;
    if (code == QLatin1String("UU")) return QStringLiteral("PAYER CODE (EFFECTIVE 3/2/11)");
    return QString();
  });
}

}  // namespace

QStringList BuiltInOccurrenceCodes() {
  QStringList codes = Codes("01 02 03 04 05 06 09 10 11 12");
  codes << Numbers(16, 52) << Codes("54 55 56 61 62") << Run('A', "123456789") << Run('A', "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
        << Codes("B1 B2 B3 C1 C2 C3");
  return Items(codes, TextsByCode(kOccurrenceTexts), [](const QString& code) {
    if (code == QLatin1String("23") || code == QLatin1String("48") || code == QLatin1String("49") ||
        InRange(code, "AA", "AZ"))
      return kPayerCode;
    if (InRange(code, "A5", "A9")) return kReservedCode;
    return QString();
  });
}

QStringList BuiltInOccurrenceSpanCodes() {
  QStringList list = FromArray(kOccurrenceSpanCodes);
  for (const QString& code : Series('Z')) list.append(CodeItemText(code, kPayerCode));
  return list;
}

namespace {

QStringList ValueCodes() {
  QStringList codes = Codes("01 02 04 05 06 08 09");
  codes << Numbers(10, 35) << Numbers(37, 92) << Run('A', "0123456789AB") << Codes("B1 B2 B3 B7 BA BB")
        << Codes("C1 C2 C3 C7 CA CB D3 D4 D5 D6 FC FD G8 P1 P2 P3") << Series('Q') << Run('Y', "12345")
        << Series('Z');
  return Items(codes, TextsByCode(kValueTexts), [](const QString& code) {
    if (InRange(code, "17", "20") || InRange(code, "62", "65") || InRange(code, "70", "79") ||
        code.startsWith(QLatin1Char('Q')) || code.startsWith(QLatin1Char('Z')))
      return kPayerCode;
    return QString();
  });
}

std::vector<TRevenueCode> MakeRevenueCodes() {
  const QHash<QString, QString> texts = TextsByCode(kRevenueTexts);
  std::vector<TRevenueCode> rows;
  for (const QString& code : Codes(kRevenueCodeList)) rows.push_back({code, texts.value(code)});
  return rows;
}

}  // namespace

QStringList gFacilityTypes;
QStringList gBillClassifications;
QStringList gBillFrequencies;
QStringList gHourCodes;
QStringList gAdmissionTypes;
QStringList gPointsOfOrigin;
QStringList gPatientStatuses;
QStringList gConditionCodes;
QStringList gOccurrenceCodes;
QStringList gOccurrenceSpanCodes;
QStringList gValueCodes;
std::vector<TRevenueCode> gRevenueCodeTable;

void LoadCodeLists() {
  gFacilityTypes = FromArray(kFacilityTypes);
  gBillClassifications = FromArray(kBillClassifications);
  gBillFrequencies = FromArray(kBillFrequencies);
  gHourCodes = HourCodes();
  gAdmissionTypes = FromArray(kAdmissionTypes);
  gPointsOfOrigin = FromArray(kPointsOfOrigin);
  gPatientStatuses = FromArray(kPatientStatuses);
  gConditionCodes = ConditionCodes();
  gOccurrenceCodes = BuiltInOccurrenceCodes();
  gOccurrenceSpanCodes = BuiltInOccurrenceSpanCodes();
  gValueCodes = ValueCodes();
  gRevenueCodeTable.clear();
  for (const TRevenueCode& row : BuiltInRevenueCodes()) AddRevenueCode(row.VACODE, row.VADESC);
}

void FreeCodeLists() {
  for (QStringList* list : {&gFacilityTypes, &gBillClassifications, &gBillFrequencies, &gHourCodes, &gAdmissionTypes,
                            &gPointsOfOrigin, &gPatientStatuses, &gConditionCodes, &gOccurrenceCodes,
                            &gOccurrenceSpanCodes, &gValueCodes}) {
    list->clear();
    list->squeeze();
  }
  std::vector<TRevenueCode>().swap(gRevenueCodeTable);
}

void AddRevenueCode(const QString& code, const QString& description) {
  gRevenueCodeTable.push_back({code, description});
}

const std::vector<TRevenueCode>& BuiltInRevenueCodes() {
  static const std::vector<TRevenueCode> rows = MakeRevenueCodes();
  return rows;
}

QString CodeItemText(const QString& code, const QString& description) {
  return code + QStringLiteral(" - ") + description;
}

QString CodeOfItem(const QString& itemText) {
  const qsizetype at = itemText.indexOf(QStringLiteral(" - "));
  return at < 0 ? itemText : itemText.left(at);
}

QString DescriptionOfItem(const QString& itemText) {
  const qsizetype at = itemText.indexOf(QStringLiteral(" - "));
  return at < 0 ? QString() : itemText.mid(at + 3);
}

QString FindCodeItem(const QStringList& list, const QString& code) {
  for (const QString& item : list)
    if (CodeOfItem(item) == code) return item;
  return QString();
}

const QStringList* CodeListForKey(const QString& key) {
  const auto between = [&key](const char* first, const char* last) {
    return key >= QLatin1String(first) && key <= QLatin1String(last);
  };
  if (key == QLatin1String("FL13") || key == QLatin1String("FL16")) return &gHourCodes;
  if (key == QLatin1String("FL14")) return &gAdmissionTypes;
  if (key == QLatin1String("FL15")) return &gPointsOfOrigin;
  if (key == QLatin1String("FL17")) return &gPatientStatuses;
  if (between("FL18", "FL28")) return &gConditionCodes;
  if (between("FL31", "FL34")) return &gOccurrenceCodes;
  if (between("FL35", "FL36")) return &gOccurrenceSpanCodes;
  if (between("FL39", "FL41")) return &gValueCodes;
  return nullptr;
}
