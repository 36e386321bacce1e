// The TIMESTAMP rows of the moment-order tests and of their file made
// before (tests/data/timestamp-order/old-order.krv): every day of kDays at
// every time of kTimes, on both sides of 1899-12-30, then NULL; row K holds
// moment 7K mod n, an order that is no order of the moments.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace krvtest {

inline const char* const kTimeStampDays[] = {"1850-06-01", "1899-12-29", "1899-12-30",
                                             "1899-12-31", "1900-01-01", "2020-02-29"};
inline const char* const kTimeStampTimes[] = {"00:00:00", "00:00:01", "06:30:00", "12:00:00", "18:45:30", "23:59:59"};

// The moments as ISO text, "" for NULL last.
inline std::vector<std::string> TimeStampMoments() {
  std::vector<std::string> moments;
  for (const char* day : kTimeStampDays)
    for (const char* time : kTimeStampTimes) moments.push_back(std::string(day) + " " + time);
  moments.push_back("");
  return moments;
}

// The moment row `k` holds.
inline const std::string& TimeStampOfRow(const std::vector<std::string>& moments, size_t k) {
  return moments[(7 * k) % moments.size()];
}

// The rows as INSERTs into T (K INTEGER, TS ...), K from `firstK` on; for
// SQLite (`peer`) each moment as ISO text and NULL as empty text, which
// sorts below the moments as a NULL column compared with a constant does
// in this engine.
inline std::vector<std::string> TimeStampInserts(int firstK, bool peer) {
  const std::vector<std::string> moments = TimeStampMoments();
  std::vector<std::string> rows;
  for (size_t k = 0; k < moments.size(); ++k) {
    const std::string& moment = TimeStampOfRow(moments, k);
    const std::string value =
        moment.empty() ? (peer ? "''" : "NULL") : (peer ? "" : "TIMESTAMP ") + ("'" + moment + "'");
    rows.push_back("INSERT INTO T (K, TS) VALUES (" + std::to_string(firstK + static_cast<int>(k)) + ", " + value +
                   ")");
  }
  return rows;
}

// The file made before TIMESTAMPs compared by moment, in the tests' data.
inline std::string OldTimeStampOrderFile() {
  const char* dir = std::getenv("KRV_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/timestamp-order/old-order.krv";
}

}  // namespace krvtest
