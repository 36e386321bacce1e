// The relational operators' message texts, in code order. Add a row where
// its code belongs.
#include "engine/sql/KRVAOMessages.h"

namespace {

// Shared by codes 10310, 10312 and 10314, so an edit here changes all three. The placeholders take
// three strings and then an integer, and a caller's arguments have to keep that order.
#define KRV_HIDDEN_FIELD "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"
// One text for four codes, 10306, 10307, 10376 and 10377: the code is what tells these cases
// apart, not the wording.
#define KRV_BAD_FIELD_NO "Invalid field number - FieldNo = %d, FieldCount = %d"
#define KRV_BAD_JOIN_FIELD \
  "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"

// Codes may leave gaps (10310 is followed by 10312), and one text may stand under several codes,
// as with 10328, 10335 and 10340.
const TKRVMessage kRows[] = {
    {10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s"},
    {10304, "Cannot open table %s, InMemory = %d"},
    {10305, "Cannot find field %s"},
    {10306, KRV_BAD_FIELD_NO},
    {10307, KRV_BAD_FIELD_NO},
    {10308, "Nil pointer occured"},
    {10309, "Invalid field link: table name = %s, FieldNo = %d"},
    {10310, KRV_HIDDEN_FIELD},
    {10312, KRV_HIDDEN_FIELD},
    {10314, KRV_HIDDEN_FIELD},
    {10328, "Cannot compare values for fields: %s, %s. Error: %s"},
    {10330, "Error - different list lengths. L1 = %d, L2 = %d"},
    {10331, KRV_BAD_JOIN_FIELD},
    {10332, KRV_BAD_JOIN_FIELD},
    {10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."},
    {10335, "Cannot compare values for fields: %s, %s. Error: %s"},
    {10336, "Invalid union type = %d"},
    {10337, "Empty field list, item count = %d"},
    {10338, "Error - different list lengths. L1 = %d, L2 = %d"},
    {10339, "Empty field list, item count = %d"},
    {10340, "Cannot compare values for fields: %s, %s. Error: %s"},
    {10341, "Cannot find field %s in table %s"},
    {10342, "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'"},
    {10376, KRV_BAD_FIELD_NO},
    {10377, KRV_BAD_FIELD_NO},
    {10404, "Ambiguous field reference to '%s'"},
    {20243, "Invalid field number in ORDER BY clause: %d"},
    {20245, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"},
    {20269, "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not aggregate, but it uses fields not included into group fields"},
    {30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s"},
};

}  // namespace

// The header's extern declaration has to be seen before this line: a const at namespace scope
// otherwise has internal linkage, and other files could not link to it. The rows have static
// storage, so they last as long as the program.
const TKRVMessageTable gAOMessages(kRows);
