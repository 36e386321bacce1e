/*
 * Tests one database file in two passes and collects one line of text per finding. The first pass
 * opens a client session and compares the rows each table yields by its natural order, by its
 * indexes and by its record count. The second opens the file at page level and holds each page
 * header against the free-space maps and the table list. The session is gone before the page pass
 * opens the file, and an exception in either pass becomes a finding, so one cannot keep the other
 * from running.
 */
#include "KRVFileCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPageFormat.h"

namespace krvtest {

namespace {

// Rethrows to get at the message whatever the type. The pointer must not be null, which holds for
// callers that pass current_exception() from inside a handler.
std::string Text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// The rows of `table` read from its first to its last in the order set.
int64_t CountRows(TKRVTable& table) {
  int64_t rows = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    // The values are dropped: fetching them is the test, since a field that cannot be read throws
    // and ends up as a finding for the table.
    for (int32_t i = 0; i < table.FieldCount(); ++i) (void)table.Field(i)->GetValue();
    ++rows;
  }
  return rows;
}

// Every table whole, by its natural order and by each stored index.
void CheckTables(const std::string& file, const TKRVPassword& password, std::vector<std::string>& found) {
  TKRVLocalSession s;
  s.DatabaseName = "FileCheck";
  s.DatabaseFileName = file;
  s.Password = password;
  s.SetConnected(true);
  TKRVStringList names;
  s.GetTableNames(names);
  for (const std::string& name : names) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &s;
    t->SetDatabaseName("FileCheck");
    t->SetTableName(name);
    // A failure costs only the rest of this table; the loop goes on with the next name and a new
    // table object.
    try {
      t->Open();
      const int64_t counted = t->RecordCount();
      const int64_t natural = CountRows(*t);
      if (natural != counted)
        found.push_back("table " + name + ": " + std::to_string(natural) + " rows read, " + std::to_string(counted) +
                        " counted");
      // The names are copied before the first SetIndexName, so the loop below does not lean on the
      // definitions while the table changes its order.
      std::vector<std::string> indexes;
      const TKRVAdvIndexDefs& defs = t->AdvIndexDefs();
      for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (!defs.GetItem(i)->Temporary && !defs.GetItem(i)->Name.empty()) indexes.push_back(defs.GetItem(i)->Name);
      for (const std::string& index : indexes) {
        t->SetIndexName(index);
        const int64_t byIndex = CountRows(*t);
        // Compared with the rows read, not with the stored count: at 10 counted, 9 read and 9 by
        // index, only the count is reported, not every index as well.
        if (byIndex != natural)
          found.push_back("table " + name + ": index " + index + " reaches " + std::to_string(byIndex) + " of " +
                          std::to_string(natural) + " rows");
      }
      t->Close();
    } catch (...) {
      found.push_back("table " + name + ": " + Text(std::current_exception()));
    }
  }
  s.SetConnected(false);
}

// Every page with content is one the maps give out as used; a page of
// records belongs to a table the list holds.
void CheckPages(const std::string& file, const TKRVPassword& password, std::vector<std::string>& found) {
  TKRVDiskPageManager pages;
  bool readOnly = true, repair = false, multiUser = false;
  pages.OpenDatabase(file, password, readOnly, repair, false, multiUser);
  // Noted only; the page checks still run.
  if (repair) found.push_back("the file needs a repair");
  TKRVSystemDirectory directory(pages);
  // The order matters: the directory gives the entry of the table list, and the list must be read
  // before its records can be taken.
  directory.ReadDirectory();
  TKRVTableListFile list(pages);
  list.OpenTableList(directory.FindEntry(TKRVSystemDirectory::kTableListFile));
  list.ReadTableList();
  std::set<int32_t> tables;
  for (const TKRVTableListFile::TRecord& r : list.Records()) tables.insert(r.TableId);
  TKRVDatabaseFreeSpaceManager& maps = *pages.FreeSpaceManager();
  uint8_t header[KRVPageHeader::kSize];
  // Starts at 1, so page 0 is not examined.
  for (int32_t pageNo = 1; pageNo < maps.TotalPageCount(); ++pageNo) {
    if (maps.IsServicePage(pageNo)) continue;
    try {
      // Only the header is fetched. A page that cannot be read gives one finding and the walk goes
      // on.
      pages.ReadPageBytes(header, pageNo, 0, KRVPageHeader::kSize);
    } catch (...) {
      found.push_back("page " + std::to_string(pageNo) + " cannot be read: " + Text(std::current_exception()));
      continue;
    }
    // Without the magic bytes the page counts as having no content, whatever the maps say of it.
    if (std::memcmp(header, kKRVPageMagic, KRVPageHeader::kMagicSize) != 0) continue;
    const int32_t counter = KRVGetI32LE(header + KRVPageHeader::kChangeCounter);
    if (counter < 0 || counter > kKRVChangeCounterWrap) continue;  // freed
    const uint16_t kind = KRVGetU16LE(header + KRVPageHeader::kPageType);
    const int32_t table = KRVGetI32LE(header + KRVPageHeader::kTableId);
    const std::string page = "page " + std::to_string(pageNo) + " (kind " + std::to_string(kind) + ", table id " +
                             std::to_string(table) + ")";
    // A page yields one finding at most: one that is marked free is not also looked up in the
    // table list.
    if (!maps.IsPageUsed(pageNo)) {
      found.push_back(page + " holds content, but the maps mark it free");
    } else if (kind == kKRVPageTableRecord && !tables.contains(table)) {
      found.push_back(page + " holds records of a table the file does not list");
    }
  }
  pages.CloseDatabase();
}

}  // namespace

std::vector<std::string> CheckDatabaseFile(const std::string& file, const TKRVPassword& password) {
  std::vector<std::string> found;
  try {
    CheckTables(file, password, found);
  } catch (...) {
    found.push_back("the tables: " + Text(std::current_exception()));
  }
  try {
    CheckPages(file, password, found);
  } catch (...) {
    found.push_back("the pages: " + Text(std::current_exception()));
  }
  return found;
}

}  // namespace krvtest
