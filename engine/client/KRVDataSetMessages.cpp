// The datasets' message texts, in code order. Add a row where its code
// belongs.
#include "engine/client/KRVDataSetMessages.h"

namespace {

// Rows stand in strictly rising code order and no code occurs twice. Many codes share one text,
// such as "Nil pointer occured" for 10034 to 10043, so the number, not the wording, tells one
// failed check from another; rows with equal texts must not be merged. The rows 10325, 20019,
// 20411 and 20412 hold one %s each, so whoever raises them has to supply exactly one name.
const TKRVMessage kRows[] = {
    {10007, "Dataset not in edit or insert mode"},
    {10026, "Cannot retrieve record"},
    {10029, "Dataset is not opened"},
    {10030, "Dataset is not in insert or edit mode"},
    {10032, "Dataset is in read only mode"},
    {10034, "Nil pointer occured"},
    {10035, "Nil pointer occured"},
    {10036, "Nil pointer occured"},
    {10037, "Nil pointer occured"},
    {10038, "Nil pointer occured"},
    {10039, "Nil pointer occured"},
    {10040, "Nil pointer occured"},
    {10041, "Nil pointer occured"},
    {10042, "Nil pointer occured"},
    {10043, "Nil pointer occured"},
    {10048, "Nil pointer occured"},
    {10050, "Nil pointer occured"},
    {10051, "Nil pointer occured"},
    {10065, "Nil pointer occured"},
    {10066, "Nil pointer occured"},
    {10067, "Nil pointer occured"},
    {10068, "Dataset is not opened"},
    {10069, "Dataset is in read only mode"},
    {10070, "Nil pointer occured"},
    {10071, "Nil pointer occured"},
    {10075, "Dataset is not opened"},
    {10076, "Dataset is not in insert or edit mode"},
    {10077, "Dataset is in read only mode"},
    {10078, "Nil pointer occured"},
    // Moving to a record number while a record is edited or inserted.
    {10079, "Dataset is not in browse mode"},
    {10107, "Dataset is in read only mode"},
    {10108, "Nil pointer occured"},
    {10111, "Dataset not in edit or insert mode"},
    {10266, "Nil pointer occured"},
    {10267, "Nil pointer occured"},
    {10268, "Nil pointer occured"},
    {10269, "Nil pointer occured"},
    {10270, "Nil pointer occured"},
    {10271, "Cannot perform LOCATE on a closed dataset"},
    {10275, "Nil pointer occured"},
    {10286, "Nil pointer occured"},
    {10288, "Nil pointer occured"},
    {10296, "Nil pointer occured"},
    {10299, "Nil pointer occured"},
    {10315, "Nil pointer occured"},
    {10316, "Nil pointer occured"},
    {10325, "Cannot find index %s"},
    {10500, "Nil pointer occured"},
    {10503, "Nil pointer occured"},
    {10504, "Nil pointer occured"},
    {20001, "Error creating table handle"},
    {20019, "Field %s is not in the current index"},
    {20411, "Table %s already exists"},
    {20412, "Cannot empty table %s inside a transaction"},
};

}  // namespace

// The array is handed over whole, with no separate row count, so a new row needs no change here.
// The extern declaration in the header gives this const object external linkage; without it the
// name would stay local to this translation unit.
const TKRVMessageTable gDataSetMessages(kRows);
