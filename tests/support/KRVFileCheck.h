// A check of a whole database file after the fact, as a repair tool would
// make it: every table reads whole in its natural order and through each of
// its indexes, and every page that holds content is one the free-space maps
// give out as used, owned by a table the file lists. A page a session wrote
// without owning it (a stale page of refused work written over a page
// another session took) shows as one of these.
#pragma once

#include <string>
#include <vector>

#include "engine/disk/crypto/KRVPageEncryption.h"

namespace krvtest {

// What is wrong with the file, a line each; empty when it is whole. The
// file is opened alone (no other session may be connected).
std::vector<std::string> CheckDatabaseFile(const std::string& file, const TKRVPassword& password = {});

}  // namespace krvtest
