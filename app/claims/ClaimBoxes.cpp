#include "app/claims/ClaimBoxes.h"

#include <QHash>

#include <array>

namespace {

// Generated once from the form's box list; edit by hand from now on.
// name, locator, table, column, kind, amount, length, mask, items, case,
// shaded, disabled, place, tab, hint.
const TClaimBox kBoxes[] = {
    {"edt_01A", "01", "tbl_PARTA_Main", "FL01_1", bkEdit, false, 25, "", "", ccNormal, false, false, {17, 20, 260, 15}, 0, "Enter the Provider's name"},
    {"edt_01B", "01", "tbl_PARTA_Main", "FL01_2", bkEdit, false, 25, "", "", ccNormal, false, false, {10, 37, 267, 16}, 1, "Enter the Provider's  address"},
    {"edt_01C", "01", "tbl_PARTA_Main", "FL01_3", bkEdit, false, 25, "", "", ccNormal, false, false, {10, 55, 267, 16}, 2, "Enter the Provider's City, State and Zip"},
    {"edt_01D", "01", "tbl_PARTA_Main", "FL01_4", bkEdit, false, 25, "", "", ccNormal, false, false, {10, 73, 267, 16}, 3, "Enter the Provider's phone number"},
    {"edt_02A", "02", "tbl_PARTA_Main", "FL02_1", bkEdit, false, 25, "", "", ccNormal, false, false, {288, 20, 259, 15}, 4, "Enter the Provider's to Pay name (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02B", "02", "tbl_PARTA_Main", "FL02_2", bkEdit, false, 25, "", "", ccNormal, false, false, {280, 37, 267, 16}, 6, "Enter the Provider's to Pay address (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02C", "02", "tbl_PARTA_Main", "FL02_3", bkEdit, false, 25, "", "", ccNormal, false, false, {280, 55, 267, 16}, 7, "Enter the Provider's to Pay City, State and Zip (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02D", "02", "tbl_PARTA_Main", "FL02_4", bkEdit, false, 25, "", "", ccNormal, false, false, {280, 73, 267, 16}, 8, "Enter the Provider's to Pay phone number (IF FIELD 01 IS DIFFERENT)"},
    {"edt_03A", "03", "tbl_PARTA_Main", "FL03_A", bkEdit, false, 20, "", "", ccNormal, false, false, {581, 20, 257, 15}, 9, "Enter the Patient Control Number"},
    {"edt_03B", "03", "tbl_PARTA_Main", "FL03_B", bkEdit, false, 24, "", "", ccNormal, false, false, {581, 37, 257, 16}, 10, "Enter the Medical Record Number"},
    {"edt_04", "04", "tbl_PARTA_Main", "FL04_1", bkEdit, false, 4, "", "", ccNormal, false, false, {841, 39, 31, 14}, 11, "Type of Bill"},
    {"edt_05sub", "05", "tbl_PARTA_Main", "FL05_2", bkEdit, false, 4, "", "", ccNormal, false, false, {612, 55, 42, 15}, 13, "Enter the Federal Tax ID Number"},
    {"edt_05", "05", "tbl_PARTA_Main", "FL05_1", bkEdit, false, 10, "", "", ccNormal, false, false, {549, 73, 106, 16}, 14, "Enter the Federal Tax ID Number"},
    {"edtD_06A", "06", "tbl_PARTA_Main", "FL06_A", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {659, 73, 68, 16}, 16, "Enter the Statement Cover Period FROM"},
    {"edtD_06B", "06", "tbl_PARTA_Main", "FL06_B", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {735, 73, 68, 16}, 17, "Enter the Statement Cover Period THROUGH"},
    {"edt_07", "07", "tbl_PARTA_Main", "FL07_1", bkMemo, false, 15, "", "", ccNormal, false, false, {808, 55, 85, 34}, 18, "N/A - Unlabeled Field"},
    {"edt_08A", "08", "tbl_PARTA_Main", "FL08_A", bkEdit, false, 19, "", "", ccNormal, false, false, {129, 90, 202, 15}, 19, "Enter the Patient's Insurance ID"},
    {"edt_08B", "08", "tbl_PARTA_Main", "FL08_B", bkEdit, false, 29, "", "", ccNormal, false, false, {21, 108, 310, 15}, 20, "Enter the Patient's Name"},
    {"edt_09A", "09", "tbl_PARTA_Main", "FL09_A", bkEdit, false, 40, "", "", ccNormal, false, false, {452, 90, 441, 16}, 21, "Enter the Patient's Address"},
    {"edt_09B", "09", "tbl_PARTA_Main", "FL09_B", bkEdit, false, 30, "", "", ccNormal, false, false, {344, 108, 343, 16}, 22, "Enter the Patient's City"},
    {"edt_09C", "09", "tbl_PARTA_Main", "FL09_C", bkEdit, false, 2, "", "", ccNormal, false, false, {699, 108, 30, 16}, 23, "Enter the Patient's State"},
    {"edt_09D", "09", "tbl_PARTA_Main", "FL09_D", bkEdit, false, 9, "", "", ccNormal, false, false, {743, 108, 106, 16}, 24, "Enter the Patient's Zip Code"},
    {"edt_09E", "09", "tbl_PARTA_Main", "FL09_E", bkEdit, false, 2, "", "", ccNormal, false, false, {862, 108, 31, 16}, 25, "Enter the Patient's CountryCode"},
    {"edtD_10", "10", "tbl_PARTA_Main", "FL10", bkDate, false, 10, "!99/99/9999;0;_", "", ccNormal, false, false, {15, 144, 88, 16}, 26, "Enter the Patient's Date of Birth"},
    {"edt_11", "11", "tbl_PARTA_Main", "FL11", bkDropList, false, 0, "", "M F U", ccNormal, false, false, {106, 143, 31, 16}, 27, "Select Patient's Gender"},
    {"edtD_12", "12", "tbl_PARTA_Main", "FL12", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {141, 144, 61, 15}, 28, "Enter the Patient's Date of Birth"},
    {"edt_13", "13", "tbl_PARTA_Main", "FL13", bkDropList, false, 0, "", "24 hour texts", ccNormal, false, false, {204, 143, 30, 17}, 29, "Code indicating the point of patient origin for this admission or visit"},
    {"edt_14", "14", "tbl_PARTA_Main", "FL14", bkDropList, false, 0, "", "", ccNormal, false, false, {232, 143, 30, 17}, 30, "Enter the Patient's Admission type"},
    {"edt_15", "15", "tbl_PARTA_Main", "FL15", bkDropList, false, 0, "", "", ccNormal, false, false, {268, 143, 30, 17}, 31, "Enter the Patient's Source of Admission"},
    {"edt_16", "16", "tbl_PARTA_Main", "FL16", bkDropList, false, 0, "", "24 hour texts", ccNormal, false, false, {301, 143, 30, 17}, 32, "Discharge Hour (from inpatient care)"},
    {"edt_17", "17", "tbl_PARTA_Main", "FL17", bkDropList, false, 0, "", "", ccNormal, false, false, {333, 143, 30, 17}, 33, "Patient's Status"},
    {"edt_18", "18", "tbl_PARTA_Main", "FL18", bkDropList, false, 0, "", "", ccNormal, false, false, {366, 143, 30, 17}, 34, "Conditions Codes FL18"},
    {"edt_19", "19", "tbl_PARTA_Main", "FL19", bkDropList, false, 0, "", "", ccNormal, false, false, {398, 143, 30, 17}, 35, "Conditions Codes FL19"},
    {"edt_20", "20", "tbl_PARTA_Main", "FL20", bkDropList, false, 0, "", "", ccNormal, false, false, {431, 143, 30, 17}, 36, "Conditions Codes FL20"},
    {"edt_21", "21", "tbl_PARTA_Main", "FL21", bkDropList, false, 0, "", "", ccNormal, false, false, {463, 143, 30, 17}, 37, "Conditions Codes FL21"},
    {"edt_22", "22", "tbl_PARTA_Main", "FL22", bkDropList, false, 0, "", "", ccNormal, false, false, {496, 143, 30, 17}, 38, "Conditions Codes FL22"},
    {"edt_23", "23", "tbl_PARTA_Main", "FL23", bkDropList, false, 0, "", "", ccNormal, false, false, {528, 143, 30, 17}, 39, "Conditions Codes FL23"},
    {"edt_24", "24", "tbl_PARTA_Main", "FL24", bkDropList, false, 0, "", "", ccNormal, false, false, {560, 143, 30, 17}, 40, "Conditions Codes FL24"},
    {"edt_25", "25", "tbl_PARTA_Main", "FL25", bkDropList, false, 0, "", "", ccNormal, false, false, {593, 143, 30, 17}, 41, "Conditions Codes FL25"},
    {"edt_26", "26", "tbl_PARTA_Main", "FL26", bkDropList, false, 0, "", "", ccNormal, false, false, {625, 143, 30, 17}, 42, "Conditions Codes FL26"},
    {"edt_27", "27", "tbl_PARTA_Main", "FL27", bkDropList, false, 0, "", "", ccNormal, false, false, {658, 143, 30, 17}, 43, "Conditions Codes FL27"},
    {"edt_28", "28", "tbl_PARTA_Main", "FL28", bkDropList, false, 0, "", "", ccNormal, false, false, {690, 143, 30, 17}, 44, "Conditions Codes FL28"},
    {"edt_29", "29", "tbl_PARTA_Main", "FL29", bkEdit, false, 2, "", "", ccNormal, false, false, {723, 144, 30, 16}, 45, "Enter the Patient's Condition Codes - Accident State"},
    {"edt_30a", "30", "tbl_PARTA_Main", "FL30_A", bkEdit, false, 11, "", "", ccNormal, true, false, {771, 127, 121, 15}, 46, "N/A - Unlabeled Field"},
    {"edt_30b", "30", "tbl_PARTA_Main", "FL30_B", bkEdit, false, 13, "", "", ccNormal, false, false, {757, 144, 136, 16}, 47, "N/A - Unlabeled Field"},
    {"edt_31A", "31", "tbl_PARTA_Main", "FL31_A", bkDropList, false, 0, "", "", ccNormal, false, false, {10, 179, 31, 17}, 48, "Occurrence Code"},
    {"edtD_31A", "31", "tbl_PARTA_Main", "FL31_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {43, 180, 73, 15}, 49, "Occurrence Date"},
    {"edt_31B", "31", "tbl_PARTA_Main", "FL31_B", bkDropList, false, 0, "", "", ccNormal, false, false, {10, 198, 31, 17}, 50, "Occurrence Code"},
    {"edtD_31B", "31", "tbl_PARTA_Main", "FL31_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {43, 199, 62, 15}, 51, "Occurrence Date"},
    {"edt_32A", "32", "tbl_PARTA_Main", "FL32_A", bkDropList, false, 0, "", "", ccNormal, false, false, {118, 179, 31, 17}, 52, "Occurrence Code"},
    {"edtD_32A", "32", "tbl_PARTA_Main", "FL32_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {151, 180, 73, 15}, 53, "Occurrence Date"},
    {"edt_32B", "32", "tbl_PARTA_Main", "FL32_B", bkDropList, false, 0, "", "", ccNormal, false, false, {118, 198, 31, 17}, 54, "Occurrence Code"},
    {"edtD_32B", "32", "tbl_PARTA_Main", "FL32_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {151, 199, 62, 15}, 55, "Occurrence Date"},
    {"edt_33A", "33", "tbl_PARTA_Main", "FL33_A", bkDropList, false, 0, "", "", ccNormal, false, false, {226, 179, 31, 17}, 56, "Occurrence Code"},
    {"edtD_33A", "33", "tbl_PARTA_Main", "FL33_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {259, 180, 72, 15}, 57, "Occurrence Date"},
    {"edt_33B", "33", "tbl_PARTA_Main", "FL33_B", bkDropList, false, 0, "", "", ccNormal, false, false, {226, 198, 31, 17}, 58, "Occurrence Code"},
    {"edtD_33B", "33", "tbl_PARTA_Main", "FL33_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {259, 199, 62, 15}, 59, "Occurrence Date"},
    {"edt_34A", "34", "tbl_PARTA_Main", "FL34_A", bkDropList, false, 0, "", "", ccNormal, false, false, {333, 179, 31, 17}, 60, "Occurrence Code"},
    {"edtD_34A", "34", "tbl_PARTA_Main", "FL34_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {367, 180, 72, 15}, 61, "Enter Service Related Date"},
    {"edt_34B", "34", "tbl_PARTA_Main", "FL34_B", bkDropList, false, 0, "", "", ccNormal, false, false, {333, 198, 31, 17}, 62, "Occurrence Code"},
    {"edtD_34B", "34", "tbl_PARTA_Main", "FL34_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {367, 199, 62, 15}, 63, "Enter Service Related Date"},
    {"edt_35A", "35", "tbl_PARTB_Main", "FL35_A", bkDropList, false, 0, "", "", ccNormal, false, false, {441, 179, 31, 17}, 64, "Occurrence Code"},
    {"edtD_35A", "35", "tbl_PARTB_Main", "FL35_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {474, 180, 73, 15}, 65, "Occurrence Span Date"},
    {"edtD_35A2", "35", "tbl_PARTB_Main", "FL35_A2", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {550, 180, 73, 15}, 66, "Occurrence Span Date"},
    {"edt_35B", "35", "tbl_PARTB_Main", "FL35_B", bkDropList, false, 0, "", "", ccNormal, false, false, {441, 198, 31, 17}, 67, "Occurrence Code"},
    {"edtD_35B", "35", "tbl_PARTB_Main", "FL35_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {474, 199, 62, 15}, 68, "Occurrence Span Date"},
    {"edtD_35B2", "35", "tbl_PARTB_Main", "FL35_B2", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {550, 199, 62, 15}, 69, "Occurrence Span Date"},
    {"edt_36A", "36", "tbl_PARTB_Main", "FL36_A", bkDropList, false, 0, "", "", ccNormal, false, false, {624, 179, 31, 17}, 70, "Occurrence Code"},
    {"edtD_36A", "36", "tbl_PARTB_Main", "FL36_A1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {658, 181, 72, 15}, 71, "Occurrence Span Date"},
    {"edtD_36A2", "36", "tbl_PARTB_Main", "FL36_A2", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {735, 181, 71, 15}, 72, "Occurrence Span Date"},
    {"edt_36B", "36", "tbl_PARTB_Main", "FL36_B", bkDropList, false, 0, "", "", ccNormal, false, false, {624, 198, 31, 17}, 73, "Occurrence Code"},
    {"edtD_36B", "36", "tbl_PARTB_Main", "FL36_B1", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {658, 199, 59, 15}, 74, "Occurrence Span Date"},
    {"edtD_36B2", "36", "tbl_PARTB_Main", "FL36_B2", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, true, false, {735, 199, 60, 15}, 75, "Occurrence Span Date"},
    {"edt_37A", "37", "tbl_PARTB_Main", "FL37_A", bkEdit, false, 13, "", "", ccNormal, false, false, {808, 180, 85, 16}, 76, "N/A - Unlabeled Field"},
    {"edt_37B", "37", "tbl_PARTB_Main", "FL37_B", bkEdit, false, 13, "", "", ccNormal, true, false, {808, 198, 84, 16}, 77, "N/A - Unlabeled Field"},
    {"edt_38A", "38", "tbl_PARTB_Main", "FL38_A", bkEdit, false, 40, "", "", ccNormal, true, false, {65, 217, 396, 16}, 78, "Enter the Responsible's address"},
    {"edt_38B", "38", "tbl_PARTB_Main", "FL38_B", bkEdit, false, 40, "", "", ccNormal, true, false, {65, 234, 396, 16}, 79, "Enter the Responsible's address"},
    {"edt_38C1", "38", "tbl_PARTB_Main", "FL38_C1", bkEdit, false, 40, "", "", ccNormal, true, false, {65, 251, 396, 16}, 80, "Enter the Responsible's city"},
    {"edt_38C2", "38", "tbl_PARTB_Main", "FL38_C2", bkEdit, false, 40, "", "", ccNormal, true, false, {65, 268, 396, 16}, 81, "Enter the Responsible's state"},
    {"edt_38C3", "38", "tbl_PARTB_Main", "FL38_C3", bkEdit, false, 40, "", "", ccNormal, true, false, {65, 285, 396, 16}, 82, "Enter the Responsible's zipcode"},
    {"edt_39A", "39", "tbl_PARTB_Main", "FL39_A", bkDropList, false, 0, "", "", ccNormal, false, false, {473, 232, 31, 17}, 83, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39A", "39", "tbl_PARTB_Main", "FL39_A1", bkMemo, true, 9, "", "", ccNormal, false, false, {506, 233, 105, 17}, 84, "Value Code Amount"},
    {"edt_39B", "39", "tbl_PARTB_Main", "FL39_B", bkDropList, false, 0, "", "", ccNormal, true, false, {473, 250, 31, 17}, 89, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39B", "39", "tbl_PARTB_Main", "FL39_B1", bkMemo, true, 9, "", "", ccNormal, true, false, {506, 252, 105, 17}, 90, "Value Code Amount"},
    {"edt_39C", "39", "tbl_PARTB_Main", "FL39_C", bkDropList, false, 0, "", "", ccNormal, false, false, {473, 268, 31, 17}, 95, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39C", "39", "tbl_PARTB_Main", "FL39_C1", bkMemo, true, 9, "", "", ccNormal, false, false, {506, 268, 105, 19}, 96, "Value Code Amount"},
    {"edt_39D", "39", "tbl_PARTB_Main", "FL39_D", bkDropList, false, 0, "", "", ccNormal, true, false, {473, 286, 31, 17}, 101, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39D", "39", "tbl_PARTB_Main", "FL39_D1", bkMemo, true, 9, "", "", ccNormal, true, false, {506, 288, 105, 16}, 102, "Value Code Amount"},
    {"edt_40A", "40", "tbl_PARTB_Main", "FL40_A", bkDropList, false, 0, "", "", ccNormal, false, false, {613, 232, 31, 17}, 85, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40A", "40", "tbl_PARTB_Main", "FL40_A1", bkMemo, true, 9, "", "", ccNormal, false, false, {646, 234, 105, 17}, 86, "Value Code Amount"},
    {"edt_40B", "40", "tbl_PARTB_Main", "FL40_B", bkDropList, false, 0, "", "", ccNormal, true, false, {613, 250, 31, 17}, 91, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40B", "40", "tbl_PARTB_Main", "FL40_B1", bkMemo, true, 9, "", "", ccNormal, true, false, {646, 252, 105, 17}, 92, "Value Code Amount"},
    {"edt_40C", "40", "tbl_PARTB_Main", "FL40_C", bkDropList, false, 0, "", "", ccNormal, false, false, {613, 268, 31, 17}, 97, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40C", "40", "tbl_PARTB_Main", "FL40_C1", bkMemo, true, 9, "", "", ccNormal, false, false, {646, 270, 105, 19}, 98, "Value Code Amount"},
    {"edt_40D", "40", "tbl_PARTB_Main", "FL40_D", bkDropList, false, 0, "", "", ccNormal, true, false, {613, 286, 31, 17}, 103, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40D", "40", "tbl_PARTB_Main", "FL40_D1", bkMemo, true, 9, "", "", ccNormal, true, false, {646, 288, 105, 16}, 104, "Value Code Amount"},
    {"edt_41A", "41", "tbl_PARTB_Main", "FL41_A", bkDropList, false, 0, "", "", ccNormal, false, false, {753, 232, 31, 17}, 87, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41A", "41", "tbl_PARTB_Main", "FL41_A1", bkMemo, true, 9, "", "", ccNormal, false, false, {786, 233, 105, 17}, 88, "Value Code Amount"},
    {"edt_41B", "41", "tbl_PARTB_Main", "FL41_B", bkDropList, false, 0, "", "", ccNormal, true, false, {753, 250, 31, 17}, 93, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41B", "41", "tbl_PARTB_Main", "FL41_B1", bkMemo, true, 9, "", "", ccNormal, true, false, {786, 251, 105, 17}, 94, "Value Code Amount"},
    {"edt_41C", "41", "tbl_PARTB_Main", "FL41_C", bkDropList, false, 0, "", "", ccNormal, false, false, {753, 268, 31, 17}, 99, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41C", "41", "tbl_PARTB_Main", "FL41_C1", bkMemo, true, 9, "", "", ccNormal, false, false, {786, 269, 105, 19}, 100, "Value Code Amount"},
    {"edt_41D", "41", "tbl_PARTB_Main", "FL41_D", bkDropList, false, 0, "", "", ccNormal, true, false, {753, 286, 31, 17}, 105, "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41D", "41", "tbl_PARTB_Main", "FL41_D1", bkMemo, true, 9, "", "", ccNormal, true, false, {786, 287, 105, 16}, 106, "Value Code Amount"},
    {"edtD_CreationDate", "45", "tbl_PARTC_Main", "Creation_Date", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {489, 716, 74, 16}, 112, "Enter Medical Condition Date"},
    {"edt_TotalCharges", "47", "", "", bkEdit, false, 0, "", "", ccNormal, false, true, {653, 717, 106, 15}, 113, ""},
    {"edt_TotalNonCovCharges", "48", "", "", bkEdit, false, 0, "", "", ccNormal, false, true, {762, 717, 103, 15}, 114, ""},
    {"edt_49A", "49", "tbl_PARTB_Main", "FL49_A", bkEdit, false, 6, "", "", ccNormal, false, false, {11, 717, 47, 16}, 108, "N/A - Unlabeled Field"},
    {"edt_50A", "50", "tbl_PARTD_Main", "FL50_A", bkEdit, false, 25, "", "", ccNormal, false, false, {9, 752, 247, 16}, 115, "Primary Payer Name"},
    {"edt_50B", "50", "tbl_PARTD_Main", "FL50_B", bkEdit, false, 25, "", "", ccNormal, true, false, {9, 770, 247, 16}, 121, "Secondary Payer Name"},
    {"edt_50C", "50", "tbl_PARTD_Main", "FL50_C", bkEdit, false, 25, "", "", ccNormal, false, false, {9, 788, 247, 16}, 127, "Tertiary Payer Name"},
    {"edt_51A", "51", "tbl_PARTD_Main", "FL51_A", bkEdit, false, 25, "", "", ccNormal, false, false, {257, 752, 160, 16}, 116, "Indicate the Insured's unique ID"},
    {"edt_51B", "51", "tbl_PARTD_Main", "FL51_B", bkEdit, false, 25, "", "", ccNormal, true, false, {257, 770, 160, 16}, 122, "Indicate the Insured's unique ID"},
    {"edt_51C", "51", "tbl_PARTD_Main", "FL51_C", bkEdit, false, 25, "", "", ccNormal, false, false, {257, 787, 160, 16}, 128, "Indicate the Insured's unique ID"},
    {"edt_52A", "52", "tbl_PARTD_Main", "FL52_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {419, 751, 20, 17}, 117, "Release of Information"},
    {"edt_52B", "52", "tbl_PARTD_Main", "FL52_B", bkDropList, false, 0, "", "Y N", ccNormal, true, false, {419, 769, 20, 17}, 123, "Release of Information"},
    {"edt_52C", "52", "tbl_PARTD_Main", "FL52_C", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {419, 787, 20, 17}, 129, "Release of Information"},
    {"edt_53A", "53", "tbl_PARTD_Main", "FL53_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {452, 751, 20, 17}, 118, "Release of Information"},
    {"edt_53B", "53", "tbl_PARTD_Main", "FL53_B", bkDropList, false, 0, "", "Y N", ccNormal, true, false, {452, 769, 20, 17}, 124, "Release of Information"},
    {"edt_53C", "53", "tbl_PARTD_Main", "FL53_C", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {452, 787, 20, 17}, 130, "Release of Information"},
    {"edt_54A", "54", "tbl_PARTD_Main", "FL54_A", bkMemo, true, 9, "", "", ccNormal, false, false, {474, 752, 105, 16}, 119, "Value Code Amount"},
    {"edt_54B", "54", "tbl_PARTD_Main", "FL54_B", bkMemo, true, 9, "", "", ccNormal, true, false, {474, 769, 105, 16}, 125, "Value Code Amount"},
    {"edt_54C", "54", "tbl_PARTD_Main", "FL54_C", bkMemo, true, 9, "", "", ccNormal, false, false, {474, 786, 105, 16}, 131, "Value Code Amount"},
    {"edt_55A", "55", "tbl_PARTD_Main", "FL55_A", bkMemo, true, 9, "", "", ccNormal, false, false, {580, 752, 118, 16}, 120, "Value Code Amount"},
    {"edt_55B", "55", "tbl_PARTD_Main", "FL55_B", bkMemo, true, 9, "", "", ccNormal, true, false, {580, 770, 118, 16}, 126, "Value Code Amount"},
    {"edt_55C", "55", "tbl_PARTD_Main", "FL55_C", bkMemo, true, 9, "", "", ccNormal, false, false, {580, 786, 118, 16}, 132, "Value Code Amount"},
    {"edt_56", "56", "tbl_PARTD_Main", "FL56", bkEdit, false, 15, "", "", ccNormal, false, false, {732, 734, 161, 16}, 133, "NPI Number"},
    {"edt_57A", "57", "tbl_PARTD_Main", "FL57_A", bkEdit, false, 15, "", "", ccNormal, false, false, {732, 752, 161, 16}, 134, "Other Provider ID"},
    {"edt_57B", "57", "tbl_PARTD_Main", "FL57_B", bkEdit, false, 15, "", "", ccNormal, true, false, {732, 771, 161, 16}, 135, "Other Provider ID"},
    {"edt_57C", "57", "tbl_PARTD_Main", "FL57_C", bkEdit, false, 15, "", "", ccNormal, false, false, {732, 788, 161, 16}, 136, "Other Provider ID"},
    {"edt_58A", "58", "tbl_PARTD_Main", "FL58_A", bkEdit, false, 25, "", "", ccNormal, false, false, {9, 824, 279, 16}, 137, "Insured's Name (Policy Holder)"},
    {"edt_58B", "58", "tbl_PARTD_Main", "FL58_B", bkEdit, false, 25, "", "", ccNormal, true, false, {9, 842, 279, 16}, 142, "Insured's Name (Policy Holder)"},
    {"edt_58C", "58", "tbl_PARTD_Main", "FL58_C", bkEdit, false, 25, "", "", ccNormal, false, false, {9, 860, 279, 16}, 147, "Insured's Name (Policy Holder)"},
    {"edt_59A", "59", "tbl_PARTD_Main", "FL59_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {289, 823, 31, 17}, 138, "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_59B", "59", "tbl_PARTD_Main", "FL59_B", bkDropList, false, 0, "", "Y N", ccNormal, true, false, {289, 841, 31, 17}, 143, "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_59C", "59", "tbl_PARTD_Main", "FL59_C", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {289, 859, 31, 17}, 148, "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_60A", "60", "tbl_PARTD_Main", "FL60_A", bkEdit, false, 20, "", "", ccNormal, false, false, {322, 824, 214, 16}, 139, "Indicate the Insured's unique ID"},
    {"edt_60B", "60", "tbl_PARTD_Main", "FL60_B", bkEdit, false, 20, "", "", ccNormal, true, false, {322, 842, 214, 16}, 144, "Indicate the Insured's unique ID"},
    {"edt_60C", "60", "tbl_PARTD_Main", "FL60_C", bkEdit, false, 20, "", "", ccNormal, false, false, {322, 860, 214, 16}, 149, "Indicate the Insured's unique ID"},
    {"edt_61A", "61", "tbl_PARTD_Main", "FL61_A", bkEdit, false, 14, "", "", ccNormal, false, false, {538, 824, 160, 16}, 140, "Indicate the Insured Group Name"},
    {"edt_61B", "61", "tbl_PARTD_Main", "FL61_B", bkEdit, false, 14, "", "", ccNormal, true, false, {538, 842, 160, 16}, 145, "Indicate the Insured Group Name"},
    {"edt_61C", "61", "tbl_PARTD_Main", "FL61_C", bkEdit, false, 14, "", "", ccNormal, false, false, {538, 860, 160, 16}, 150, "Indicate the Insured Group Name"},
    {"edt_62A", "62", "tbl_PARTD_Main", "FL62_A", bkEdit, false, 17, "", "", ccNormal, false, false, {699, 824, 194, 16}, 141, "Indicate the Insured Group Number"},
    {"edt_62B", "62", "tbl_PARTD_Main", "FL62_B", bkEdit, false, 17, "", "", ccNormal, true, false, {699, 842, 194, 16}, 146, "Indicate the Insured Group Number"},
    {"edt_62C", "62", "tbl_PARTD_Main", "FL62_C", bkEdit, false, 17, "", "", ccNormal, false, false, {699, 860, 194, 16}, 151, "Indicate the Insured Group Number"},
    {"edt_63A", "63", "tbl_PARTD_Main", "FL63_A", bkEdit, false, 30, "", "", ccNormal, false, false, {9, 895, 333, 16}, 152, "Indicate the treatment  authorization codes"},
    {"edt_63B", "63", "tbl_PARTD_Main", "FL63_B", bkEdit, false, 30, "", "", ccNormal, true, false, {9, 913, 333, 16}, 153, "Indicate the treatment  authorization codes"},
    {"edt_63C", "63", "tbl_PARTD_Main", "FL63_C", bkEdit, false, 30, "", "", ccNormal, false, false, {9, 931, 333, 16}, 154, "Indicate the treatment  authorization codes"},
    {"edt_64A", "64", "tbl_PARTD_Main", "FL64_A", bkEdit, false, 26, "", "", ccNormal, false, false, {343, 895, 280, 16}, 155, "Indicate the Document Control Number"},
    {"edt_64B", "64", "tbl_PARTD_Main", "FL64_B", bkEdit, false, 26, "", "", ccNormal, true, false, {343, 913, 280, 16}, 156, "Indicate the Document Control Number"},
    {"edt_64C", "64", "tbl_PARTD_Main", "FL64_C", bkEdit, false, 26, "", "", ccNormal, false, false, {343, 931, 280, 16}, 157, "Indicate the Document Control Number"},
    {"edt_65A", "65", "tbl_PARTD_Main", "FL65_A", bkEdit, false, 25, "", "", ccNormal, false, false, {624, 895, 269, 16}, 158, "Indicate the Employer name of the Insured"},
    {"edt_65B", "65", "tbl_PARTD_Main", "FL65_B", bkEdit, false, 25, "", "", ccNormal, true, false, {624, 913, 269, 16}, 159, "Indicate the Employer name of the Insured"},
    {"edt_65C", "65", "tbl_PARTD_Main", "FL65_C", bkEdit, false, 25, "", "", ccNormal, false, false, {624, 931, 269, 16}, 160, "Indicate the Employer name of the Insured"},
    {"edt_66", "66", "tbl_PARTE_Main", "FL66", bkEdit, false, 1, "", "", ccNormal, false, false, {9, 966, 11, 17}, 161, "Diagnosis version Qualifier"},
    {"edt_67", "67", "tbl_PARTE_Main", "FL67", bkEdit, false, 8, "", "", ccNormal, false, false, {21, 948, 74, 17}, 162, "Principal Diagnosis Code"},
    {"iedt_67", "67", "tbl_PARTE_Main", "iFL67", bkEdit, false, 1, "", "", ccNormal, true, false, {95, 948, 11, 17}, 163, "Patient on Admission Indicator"},
    {"edt_67A", "67", "tbl_PARTE_Main", "FL67_A", bkEdit, false, 8, "", "", ccNormal, false, false, {107, 948, 74, 17}, 164, "Principal Diagnosis Code A"},
    {"iedt_67A", "67", "tbl_PARTE_Main", "iFL67_A", bkEdit, false, 1, "", "", ccNormal, true, false, {181, 948, 11, 17}, 165, "Patient on Admission Indicator"},
    {"edt_67B", "67", "tbl_PARTE_Main", "FL67_B", bkEdit, false, 8, "", "", ccNormal, false, false, {193, 948, 74, 17}, 166, "Principal Diagnosis Code B"},
    {"iedt_67B", "67", "tbl_PARTE_Main", "iFL67_B", bkEdit, false, 1, "", "", ccNormal, true, false, {267, 948, 11, 17}, 167, "Patient on Admission Indicator"},
    {"edt_67C", "67", "tbl_PARTE_Main", "FL67_C", bkEdit, false, 8, "", "", ccNormal, false, false, {280, 948, 74, 17}, 168, "Principal Diagnosis Code C"},
    {"iedt_67C", "67", "tbl_PARTE_Main", "iFL67_C", bkEdit, false, 1, "", "", ccNormal, true, false, {353, 948, 11, 17}, 169, "Patient on Admission Indicator"},
    {"edt_67D", "67", "tbl_PARTE_Main", "FL67_D", bkEdit, false, 8, "", "", ccNormal, false, false, {366, 948, 74, 17}, 170, "Principal Diagnosis Code D"},
    {"iedt_67D", "67", "tbl_PARTE_Main", "iFL67_D", bkEdit, false, 1, "", "", ccNormal, true, false, {440, 948, 11, 17}, 171, "Patient on Admission Indicator"},
    {"edt_67E", "67", "tbl_PARTE_Main", "FL67_E", bkEdit, false, 8, "", "", ccNormal, false, false, {452, 948, 74, 17}, 172, "Principal Diagnosis Code E"},
    {"iedt_67E", "67", "tbl_PARTE_Main", "iFL67_E", bkEdit, false, 1, "", "", ccNormal, true, false, {526, 948, 11, 17}, 173, "Patient on Admission Indicator"},
    {"edt_67F", "67", "tbl_PARTE_Main", "FL67_F", bkEdit, false, 8, "", "", ccNormal, false, false, {538, 948, 74, 17}, 174, "Principal Diagnosis Code F"},
    {"iedt_67F", "67", "tbl_PARTE_Main", "iFL67_F", bkEdit, false, 1, "", "", ccNormal, true, false, {612, 948, 11, 17}, 175, "Patient on Admission Indicator"},
    {"edt_67G", "67", "tbl_PARTE_Main", "FL67_G", bkEdit, false, 8, "", "", ccNormal, false, false, {625, 948, 74, 17}, 176, "Principal Diagnosis Code G"},
    {"iedt_67G", "67", "tbl_PARTE_Main", "iFL67_G", bkEdit, false, 1, "", "", ccNormal, true, false, {699, 948, 11, 17}, 177, "Patient on Admission Indicator"},
    {"edt_67H", "67", "tbl_PARTE_Main", "FL67_H", bkEdit, false, 8, "", "", ccNormal, false, false, {711, 948, 74, 17}, 178, "Principal Diagnosis Code H"},
    {"iedt_67H", "67", "tbl_PARTE_Main", "iFL67_H", bkEdit, false, 1, "", "", ccNormal, true, false, {785, 948, 11, 17}, 179, "Patient on Admission Indicator"},
    {"edt_67I", "67", "tbl_PARTE_Main", "FL67_I", bkEdit, false, 8, "", "", ccNormal, false, false, {21, 966, 74, 17}, 180, "Principal Diagnosis Code I"},
    {"iedt_67I", "67", "tbl_PARTE_Main", "iFL67_I", bkEdit, false, 1, "", "", ccNormal, true, false, {95, 966, 11, 17}, 181, "Patient on Admission Indicator"},
    {"edt_67J", "67", "tbl_PARTE_Main", "FL67_J", bkEdit, false, 8, "", "", ccNormal, false, false, {107, 966, 74, 17}, 182, "Principal Diagnosis Code J"},
    {"iedt_67J", "67", "tbl_PARTE_Main", "iFL67_J", bkEdit, false, 1, "", "", ccNormal, true, false, {181, 966, 11, 17}, 183, "Patient on Admission Indicator"},
    {"edt_67K", "67", "tbl_PARTE_Main", "FL67_K", bkEdit, false, 8, "", "", ccNormal, false, false, {193, 966, 74, 17}, 184, "Principal Diagnosis Code K"},
    {"iedt_67K", "67", "tbl_PARTE_Main", "iFL67_K", bkEdit, false, 1, "", "", ccNormal, true, false, {267, 966, 11, 17}, 185, "Patient on Admission Indicator"},
    {"edt_67L", "67", "tbl_PARTE_Main", "FL67_L", bkEdit, false, 8, "", "", ccNormal, false, false, {280, 966, 74, 17}, 186, "Principal Diagnosis Code L"},
    {"iedt_67L", "67", "tbl_PARTE_Main", "iFL67_L", bkEdit, false, 1, "", "", ccNormal, true, false, {353, 966, 11, 17}, 187, "Patient on Admission Indicator"},
    {"edt_67M", "67", "tbl_PARTE_Main", "FL67_M", bkEdit, false, 8, "", "", ccNormal, false, false, {366, 966, 74, 17}, 188, "Principal Diagnosis Code M"},
    {"iedt_67M", "67", "tbl_PARTE_Main", "iFL67_M", bkEdit, false, 1, "", "", ccNormal, true, false, {440, 966, 11, 17}, 189, "Patient on Admission Indicator"},
    {"edt_67N", "67", "tbl_PARTE_Main", "FL67_N", bkEdit, false, 8, "", "", ccNormal, false, false, {452, 966, 74, 17}, 190, "Principal Diagnosis Code N"},
    {"iedt_67N", "67", "tbl_PARTE_Main", "iFL67_N", bkEdit, false, 1, "", "", ccNormal, true, false, {526, 966, 11, 17}, 191, "Patient on Admission Indicator"},
    {"edt_67O", "67", "tbl_PARTE_Main", "FL67_O", bkEdit, false, 8, "", "", ccNormal, false, false, {538, 966, 74, 17}, 192, "Principal Diagnosis Code O"},
    {"iedt_67O", "67", "tbl_PARTE_Main", "iFL67_O", bkEdit, false, 1, "", "", ccNormal, true, false, {612, 966, 11, 17}, 193, "Patient on Admission Indicator"},
    {"edt_67P", "67", "tbl_PARTE_Main", "FL67_P", bkEdit, false, 8, "", "", ccNormal, false, false, {625, 966, 74, 17}, 194, "Principal Diagnosis Code P"},
    {"iedt_67P", "67", "tbl_PARTE_Main", "iFL67_P", bkEdit, false, 1, "", "", ccNormal, true, false, {699, 966, 11, 17}, 195, "Patient on Admission Indicator"},
    {"edt_67Q", "67", "tbl_PARTE_Main", "FL67_Q", bkEdit, false, 8, "", "", ccNormal, false, false, {711, 966, 74, 17}, 196, "Principal Diagnosis Code Q"},
    {"iedt_67Q", "67", "tbl_PARTE_Main", "iFL67_Q", bkEdit, false, 1, "", "", ccNormal, true, false, {785, 966, 11, 17}, 197, "Patient on Admission Indicator"},
    {"edt_68a", "68", "tbl_PARTE_Main", "FL68_A", bkEdit, false, 8, "", "", ccNormal, false, false, {809, 948, 82, 17}, 198, ""},
    {"edt_68b", "68", "tbl_PARTE_Main", "FL68_B", bkEdit, false, 9, "", "", ccNormal, false, false, {798, 966, 95, 17}, 199, ""},
    {"edt_69", "69", "tbl_PARTE_Main", "FL69", bkEdit, false, 7, "", "", ccNormal, false, false, {51, 984, 76, 17}, 200, "Indicate the admitting Diagnosis"},
    {"edt_70A", "70", "tbl_PARTE_Main", "FL70_A", bkEdit, false, 7, "", "", ccNormal, false, false, {183, 984, 74, 17}, 201, "Report the Patient's reason diagnosis Code"},
    {"edt_70B", "70", "tbl_PARTE_Main", "FL70_B", bkEdit, false, 7, "", "", ccNormal, false, false, {259, 984, 73, 17}, 202, "Report the Patient's reason diagnosis Code"},
    {"edt_70C", "70", "tbl_PARTE_Main", "FL70_C", bkEdit, false, 7, "", "", ccNormal, false, false, {334, 984, 73, 17}, 203, "Report the Patient's reason diagnosis Code"},
    {"edt_71", "71", "tbl_PARTE_Main", "FL71", bkEdit, false, 9, "", "", ccNormal, false, false, {452, 984, 52, 17}, 204, "Report the prospective payment system code or PPS"},
    {"edt_72A", "72", "tbl_PARTE_Main", "FL72_A", bkEdit, false, 8, "", "", ccNormal, false, false, {529, 984, 72, 17}, 205, "Indicate the External cause of Injury codes"},
    {"iedt_72A", "72", "tbl_PARTE_Main", "iFL72_A", bkEdit, false, 1, "", "", ccNormal, true, false, {601, 984, 11, 17}, 206, "Present on Admission Indicator"},
    {"edt_72B", "72", "tbl_PARTE_Main", "FL72_B", bkEdit, false, 8, "", "", ccNormal, false, false, {614, 984, 72, 17}, 207, "Indicate the External cause of Injury codes"},
    {"iedt_72B", "72", "tbl_PARTE_Main", "iFL72_B", bkEdit, false, 1, "", "", ccNormal, true, false, {687, 984, 11, 17}, 208, "Present on Admission Indicator"},
    {"edt_72C", "72", "tbl_PARTE_Main", "FL72_C", bkEdit, false, 8, "", "", ccNormal, false, false, {701, 984, 72, 17}, 209, "Indicate the External cause of Injury codes"},
    {"iedt_72C", "72", "tbl_PARTE_Main", "iFL72_C", bkEdit, false, 1, "", "", ccNormal, true, false, {774, 984, 11, 17}, 210, "Present on Admission Indicator"},
    {"edt_73", "73", "tbl_PARTE_Main", "FL73", bkEdit, false, 9, "", "", ccNormal, false, false, {797, 984, 96, 17}, 211, "N/A"},
    {"edt_74", "74", "tbl_PARTE_Main", "FL74_C", bkEdit, false, 7, "", "", ccUpper, false, false, {9, 1020, 86, 16}, 212, "Indicate the Principal Code and Date"},
    {"edtD_74", "74", "tbl_PARTE_Main", "FL74_D", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {98, 1020, 73, 16}, 213, "Enter Medical Condition Date"},
    {"edt_74A", "74", "tbl_PARTE_Main", "FL74_CA", bkEdit, false, 7, "", "", ccUpper, false, false, {170, 1020, 84, 16}, 214, "Indicate the Principal Code and Date"},
    {"edtD_74A", "74", "tbl_PARTE_Main", "FL74_DA", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {260, 1020, 73, 16}, 215, "Indicate other procedure Codes and Dates"},
    {"edt_74B", "74", "tbl_PARTE_Main", "FL74_CB", bkEdit, false, 7, "", "", ccUpper, false, false, {335, 1020, 84, 16}, 216, "Indicate the Principal Code and Date"},
    {"edtD_74B", "74", "tbl_PARTE_Main", "FL74_DB", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {421, 1020, 73, 16}, 217, "Indicate other procedure Codes and Dates"},
    {"edt_74C", "74", "tbl_PARTE_Main", "FL74_CC", bkEdit, false, 7, "", "", ccUpper, false, false, {9, 1056, 86, 16}, 218, "Indicate other procedure Codes and Dates"},
    {"edtD_74C", "74", "tbl_PARTE_Main", "FL74_DC", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {98, 1056, 73, 16}, 219, "Indicate other procedure Codes and Dates"},
    {"edt_74D", "74", "tbl_PARTE_Main", "FL74_CD", bkEdit, false, 7, "", "", ccUpper, false, false, {173, 1055, 84, 17}, 220, "Indicate the Principal Code and Date"},
    {"edtD_74D", "74", "tbl_PARTE_Main", "FL74_DD", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {260, 1056, 73, 16}, 221, "Indicate other procedure Codes and Dates"},
    {"edt_74E", "74", "tbl_PARTE_Main", "FL74_CE", bkEdit, false, 7, "", "", ccUpper, false, false, {334, 1056, 85, 16}, 222, "Indicate the Principal Code and Date"},
    {"edtD_74E", "74", "tbl_PARTE_Main", "FL74_DE", bkDate, false, 8, "!99/99/99;0;_", "", ccNormal, false, false, {421, 1056, 73, 16}, 223, "Indicate other procedure Codes and Dates"},
    {"edt_75", "75", "tbl_PARTE_Main", "FL75", bkMemo, false, 16, "", "", ccNormal, false, false, {496, 1011, 51, 60}, 224, "N/A Unlabeled field"},
    {"edt_761", "76", "tbl_PARTE_Main", "FL76", bkEdit, false, 11, "", "", ccNormal, false, false, {638, 1003, 114, 15}, 225, "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_762", "76", "tbl_PARTE_Main", "FL76_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {774, 1002, 22, 16}, 226, "Indicate Attending provider and Identifiers - Provider's Qualifier"},
    {"edt_763", "76", "tbl_PARTE_Main", "FL76_B", bkEdit, false, 10, "", "", ccNormal, false, false, {798, 1003, 95, 15}, 227, "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_764", "76", "tbl_PARTE_Main", "FL76_C", bkEdit, false, 16, "", "", ccNormal, false, false, {573, 1021, 168, 15}, 228, "Indicate Attending provider and Identifiers - Provider's Name"},
    {"edt_765", "76", "tbl_PARTE_Main", "FL76_D", bkEdit, false, 12, "", "", ccNormal, false, false, {765, 1020, 128, 15}, 229, "Indicate Operating provider and Identifiers - Provider's Frst Name"},
    {"edt_771", "77", "tbl_PARTE_Main", "FL77", bkEdit, false, 11, "", "", ccNormal, false, false, {638, 1038, 114, 15}, 230, "Indicate Operating provider and Identifiers - Provider's NPI Number"},
    {"edt_772", "77", "tbl_PARTE_Main", "FL77_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {774, 1037, 22, 16}, 231, "Indicate Operating provider and Identifiers - Provider's Qualifier"},
    {"edt_773", "77", "tbl_PARTE_Main", "FL77_B", bkEdit, false, 10, "", "", ccNormal, false, false, {798, 1038, 95, 15}, 232, "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_774", "77", "tbl_PARTE_Main", "FL77_C", bkEdit, false, 16, "", "", ccNormal, false, false, {573, 1056, 168, 15}, 233, "Indicate Operating provider and Identifiers - Provider's Name"},
    {"edt_775", "77", "tbl_PARTE_Main", "FL77_D", bkEdit, false, 12, "", "", ccNormal, false, false, {765, 1056, 128, 15}, 234, "Indicate Operating provider and Identifiers - Provider's Frst Name"},
    {"edt_786", "78", "tbl_PARTE_Main", "FL78_E", bkEdit, false, 2, "", "", ccNormal, false, false, {605, 1074, 17, 15}, 235, "Other Provider (Individual) Names and Identifiers"},
    {"edt_781", "78", "tbl_PARTE_Main", "FL78", bkEdit, false, 11, "", "", ccNormal, false, false, {638, 1074, 114, 15}, 236, "Indicate Other provider and Identifiers - Provider's NPI Number"},
    {"edt_782", "78", "tbl_PARTE_Main", "FL78_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {774, 1073, 22, 17}, 237, "Indicate Other provider and Identifiers - Provider's Qualifier"},
    {"edt_783", "78", "tbl_PARTE_Main", "FL78_B", bkEdit, false, 10, "", "", ccNormal, false, false, {798, 1074, 95, 15}, 238, "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_784", "78", "tbl_PARTE_Main", "FL78_C", bkEdit, false, 16, "", "", ccNormal, false, false, {573, 1092, 168, 15}, 239, "Indicate Other provider and Identifiers - Provider's Name"},
    {"edt_785", "78", "tbl_PARTE_Main", "FL78_D", bkEdit, false, 12, "", "", ccNormal, false, false, {765, 1092, 128, 15}, 240, "Indicate Other provider and Identifiers - Provider's Frst Name"},
    {"edt_796", "79", "tbl_PARTE_Main", "FL79_E", bkEdit, false, 2, "", "", ccNormal, false, false, {604, 1110, 19, 15}, 241, "Other Provider (Individual) Names and Identifiers"},
    {"edt_791", "79", "tbl_PARTE_Main", "FL79", bkEdit, false, 11, "", "", ccNormal, false, false, {638, 1110, 114, 15}, 242, "Indicate Other provider and Identifiers - Provider's NPI Number"},
    {"edt_792", "79", "tbl_PARTE_Main", "FL79_A", bkDropList, false, 0, "", "Y N", ccNormal, false, false, {774, 1109, 22, 16}, 243, "Indicate Other provider and Identifiers - Provider's Qualifier"},
    {"edt_793", "79", "tbl_PARTE_Main", "FL79_B", bkEdit, false, 10, "", "", ccNormal, false, false, {798, 1110, 95, 15}, 244, "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_794", "79", "tbl_PARTE_Main", "FL79_C", bkEdit, false, 16, "", "", ccNormal, false, false, {573, 1128, 168, 15}, 245, "Indicate Other provider and Identifiers - Provider's Name"},
    {"edt_795", "79", "tbl_PARTE_Main", "FL79_D", bkEdit, false, 12, "", "", ccNormal, false, false, {765, 1128, 128, 15}, 246, "Indicate Other provider and Identifiers - Provider's Frst Name"},
    {"edt_80A", "80", "tbl_PARTE_Main", "FL80_1", bkEdit, false, 19, "", "", ccNormal, false, false, {62, 1074, 204, 16}, 247, "Remarks FL80"},
    {"edt_80B", "80", "tbl_PARTE_Main", "FL80_2", bkEdit, false, 24, "", "", ccNormal, false, false, {10, 1091, 258, 16}, 248, "Remarks FL80"},
    {"edt_80C", "80", "tbl_PARTE_Main", "FL80_3", bkEdit, false, 24, "", "", ccNormal, false, false, {10, 1109, 258, 16}, 249, "Remarks FL80"},
    {"edt_80D", "80", "tbl_PARTE_Main", "FL80_4", bkEdit, false, 24, "", "", ccNormal, false, false, {10, 1127, 258, 16}, 250, "Remarks FL80"},
    {"edt_81A1", "81", "tbl_PARTE_Main", "FL81_A1", bkEdit, false, 2, "", "", ccNormal, false, false, {291, 1073, 19, 16}, 251, ""},
    {"edt_81A2", "81", "tbl_PARTE_Main", "FL81_A2", bkEdit, false, 10, "", "", ccNormal, false, false, {311, 1073, 108, 16}, 252, ""},
    {"edt_81A3", "81", "tbl_PARTE_Main", "FL81_A3", bkMemo, true, 12, "", "", ccNormal, false, false, {420, 1073, 128, 17}, 253, ""},
    {"edt_81B1", "81", "tbl_PARTE_Main", "FL81_B1", bkEdit, false, 2, "", "", ccNormal, true, false, {291, 1092, 19, 16}, 254, ""},
    {"edt_81B2", "81", "tbl_PARTE_Main", "FL81_B2", bkEdit, false, 10, "", "", ccNormal, true, false, {311, 1091, 108, 16}, 255, ""},
    {"edt_81B3", "81", "tbl_PARTE_Main", "FL81_B3", bkMemo, true, 12, "", "", ccNormal, true, false, {420, 1091, 128, 17}, 256, ""},
    {"edt_81C1", "81", "tbl_PARTE_Main", "FL81_C1", bkEdit, false, 2, "", "", ccNormal, false, false, {291, 1109, 19, 16}, 257, ""},
    {"edt_81C2", "81", "tbl_PARTE_Main", "FL81_C2", bkEdit, false, 10, "", "", ccNormal, false, false, {311, 1110, 108, 16}, 258, ""},
    {"edt_81C3", "81", "tbl_PARTE_Main", "FL81_C3", bkMemo, true, 12, "", "", ccNormal, false, false, {420, 1109, 128, 17}, 259, ""},
    {"edt_81D1", "81", "tbl_PARTE_Main", "FL81_D1", bkEdit, false, 2, "", "", ccNormal, true, false, {291, 1127, 19, 16}, 260, ""},
    {"edt_81D2", "81", "tbl_PARTE_Main", "FL81_D2", bkEdit, false, 10, "", "", ccNormal, true, false, {311, 1128, 108, 15}, 261, ""},
    {"edt_81D3", "81", "tbl_PARTE_Main", "FL81_D3", bkMemo, true, 12, "", "", ccNormal, true, false, {420, 1127, 128, 16}, 262, ""},

};

QString Key(const QString& text) { return text.toLower(); }

const QHash<QString, int>& NameIndex() {
  static const QHash<QString, int> index = [] {
    QHash<QString, int> h;
    for (int i = 0; i < static_cast<int>(std::size(kBoxes)); ++i) h.insert(Key(QString::fromLatin1(kBoxes[i].Name)), i);
    return h;
  }();
  return index;
}

const QHash<QString, int>& ColumnIndex() {
  static const QHash<QString, int> index = [] {
    QHash<QString, int> h;
    for (int i = 0; i < static_cast<int>(std::size(kBoxes)); ++i) {
      if (*kBoxes[i].Table == 0) continue;
      h.insert(Key(QString::fromLatin1(kBoxes[i].Table) + '.' + QString::fromLatin1(kBoxes[i].Column)), i);
    }
    return h;
  }();
  return index;
}

}  // namespace

int TClaimBox::DateDigits() const {
  if (Kind != bkDate) return 0;
  return QString::fromLatin1(Mask).count('9');
}

std::span<const TClaimBox> ClaimBoxes() { return {kBoxes, std::size(kBoxes)}; }

int ClaimBoxCount() { return static_cast<int>(std::size(kBoxes)); }

int ClaimBoxIndex(const QString& name) { return NameIndex().value(Key(name), -1); }

const TClaimBox* FindClaimBox(const QString& name) {
  const int i = ClaimBoxIndex(name);
  return i < 0 ? nullptr : &kBoxes[i];
}

const TClaimBox* FindClaimBoxByColumn(const QString& table, const QString& column) {
  const int i = ColumnIndex().value(Key(table + '.' + column), -1);
  return i < 0 ? nullptr : &kBoxes[i];
}

const std::vector<int>& ClaimBoxesOfTable(const QString& table) {
  static const std::array<const char*, 4> kParts = {kTablePartA, kTablePartB, kTablePartD, kTablePartE};
  static const std::array<std::vector<int>, 5> lists = [] {
    std::array<std::vector<int>, 5> l;
    for (int i = 0; i < static_cast<int>(std::size(kBoxes)); ++i) {
      for (size_t p = 0; p < kParts.size(); ++p)
        if (QString::fromLatin1(kBoxes[i].Table) == QLatin1String(kParts[p])) l[p].push_back(i);
      if (QString::fromLatin1(kBoxes[i].Table) == QLatin1String(kTablePartC)) l[4].push_back(i);
    }
    return l;
  }();
  static const std::vector<int> none;
  for (size_t p = 0; p < kParts.size(); ++p)
    if (table.compare(QLatin1String(kParts[p]), Qt::CaseInsensitive) == 0) return lists[p];
  if (table.compare(QLatin1String(kTablePartC), Qt::CaseInsensitive) == 0) return lists[4];
  return none;
}
