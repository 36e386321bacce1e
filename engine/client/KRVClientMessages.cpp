// The client components' message texts, in code order. Add a row where its
// code belongs; a test checks that every code appears once.
#include "engine/client/KRVClientMessages.h"

namespace {

const TKRVMessage kRows[] = {
    {20002, "Invalid session name '%s'"},
    {20007, "Database Engine is not initialized"},
    {20034, "No SQL statement available"},
    {20048, "Invalid index name '%s'"},
    {20049, "Cannot find index field '%s'"},
    {20050, "Cannot find index field '%s'"},
    {20199, "Problem occured while copying table '%s': '%s'"},
    {20238, "Cannot convert database to the new format. Please contact %s with this issue"},
    {20303, "There is not enough free space on drive to perform required operation with the database file."},
    // A long operation with a wait window was started while another one
    // runs (from a message processed between the first one's steps).
    {20410, "Another long operation is already running: '%s'"},
    {30031, "Field #%d not found"},
    {30032, "Field #%d not found"},
    {30039, "Not implemented yet"},
    {30141, "Cannot perform this operation on an open dataset"},
    {30142, "No SQL statement available"},
    {30349, "Field '%s' not found"},
    {30449, "Create database error: '%s'"},
};

}  // namespace

const TKRVMessageTable gClientMessages(kRows);
