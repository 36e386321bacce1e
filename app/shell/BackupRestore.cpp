#include "app/shell/BackupRestore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <deque>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <cstring>

#include "app/shell/AppText.h"
#include "app/shell/FileModes.h"
#include "app/shell/ProgramPassword.h"
#include "app/shell/RecordConflict.h"
#include "app/shell/TextCipher.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVQuery.h"
#include "platform/KRVDateTime.h"
#include "platform/KRVRegularFile.h"
#include "platform/dataset/KRVField.h"

namespace {

// The mark on the version record of this build's files, and the name line
// of the closing record (count and digest).
constexpr char kBackupMark[] = "KRV-BACKUP-2";
constexpr char kEndName[] = "tblBackupEnd";

// The restorable names, their tables and how a row is found there: by
// its key column, or by the whole row (empty).
struct TRestoreTarget {
  const char* name;
  const char* table;
  const char* key;
};

const TRestoreTarget kTargets[] = {
    {"tbl_PARTA_Main", "tbl_PARTA_Main", "IDPART_A"},
    {"tbl_PARTB_Main", "tbl_PARTB_Main", "IDPart_B"},
    {"tbl_PARTC_Main", "tbl_PARTC_Main", "IDPart_C"},
    {"tbl_PARTD_Main", "tbl_PARTD_Main", "IDPart_D"},
    {"tbl_PARTE_Main", "tbl_PARTE_Main", "IDPart_E"},
    {"tblUB04_Main", "UB04_Main", ""},
    {"tblCodeCodes", "tblCodeCodes", ""},
    {"tblDiagnosis", "tblDiagnosis", ""},
    {"tblDiagnosisProcedures", "tblDiagnosisProcedures", "ID"},
    {"tblECICode", "tblECICode", "ID"},
    {"tblInsurance", "tblInsurance", "INSURANCEID"},
    {"tblPatient", "tblPatient", "PATIENTID"},
    {"tblPPSCodes", "tblPPSCodes", "ID"},
    {"tblProcedure", "tblProcedure", ""},
    {"tblProvider", "tblProvider", "PROVIDERID"},
    {"tblProvider2", "tblProvider2", "PROVIDERID"},
    {"tblRevCodes", "tblRevCodes", "CODE_ID"},
    {"tblSettings", "tblSettings", "SETTINGSTYPE"},
};

const TRestoreTarget* FindTarget(const std::string& name) {
  for (const TRestoreTarget& t : kTargets)
    if (name == t.name) return &t;
  return nullptr;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// ---- text forms

bool IsIntegerType(TKRVFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLargeint;
}
bool IsFloatType(TKRVFieldType type) { return type == ftFloat || type == ftCurrency || type == ftBCD || type == ftFMTBcd; }
bool IsDateType(TKRVFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}
bool IsTextType(TKRVFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftMemo || type == ftFmtMemo || type == ftWideString ||
         type == ftGuid;
}

std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string FormatFloat(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string FieldText(const TKRVField& field) {
  if (field.IsNull()) return {};
  const TKRVFieldType type = field.DataType();
  if (IsIntegerType(type)) return std::to_string(field.GetAsLargeInt());
  if (IsFloatType(type)) return FormatFloat(field.GetAsFloat());
  if (type == ftBoolean) return field.GetAsBoolean() ? "True" : "False";
  if (IsDateType(type)) {
    TKRVDateTimeParts p{};
    if (!KRVDecodeDateTime(field.GetAsDateTime(), p)) return {};
    const std::string date = Pad(p.Year, 4) + "-" + Pad(p.Month, 2) + "-" + Pad(p.Day, 2);
    const std::string time = Pad(p.Hour, 2) + ":" + Pad(p.Minute, 2) + ":" + Pad(p.Second, 2) + "." + Pad(p.MSec, 3);
    if (type == ftDate) return date;
    if (type == ftTime) return time;
    return date + " " + time;
  }
  return field.GetAsString();
}

bool ParseInt(const std::string& text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(const std::string& text, double& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "yyyy-mm-dd", "hh:mm:ss[.zzz]", both with a blank between; the short
// dates of older builds ("m/d/yyyy") are read too.
bool ParseDateTime(const std::string& text, TKRVFieldType type, TKRVDateTime& value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, n = 0;
  TKRVDateTime date = 0, time = 0;
  const char* at = text.c_str();
  if (type != ftTime) {
    if (std::sscanf(at, "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 ||
        std::sscanf(at, "%2d/%2d/%4d%n", &mo, &d, &y, &n) == 3) {
      if (!KRVTryEncodeDate(y, mo, d, date)) return false;
      at += n;
      if (*at == ' ') ++at;
    } else {
      return false;
    }
  }
  if (*at) {
    n = 0;
    if (std::sscanf(at, "%2d:%2d:%2d.%3d%n", &h, &mi, &s, &ms, &n) != 4) {
      ms = 0;
      n = 0;
      if (std::sscanf(at, "%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3) return false;
    }
    if (at[n] != '\0' || !KRVTryEncodeTime(h, mi, s, ms, time)) return false;
  }
  value = type == ftTime ? time : KRVComposeDateTime(date, time);
  return true;
}

// How a value reaches a query parameter or a table's field.
void ClearValue(TKRVParam& p, TKRVFieldType type) { p.Clear(type); }
void ClearValue(TKRVField& f, TKRVFieldType) { f.Clear(); }
void SetInteger(TKRVParam& p, TKRVFieldType type, int64_t v) {
  if (type == ftLargeint) p.SetAsLargeInt(v);
  else p.SetAsInteger(int32_t(v));
}
void SetInteger(TKRVField& f, TKRVFieldType, int64_t v) { f.SetAsLargeInt(v); }
void SetDateTime(TKRVParam& p, TKRVFieldType type, TKRVDateTime v) {
  if (type == ftDate) p.SetAsDate(v);
  else if (type == ftTime) p.SetAsTime(v);
  else p.SetAsDateTime(v);
}
void SetDateTime(TKRVField& f, TKRVFieldType, TKRVDateTime v) { f.SetAsDateTime(v); }
void SetText(TKRVParam& p, TKRVFieldType type, const std::string& text) {
  if (type == ftMemo || type == ftFmtMemo) p.SetAsMemo(text);
  else p.SetAsString(text);
}
void SetText(TKRVField& f, TKRVFieldType, const std::string& text) { f.SetAsString(text); }

// Sets `target` (a parameter or a field) from the text form of a value of
// `type`; false when the text is not a value of that type. With a null
// `target` it only checks the text.
template <class T>
bool SetFromText(T* target, TKRVFieldType type, const std::string& text) {
  if (text.empty()) {
    if (target) ClearValue(*target, type);
    return true;
  }
  if (IsIntegerType(type)) {
    int64_t v = 0;
    if (!ParseInt(text, v)) return false;
    if (type != ftLargeint && (v < INT32_MIN || v > INT32_MAX)) return false;
    if (target) SetInteger(*target, type, v);
    return true;
  }
  if (IsFloatType(type)) {
    double v = 0;
    if (!ParseDouble(text, v)) return false;
    if (target) target->SetAsFloat(v);
    return true;
  }
  if (type == ftBoolean) {
    if (text != "True" && text != "False") return false;
    if (target) target->SetAsBoolean(text == "True");
    return true;
  }
  if (IsDateType(type)) {
    TKRVDateTime v = 0;
    if (!ParseDateTime(text, type, v)) return false;
    if (target) SetDateTime(*target, type, v);
    return true;
  }
  if (IsTextType(type)) {
    if (target) SetText(*target, type, text);
    return true;
  }
  return false;
}

// ---- the tables as the database has them

struct TColumnInfo {
  std::string name;
  TKRVFieldType type;
  int32_t size;
};

// The columns as the table's definition gives them (no rows are read).
std::vector<TColumnInfo> Columns(TKRVDatabase& db, const std::string& table) {
  TKRVTable t;
  t.SetDatabaseName(db.DatabaseName());
  t.SetTableName(table);
  t.InitFieldDefs();
  std::vector<TColumnInfo> columns;
  TKRVDataFieldDefs& defs = t.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name, defs[i].DataType, defs[i].Size});
  return columns;
}

// Whether `text` reads back as a value of `column`: the one test the
// backup applies before it writes a value and the restore before it takes
// one, so what a backup writes always restores.
bool ValueFits(const TColumnInfo& column, const std::string& text) {
  if (!SetFromText<TKRVField>(nullptr, column.type, text)) return false;
  const bool sizedText = IsTextType(column.type) && column.type != ftMemo && column.type != ftFmtMemo;
  return !(sizedText && column.size > 0 && text.size() > size_t(column.size));
}

// ---- reading lines

// Reads a backup file's lines in order and deciphers them. Every line
// starts again from the key, so lines are deciphered ahead, in blocks of
// about kBlock letters, while the caller works on the
// lines before them; kAhead blocks are deciphered ahead of the caller's, so
// memory does not grow with the file. One worker thread deciphers beside the caller: each
// thread that allocates takes a malloc arena of its own (64 MB of address
// space), and the caller's inserts are slower than the decipher.
// Running out of memory is told as such, never as a damaged line.
class TLineReader {
 public:
  explicit TLineReader(const std::string& fileName) : FKey(TextCipherKey()) {
    // A named pipe, a device or a folder is refused at once, never waited on.
    const TKRVRegularFile file = KRVOpenRegularFile(fileName, O_RDONLY);
    if (file.NotRegular)
      throw EBackupError(KRVNotRegularFileText(fileName, "nothing is restored from it, and the data is as it was."));
    if (file.Handle < 0)
      throw EBackupError("The backup file " + fileName + " cannot be read: " + std::strerror(file.Error));
    if (!FFile.open(file.Handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(file.Handle);
      throw EBackupError("The backup file " + fileName + " cannot be read: " + FFile.errorString().toStdString());
    }
    FSize = FFile.size();
  }
  ~TLineReader() {
    for (auto& block : FAhead)
      if (block.valid()) block.wait();
    {
      const std::lock_guard<std::mutex> hold(FWorkLock);
      FStop = true;
    }
    FWorkReady.notify_one();
    if (FWorker.joinable()) FWorker.join();
  }
  // The next clear line; false at the end. Raises for a line that does not
  // decipher or is longer than any line a backup writes.
  bool Next(std::string& clear) {
    while (FAt >= FBlock.Clear.size()) {
      if (FBlock.Bad >= 0) break;
      if (!NextBlock()) return false;
    }
    if (FBlock.Bad >= 0 && FAt == size_t(FBlock.Bad)) {
      FLine = FBlock.FirstLine + FBlock.Bad;
      if (FBlock.TooLong) throw Damaged("is too long");
      throw Damaged("does not decipher");
    }
    FLine = FBlock.FirstLine + int64_t(FAt);
    FRead += FBlock.Sizes[FAt];
    clear = std::move(FBlock.Clear[FAt++]);
    return true;
  }
  EBackupError Damaged(const std::string& what) const {
    return EBackupError("The backup file is damaged or was not written by this program: line " +
                        std::to_string(FLine) + " " + what + ". Nothing was restored.");
  }
  int64_t Read() const { return FRead; }
  int64_t Size() const { return FSize; }
  // The number (1..) of the line Next gave last.
  int64_t Line() const { return FLine; }

 private:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr size_t kAhead = 1;
  static constexpr size_t kMaxLine = kTextCipherMaxLetters + 2;

  // A block of lines: their letters, then their clear text.
  struct TBlock {
    std::vector<std::string> Raw, Clear;
    std::vector<int64_t> Sizes;  // each line's bytes with its line end
    int64_t FirstLine = 1;
    int64_t Bad = -1;            // the first line that fails, its index
    bool TooLong = false;        // ... because it is too long
  };

  bool NextBlock() {
    if (FAhead.empty()) DecipherNext();
    if (FAhead.empty()) return false;
    try {
      FBlock = FAhead.front().get();
    } catch (const std::bad_alloc&) {
      FAhead.pop_front();
      throw EBackupError("There is not enough memory to read the backup file. Nothing was restored.");
    }
    FAhead.pop_front();
    FAt = 0;
    // The next block deciphers while the caller works on this one.
    while (FAhead.size() < kAhead && !FEnd)
      if (!DecipherNext()) break;
    return true;
  }
  // Reads the next block and hands it to the worker; false when nothing is left.
  bool DecipherNext() {
    if (FEnd) return false;
    TBlock block = ReadBlock();
    if (block.Raw.empty() && block.Bad < 0) return false;
    FAhead.push_back(Decipher([key = FKey, b = std::move(block)]() mutable {
      b.Clear.resize(b.Raw.size());
      const size_t last = b.Bad >= 0 ? size_t(b.Bad) : b.Raw.size();
      // Up to the first line that does not decipher.
      const size_t done = DecodeTextsWithKey(b.Raw.data(), last, key, b.Clear.data());
      if (done < last) {
        b.Bad = int64_t(done);
        b.TooLong = false;
      }
      if (b.Bad >= 0) b.Clear.resize(size_t(b.Bad));
      b.Raw.clear();
      return std::move(b);
    }));
    return true;
  }

  // The letters of the next lines, about kBlock of them.
  TBlock ReadBlock() {
    TBlock block;
    block.FirstLine = FNextLine;
    size_t letters = 0;
    while (letters < kBlock) {
      const size_t end = FBuffer.find('\n', FStart);
      if (end == std::string::npos) {
        if (FBuffer.size() - FStart > kMaxLine) return TooLong(block);
        if (FEof) {
          if (FStart < FBuffer.size()) Take(block, FBuffer.size(), FBuffer.size() - FStart);
          FEnd = true;
          break;
        }
        Fill();
        continue;
      }
      if (end - FStart > kMaxLine) return TooLong(block);
      letters += end - FStart;
      Take(block, end, end + 1 - FStart);
    }
    return block;
  }
  void Take(TBlock& block, size_t end, size_t bytes) {
    size_t stop = end;
    while (stop > FStart && FBuffer[stop - 1] == '\r') --stop;
    block.Raw.emplace_back(FBuffer, FStart, stop - FStart);
    block.Sizes.push_back(int64_t(bytes));
    FStart += bytes;
    ++FNextLine;
  }
  TBlock& TooLong(TBlock& block) {
    block.Bad = int64_t(block.Raw.size());
    block.TooLong = true;
    FEnd = true;
    return block;
  }
  void Fill() {
    FBuffer.erase(0, FStart);
    FStart = 0;
    const size_t had = FBuffer.size();
    FBuffer.resize(had + kBlock);
    const qint64 n = FFile.read(FBuffer.data() + had, qint64(kBlock));
    if (n < 0) throw EBackupError("The backup file cannot be read: " + FFile.errorString().toStdString());
    FBuffer.resize(had + size_t(n));
    if (n == 0) FEof = true;
  }

  QFile FFile;
  const TPc1Key FKey;
  std::string FBuffer;
  size_t FStart = 0;
  bool FEof = false, FEnd = false;
  int64_t FNextLine = 1;
  std::deque<std::future<TBlock>> FAhead;
  // The one worker thread that deciphers the blocks ahead, started with the
  // first: one thread for the whole file, so one malloc arena.
  std::thread FWorker;
  std::mutex FWorkLock;
  std::condition_variable FWorkReady;
  std::deque<std::packaged_task<TBlock()>> FWork;
  bool FStop = false;

  template <class F>
  std::future<TBlock> Decipher(F&& work) {
    std::packaged_task<TBlock()> task(std::forward<F>(work));
    std::future<TBlock> done = task.get_future();
    {
      const std::lock_guard<std::mutex> hold(FWorkLock);
      FWork.push_back(std::move(task));
    }
    if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
    FWorkReady.notify_one();
    return done;
  }
  void Work() {
    for (;;) {
      std::packaged_task<TBlock()> task;
      {
        std::unique_lock<std::mutex> hold(FWorkLock);
        FWorkReady.wait(hold, [this] { return FStop || !FWork.empty(); });
        if (FWork.empty()) return;
        task = std::move(FWork.front());
        FWork.pop_front();
      }
      task();
    }
  }
  TBlock FBlock;
  size_t FAt = 0;
  int64_t FSize = 0, FRead = 0, FLine = 0;
};

}  // namespace

const std::vector<std::string>& BackupTableOrder() {
  static const std::vector<std::string> order = {
      "tblVersion",   "tbl_PARTA_Main", "tbl_PARTB_Main",         "tbl_PARTC_Main", "tbl_PARTD_Main",
      "tbl_PARTE_Main", "UB04_Main",    "tblCodeCodes",           "tblDiagnosis",   "tblDiagnosisProcedures",
      "tblECICode",   "tblInsurance",   "tblPatient",             "tblPPSCodes",    "tblProcedure",
      "tblProvider",  "tblProvider2",   "tblRevCodes",            "tblSettings"};
  return order;
}

bool IsRefusedBackupVersion(const std::string& version) {
  return version == "3.03" || version == "4.0_20061001" || version == "4.2_20070401" || version == "4.2_20080620";
}

std::string ToCommaText(const std::vector<std::string>& values) {
  if (values.size() == 1 && values[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const std::string& v = values[i];
    bool quote = false;
    for (unsigned char c : v)
      if (c <= ' ' || c == ',' || c == '"') quote = true;
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> FromCommaText(const std::string& line) {
  std::vector<std::string> values;
  FromCommaText(line, values);
  return values;
}

void FromCommaText(const std::string& line, std::vector<std::string>& values) {
  // The strings already in `values` are written over, keeping their room.
  size_t count = 0;
  auto next = [&]() -> std::string& {
    if (count == values.size()) values.emplace_back();
    std::string& value = values[count++];
    value.clear();
    return value;
  };
  if (!line.empty()) {
    size_t i = 0;
    while (true) {
      std::string& value = next();
      if (i < line.size() && line[i] == '"') {
        ++i;
        while (true) {
          const size_t quote = line.find('"', i);
          if (quote == std::string::npos) throw EBackupError("unclosed quote");
          value.append(line, i, quote - i);
          i = quote + 1;
          if (i < line.size() && line[i] == '"') {
            value += '"';
            ++i;
            continue;
          }
          break;
        }
        if (i < line.size() && line[i] != ',') throw EBackupError("text after a quoted value");
      } else {
        const size_t comma = std::min(line.find(',', i), line.size());
        value.assign(line, i, comma - i);
        i = comma;
      }
      if (i >= line.size()) break;
      ++i;  // the comma
      if (i == line.size()) {
        next();
        break;
      }
    }
  }
  values.resize(count);
}

namespace {

// The backup file could not be made: said in the clerk's words, the name
// refused when it is no regular file.
EBackupError BackupNotWritten(const std::string& fileName, const TFileBeside& file) {
  if (file.notRegular())
    return EBackupError(KRVNotRegularFileText(
        fileName, "no backup is written there, and it is left as it is. Choose another name for the backup."));
  return EBackupError("The backup file " + fileName + " cannot be written: " + file.errorString().toStdString());
}

}  // namespace

int64_t WriteBackupFile(TKRVDatabase& db, const std::string& fileName, const TBackupProgress& progress) {
  TFileBeside file(QString::fromStdString(fileName), TFileBeside::TKind::Private);
  if (!file.open()) throw BackupNotWritten(fileName, file);
  QCryptographicHash digest(QCryptographicHash::Sha256);
  int64_t records = 0;     // every record line, as the closing record counts them
  int64_t restorable = 0;  // those a restore brings back: all but the version record
  auto writeLine = [&](const std::string& clear) {
    digest.addData(QByteArrayView(clear.data(), qsizetype(clear.size())));
    digest.addData(QByteArrayView("\n", 1));
    const std::string letters = EncodeText(clear);
    if (file.write(letters.data(), qint64(letters.size())) != qint64(letters.size()) || file.write("\r\n", 2) != 2)
      throw EBackupError("The backup file " + fileName + " cannot be written: " + file.errorString().toStdString());
  };
  for (const std::string& table : BackupTableOrder()) {
    // Each table is read as it lies, in its own order, under one read run:
    // the table's read lock is held from the first record to the last, so
    // the backup holds the table as one state of it (a writer elsewhere
    // waits for the run's end), and no copy of the rows is made first.
    TKRVTable q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetTableName(table);
    q.Open();
    TKRVCustomDataSet::TReadRun run(q);
    if (q.IsEmpty()) continue;
    writeLine(table == "UB04_Main" ? std::string("tblUB04_Main") : table);
    std::vector<TColumnInfo> columns;
    for (int i = 0; i < q.FieldCount(); ++i)
      columns.push_back({q.Field(i)->FieldName(), q.Field(i)->DataType(), q.Field(i)->Size()});
    std::vector<std::string> values(columns.size());
    bool firstVersion = table == "tblVersion";
    for (q.First(); !q.Eof(); q.Next()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        values[i] = FieldText(*q.Field(int(i)));
        // Only what the restore reads back is written (a number that is
        // not finite, or a text cut by a zero byte, would make the whole
        // file unrestorable).
        if (!ValueFits(columns[i], values[i]) || values[i].find('\0') != std::string::npos) {
          throw EBackupError("Record " + std::to_string(q.RecNo()) + " of " + table + " has a value for " +
                             columns[i].name + " that a backup cannot hold (\"" + values[i].substr(0, 40) +
                             "\"); no backup was written.");
        }
      }
      std::vector<std::string> line = values;
      if (firstVersion) line.push_back(kBackupMark);
      firstVersion = false;
      const std::string clear = ToCommaText(line);
      if (clear.size() > kTextCipherMaxBytes) {
        throw EBackupError("Record " + std::to_string(q.RecNo()) + " of " + table +
                           " is too long for a backup line; no backup was written.");
      }
      writeLine(clear);
      ++records;
      if (table != "tblVersion") ++restorable;
      if (progress && records % 256 == 0) progress(records);
    }
  }
  writeLine(kEndName);
  const std::string sum = QString::fromLatin1(digest.result().toHex()).toStdString();
  writeLine(ToCommaText({std::to_string(records), sum}));
  if (!file.commit()) throw BackupNotWritten(fileName, file);
  if (progress) progress(records);
  return restorable;
}

namespace {

// The restorable section `name`'s columns, read once per table.
class TColumnCache {
 public:
  explicit TColumnCache(TKRVDatabase& db) : FDb(db) {}
  const std::vector<TColumnInfo>& Of(const TRestoreTarget& target) {
    auto it = FColumns.find(target.table);
    if (it == FColumns.end()) it = FColumns.emplace(target.table, Columns(FDb, target.table)).first;
    return it->second;
  }

 private:
  TKRVDatabase& FDb;
  std::map<std::string, std::vector<TColumnInfo>> FColumns;
};

// The value at `index`, empty (NULL) where the record has none.
const std::string& ValueAt(const std::vector<std::string>& values, int index) {
  static const std::string none;
  return index >= 0 && size_t(index) < values.size() ? values[size_t(index)] : none;
}

// The position of column `name` (any case), -1 when there is none.
int ColumnIndex(const std::vector<TColumnInfo>& cols, const char* name) {
  for (size_t i = 0; i < cols.size(); ++i)
    if (Upper(cols[i].name) == Upper(name)) return int(i);
  return -1;
}

// The linking-row columns naming parts B, D and E, in the order of
// TBackupCheck::TLink::Parts.
constexpr const char* kLinkPartColumns[3] = {"UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"};

TBackupCheck::TLink LinkOf(const std::vector<TColumnInfo>& cols, const std::vector<std::string>& values) {
  TBackupCheck::TLink link;
  link.Claim = ValueAt(values, ColumnIndex(cols, "UB04FK_PARTA"));
  for (size_t k = 0; k < 3; ++k) link.Parts[k] = ValueAt(values, ColumnIndex(cols, kLinkPartColumns[k]));
  return link;
}

// What sees each record of a restorable table: its target, its values and
// the number of its line in the file.
using TRecordVisitor = std::function<void(const TRestoreTarget&, const std::vector<std::string>&, int64_t line)>;

// Goes through the file once: `record` sees every record line of a
// restorable table (after its values were checked against the columns).
// The linking rows are kept in the answer only with `keepLinks`; their
// digest always.
TBackupCheck WalkBackup(TKRVDatabase& db, const std::string& fileName, const TBackupProgress& progress,
                        const TRecordVisitor& record, bool keepLinks) {
  TLineReader reader(fileName);
  TColumnCache columns(db);
  QCryptographicHash digest(QCryptographicHash::Sha256);
  QCryptographicHash linksDigest(QCryptographicHash::Sha256);
  TBackupCheck check;
  check.FileSize = reader.Size();
  std::string clear, section;
  std::vector<std::string> values;  // of the line at hand, their room kept from line to line
  bool first = true, versionRow = false, ended = false, endRow = false;
  int64_t lines = 0, allRecords = 0;
  while (reader.Next(clear)) {
    ++lines;
    if (progress && lines % 256 == 0) progress(reader.Read());
    if (ended) throw reader.Damaged("follows the end of the backup");
    if (endRow) {
      const std::vector<std::string> v = FromCommaText(clear);
      int64_t count = -1;
      if (v.size() != 2 || !ParseInt(v[0], count) || count != allRecords ||
          v[1] != QString::fromLatin1(digest.result().toHex()).toStdString()) {
        throw reader.Damaged("does not match the records before it (count or digest)");
      }
      ended = true;
      continue;
    }
    digest.addData(QByteArrayView(clear.data(), qsizetype(clear.size())));
    digest.addData(QByteArrayView("\n", 1));
    if (first) {
      first = false;
      // Every backup begins with the version table; a first line that is
      // anything else is a file of another kind, damaged or enciphered
      // with another key.
      if (clear != "tblVersion") throw reader.Damaged("is not the version table's name");
      section = clear;
      versionRow = true;
      continue;
    }
    if (clear.empty()) continue;
    if (clear.compare(0, 3, "tbl") == 0) {
      if (clear == kEndName) {
        if (!check.Marked) throw reader.Damaged("ends a backup that was not marked for it");
        endRow = true;
        continue;
      }
      section = clear;
      continue;
    }
    try {
      FromCommaText(clear, values);
    } catch (const EBackupError& e) {
      throw reader.Damaged(std::string("is not a record (") + e.what() + ")");
    }
    ++allRecords;
    if (versionRow) {
      versionRow = false;
      check.Version = values.empty() ? std::string() : values[0];
      check.Marked = values.size() >= 3 && values.back() == kBackupMark;
      continue;
    }
    const TRestoreTarget* target = FindTarget(section);
    if (!target) {
      if (section != "tblVersion") throw reader.Damaged("belongs to the unknown table \"" + section + "\"");
      continue;
    }
    const std::vector<TColumnInfo>& cols = columns.Of(*target);
    if (values.size() > cols.size())
      throw reader.Damaged("has more values than " + std::string(target->table) + " has columns");
    // Every value must read as its column's type.
    for (size_t i = 0; i < values.size(); ++i) {
      if (!ValueFits(cols[i], values[i]))
        throw reader.Damaged("has a value for " + cols[i].name + " of " + target->table + " that it cannot hold");
    }
    ++check.Records;
    if (std::strcmp(target->table, "UB04_Main") == 0) {
      TBackupCheck::TLink link = LinkOf(cols, values);
      // Each value with its length, so no two lists of values run together.
      for (const std::string* value : {&link.Claim, &link.Parts[0], &link.Parts[1], &link.Parts[2]}) {
        const std::string length = std::to_string(value->size()) + ":";
        linksDigest.addData(QByteArrayView(length.data(), qsizetype(length.size())));
        linksDigest.addData(QByteArrayView(value->data(), qsizetype(value->size())));
      }
      if (keepLinks) check.Links.push_back(std::move(link));
    }
    if (record) record(*target, values, reader.Line());
  }
  if (first) throw reader.Damaged("is missing: the file is empty");
  if (check.Marked && !ended) throw reader.Damaged("is missing: the file ends before the end of the backup");
  check.LinksDigest = linksDigest.result().toStdString();
  check.LinksKept = keepLinks;
  if (progress) progress(reader.Read());
  return check;
}

// The text of a row, the identity of rows of tables without a key.
std::string RowIdentity(const std::vector<std::string>& values, size_t columns) {
  std::vector<std::string> full = values;
  full.resize(columns);
  return ToCommaText(full);
}

// Writes the records of one table in the open transaction.
class TTableWriter {
 public:
  TTableWriter(TKRVDatabase& db, const TRestoreTarget& target, const std::vector<TColumnInfo>& cols, TRestoreMode mode)
      : FTarget(target), FCols(cols), FMode(mode) {
    FKey = -1;
    for (size_t i = 0; i < cols.size(); ++i)
      if (*target.key && Upper(cols[i].name) == Upper(target.key)) FKey = int(i);
    // What the table holds now: its keys, or its rows.
    if (mode != TRestoreMode::Replace) {
      TKRVQuery q;
      q.SetDatabaseName(db.DatabaseName());
      q.SetSQL("SELECT * FROM " + std::string(target.table));
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        if (FKey >= 0) {
          FExisting.insert(FieldText(*q.Field(FKey)));
        } else {
          std::vector<std::string> row;
          for (int i = 0; i < q.FieldCount(); ++i) row.push_back(FieldText(*q.Field(i)));
          FExisting.insert(RowIdentity(row, cols.size()));
        }
      }
    }
    FTable.SetDatabaseName(db.DatabaseName());
    FTable.SetTableName(target.table);
    // Every Post is followed by the next Append, and the rows written are
    // never read here: the row written is not read back.
    FTable.ResyncAfterPost = false;
    FUpdate.SetDatabaseName(db.DatabaseName());
    FDbName = db.DatabaseName();
  }

  // Answers whether the record was written (added or replaced).
  bool Write(const std::vector<std::string>& values) {
    if (FMode == TRestoreMode::Replace) return Insert(values);
    const std::string identity =
        FKey >= 0 ? (size_t(FKey) < values.size() ? values[size_t(FKey)] : std::string()) : RowIdentity(values, FCols.size());
    const bool found = FExisting.count(identity) > 0;
    if (!found) {
      Insert(values);
      FExisting.insert(identity);
      return true;
    }
    if (FMode == TRestoreMode::Append) return false;
    if (FKey < 0) return true;  // the same row is there already
    return Update(values);
  }

 private:
  // A new row through the table component: no statement to parse per row.
  bool Insert(const std::vector<std::string>& values) {
    if (!FTable.Active()) {
      FTable.Open();
      for (const TColumnInfo& c : FCols) FFields.push_back(FTable.FieldByName(c.name));
    }
    FTable.Append();
    for (size_t i = 0; i < values.size(); ++i) SetFromText(FFields[i], FCols[i].type, values[i]);
    FTable.Post();
    return true;
  }

  bool Update(const std::vector<std::string>& values) {
    const size_t n = values.size();
    if (n != FUpdateCount) {
      std::string sets;
      bool first = true;
      for (size_t i = 0; i < n; ++i) {
        if (int(i) == FKey) continue;
        sets += (first ? "" : ", ") + FCols[i].name + " = :p" + std::to_string(i);
        first = false;
      }
      if (first) return true;  // nothing but the key
      FUpdate.SetSQL("UPDATE " + std::string(FTarget.table) + " SET " + sets + " WHERE " + FCols[size_t(FKey)].name +
                     " = :k");
      FUpdateCount = n;
    }
    for (size_t i = 0; i < n; ++i) {
      if (int(i) == FKey) continue;
      SetFromText(&FUpdate.ParamByName("p" + std::to_string(i)), FCols[i].type, values[i]);
    }
    SetFromText(&FUpdate.ParamByName("k"), FCols[size_t(FKey)].type, values[size_t(FKey)]);
    FUpdate.ExecSQL();
    return true;
  }

  const TRestoreTarget& FTarget;
  const std::vector<TColumnInfo>& FCols;
  TRestoreMode FMode;
  int FKey = -1;
  std::unordered_set<std::string> FExisting;
  TKRVTable FTable;
  std::vector<TKRVField*> FFields;
  TKRVQuery FUpdate;
  size_t FUpdateCount = size_t(-1);
  std::string FDbName;
};

// The claims' lines, linking rows and part B, D and E rows in Append and
// Restore mode. A claim is one unit: its lines are one set, found by the
// claim (Claim_ID), and it has one linking row, found by UB04FK_PARTA. A
// line's IDPart_C is a number every save renews, so it finds nothing:
// Restore brings back the backup's lines of every claim it restores (the
// claim's current lines go) and its linking row in place of the current
// ones; Append adds the lines and the linking row of a claim that was not
// there and leaves a present claim as it is. A line repeated in the backup
// (the same claim, page and line) and a second linking row of a claim are
// left out. A line whose IDPart_C another claim's line holds gets a new one.
//
// The part rows belong to the claims whose linking rows name them. The
// backup's linking rows (from the check) tell which claims the restore
// links anew: every claim of the backup in Restore, the claims not here in
// Append. Every other claim with a linking row here is kept, and the part
// rows it names are its own unless its linking row in the backup names the
// same ids (then the backup's row is that row). A backup part row whose id
// is a kept claim's own, or in Append any row's here, is never written
// over: when a claim linked anew names it, it goes in under a new id once
// every backup row with its own id is in; otherwise it is left out. The
// linking rows are written last and name the new ids; an id for which the
// backup has no row is cleared unless the row here is no kept claim's own
// (Restore), so no claim is linked to a row the backup did not give it.
class TClaimRestore {
 public:
  TClaimRestore(TKRVDatabase& db, TRestoreMode mode, TColumnCache& columns,
                const std::vector<TBackupCheck::TLink>& links)
      : FDb(db), FMode(mode), FColumns(columns) {
    // What the database holds before the restore writes anything.
    TKRVQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQL("SELECT IDPART_A FROM tbl_PARTA_Main");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) FPresent.insert(FieldText(*q.Field(0)));
    q.Close();
    std::vector<TBackupCheck::TLink> here;
    q.SetSQL("SELECT UB04FK_PARTA, UB04FK_PARTB, UB04FK_PARTD, UB04FK_PARTE FROM UB04_Main");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      TBackupCheck::TLink& link = here.emplace_back();
      link.Claim = FieldText(*q.Field(0));
      for (size_t k = 0; k < 3; ++k) link.Parts[k] = FieldText(*q.Field(int(k) + 1));
      FPresent.insert(link.Claim);
      FLinkedNow.insert(link.Claim);
    }
    q.Close();
    q.SetSQL("SELECT IDPart_C, Claim_ID FROM tbl_PARTC_Main");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      const std::string id = FieldText(*q.Field(0)), claim = FieldText(*q.Field(1));
      FPresent.insert(claim);
      FLineIds.insert(id);
      FLinesNow[claim].push_back(id);
    }
    q.Close();
    ReadParts(q, links, here);
  }

  static bool Handles(const TRestoreTarget& target) {
    return std::strcmp(target.table, "tbl_PARTC_Main") == 0 || std::strcmp(target.table, "UB04_Main") == 0 ||
           PartOf(target) >= 0;
  }

  // A part-A record the restore wrote: in Restore mode its claim is
  // restored whole, its lines too, even when the backup has none.
  void PartAWritten(const TRestoreTarget& target, const std::vector<std::string>& values) {
    if (FMode != TRestoreMode::Restore) return;
    if (FClaimId < 0) FClaimId = ColumnIndex(FColumns.Of(target), target.key);
    FRestored.insert(ValueAt(values, FClaimId));
  }

  // Answers whether the record was written (or will be, by Finish).
  bool Write(const TRestoreTarget& target, const std::vector<std::string>& values) {
    if (std::strcmp(target.table, "UB04_Main") == 0) return WriteLink(target, values);
    if (const int part = PartOf(target); part >= 0) return WritePart(FParts[size_t(part)], target, values);
    return WriteLine(target, values);
  }

  // After the last record: the current lines of a restored claim the
  // backup has no lines for go, the part rows and lines whose ids were
  // taken go in under new ones (all the backup's numbers are in by now),
  // and the linking rows are written, naming them.
  void Finish() {
    for (const std::string& claim : FRestored) ClearLines(claim);
    for (TPart& part : FParts) MoveParts(part);
    RenumberLines();
    WriteLinks();
  }

 private:
  // One of parts B, D and E, by its ids.
  struct TPart {
    const TRestoreTarget* Target = nullptr;
    int Key = -1;                             // the id column
    std::unordered_set<std::string> Present;  // the ids here before the restore
    std::unordered_set<std::string> Held;     // the ids kept claims name here but not in the backup
    std::unordered_set<std::string> Named;    // the ids the claims linked anew name in the backup
    std::unordered_set<std::string> Placed;   // the backup's rows written under their own ids
    std::vector<std::vector<std::string>> Moving;        // the backup's rows that go in under new ids
    std::unordered_map<std::string, std::string> Moved;  // their ids in the backup -> their new ids
  };

  static int PartOf(const TRestoreTarget& target) {
    for (size_t k = 0; k < 3; ++k)
      if (std::strcmp(target.table, kPartTables[k]) == 0) return int(k);
    return -1;
  }

  // The part rows here, the ids the kept claims name and the ids the
  // claims linked anew name (each claim's first linking row in the backup).
  void ReadParts(TKRVQuery& q, const std::vector<TBackupCheck::TLink>& links,
                 const std::vector<TBackupCheck::TLink>& here) {
    std::unordered_map<std::string, const TBackupCheck::TLink*> inBackup;
    for (const TBackupCheck::TLink& link : links) {
      if (!inBackup.emplace(link.Claim, &link).second) continue;
      if (FMode == TRestoreMode::Append && FPresent.count(link.Claim)) continue;
      for (size_t k = 0; k < 3; ++k) FParts[k].Named.insert(link.Parts[k]);
    }
    for (const TBackupCheck::TLink& link : here) {
      auto backup = inBackup.find(link.Claim);
      const bool kept = FMode == TRestoreMode::Append || backup == inBackup.end();
      if (!kept) continue;
      for (size_t k = 0; k < 3; ++k)
        if (backup == inBackup.end() || backup->second->Parts[k] != link.Parts[k]) FParts[k].Held.insert(link.Parts[k]);
    }
    for (size_t k = 0; k < 3; ++k) {
      TPart& part = FParts[k];
      part.Target = FindTarget(kPartTables[k]);
      part.Key = ColumnIndex(FColumns.Of(*part.Target), part.Target->key);
      q.SetSQL(std::string("SELECT ") + part.Target->key + " FROM " + part.Target->table);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) part.Present.insert(FieldText(*q.Field(0)));
      q.Close();
    }
  }

  // The writer of `target`'s rows in `mode`.
  TTableWriter& Writer(const TRestoreTarget& target, TRestoreMode mode) {
    auto& writer = FWriters[target.table];
    if (!writer) writer = std::make_unique<TTableWriter>(FDb, target, FColumns.Of(target), mode);
    return *writer;
  }

  bool WritePart(TPart& part, const TRestoreTarget& target, const std::vector<std::string>& values) {
    const std::string& id = ValueAt(values, part.Key);
    const bool heldHere = part.Held.count(id) || (FMode == TRestoreMode::Append && part.Present.count(id));
    if (id.empty() || !heldHere) {
      if (!Writer(target, FMode).Write(values)) return false;
      part.Placed.insert(id);
      return true;
    }
    if (!part.Named.count(id) || !part.Moved.emplace(id, std::string()).second) return false;
    part.Moving.push_back(values);
    return true;
  }

  // Appends `values` to `table` under a new key (the column `key`, which
  // the table numbers) and answers that key.
  std::string AppendUnderNewKey(TKRVTable& table, const std::vector<TColumnInfo>& cols,
                                const std::vector<std::string>& values, int key) {
    if (!table.Active()) table.Open();
    table.Append();
    for (size_t i = 0; i < values.size() && i < cols.size(); ++i)
      if (int(i) != key) SetFromText(table.FieldByName(cols[i].name), cols[i].type, values[i]);
    table.Post();
    return FieldText(*table.FieldByName(cols[size_t(key)].name));
  }

  void MoveParts(TPart& part) {
    if (part.Moving.empty()) return;
    const std::vector<TColumnInfo>& cols = FColumns.Of(*part.Target);
    TKRVTable table;
    table.SetDatabaseName(FDb.DatabaseName());
    table.SetTableName(part.Target->table);
    for (const std::vector<std::string>& values : part.Moving)
      part.Moved[ValueAt(values, part.Key)] = AppendUnderNewKey(table, cols, values, part.Key);
    part.Moving.clear();
  }

  void RenumberLines() {
    if (FRenumbered.empty()) return;
    const std::vector<TColumnInfo>& cols = FColumns.Of(*FindTarget("tbl_PARTC_Main"));
    TKRVTable table;
    table.SetDatabaseName(FDb.DatabaseName());
    table.SetTableName("tbl_PARTC_Main");
    for (const std::vector<std::string>& values : FRenumbered) {
      const std::string id = AppendUnderNewKey(table, cols, values, FLineId);
      FLinesMoved[ToCommaText({ValueAt(values, FLineClaim), ValueAt(values, FLineId)})] = id;
    }
    FRenumbered.clear();
  }

  // The id a claim linked anew names in place of `id`, its backup's part id.
  std::string LinkedId(const TPart& part, const std::string& id) const {
    int64_t number = 0;
    if (!ParseInt(id, number) || number <= 0 || part.Placed.count(id)) return id;
    if (auto it = part.Moved.find(id); it != part.Moved.end()) return it->second;
    // The backup has no row for it: the row here is the claim's only where
    // no kept claim names it and the claim's rows are restored over.
    if (FMode == TRestoreMode::Restore && part.Present.count(id) && !part.Held.count(id)) return id;
    return {};
  }

  void WriteLinks() {
    const TRestoreTarget& target = *FindTarget("tblUB04_Main");
    const std::vector<TColumnInfo>& cols = FColumns.Of(target);
    const int lastLine = ColumnIndex(cols, "UB04FK_PartC");
    int parts[3];
    for (size_t k = 0; k < 3; ++k) parts[k] = ColumnIndex(cols, kLinkPartColumns[k]);
    for (std::vector<std::string>& values : FLinks) {
      const std::string claim = ValueAt(values, FLinkClaim);
      if (FLinkedNow.erase(claim)) DeleteOfClaim("UB04_Main", "UB04FK_PARTA", claim);
      for (size_t k = 0; k < 3; ++k) {
        if (parts[k] >= 0 && size_t(parts[k]) < values.size())
          values[size_t(parts[k])] = LinkedId(FParts[k], values[size_t(parts[k])]);
      }
      if (lastLine >= 0 && size_t(lastLine) < values.size()) {
        auto it = FLinesMoved.find(ToCommaText({claim, values[size_t(lastLine)]}));
        if (it != FLinesMoved.end()) values[size_t(lastLine)] = it->second;
      }
      Writer(target, TRestoreMode::Replace).Write(values);
    }
    FLinks.clear();
  }

  bool WriteLine(const TRestoreTarget& target, const std::vector<std::string>& values) {
    const std::vector<TColumnInfo>& cols = FColumns.Of(target);
    if (FLineId < 0) {
      FLineId = ColumnIndex(cols, "IDPart_C");
      FLineClaim = ColumnIndex(cols, "Claim_ID");
      FLinePage = ColumnIndex(cols, "Page");
      FLineNo = ColumnIndex(cols, "Line");
    }
    const std::string claim = ValueAt(values, FLineClaim);
    if (FMode == TRestoreMode::Append && FPresent.count(claim)) return false;
    if (FMode == TRestoreMode::Restore) {
      ClearLines(claim);
    }
    if (!FLinesWritten.insert(ToCommaText({claim, ValueAt(values, FLinePage), ValueAt(values, FLineNo)})).second)
      return false;
    const std::string id = ValueAt(values, FLineId);
    if (!id.empty() && !FLineIds.insert(id).second) {
      FRenumbered.push_back(values);
      return true;
    }
    return Writer(target, TRestoreMode::Replace).Write(values);
  }

  // The claim's current lines go, once per restore.
  void ClearLines(const std::string& claim) {
    if (!FCleared.insert(claim).second) return;
    auto it = FLinesNow.find(claim);
    if (it == FLinesNow.end()) return;
    DeleteOfClaim("tbl_PARTC_Main", "Claim_ID", claim);
    for (const std::string& id : it->second) FLineIds.erase(id);
    FLinesNow.erase(it);
  }

  // The claim's linking row is kept for Finish, which writes it once the
  // part rows it names have their ids.
  bool WriteLink(const TRestoreTarget& target, const std::vector<std::string>& values) {
    if (FLinkClaim < 0) FLinkClaim = ColumnIndex(FColumns.Of(target), "UB04FK_PARTA");
    const std::string& claim = ValueAt(values, FLinkClaim);
    if (FMode == TRestoreMode::Append && FPresent.count(claim)) return false;
    if (!FLinked.insert(claim).second) return false;
    FLinks.push_back(values);
    return true;
  }

  // Each statement is made once and run for every claim.
  void DeleteOfClaim(const char* table, const char* column, const std::string& claim) {
    int64_t id = 0;
    const bool isNull = claim.empty() || !ParseInt(claim, id);
    const std::string sql = std::string("DELETE FROM ") + table + " WHERE " + column + (isNull ? " IS NULL" : " = :ID");
    auto& q = FDeletes[sql];
    if (!q) {
      q = std::make_unique<TKRVQuery>();
      q->SetDatabaseName(FDb.DatabaseName());
      q->SetSQL(sql);
    }
    if (!isNull) q->ParamByName("ID").SetAsInteger(int32_t(id));
    q->ExecSQL();
  }

  static constexpr const char* kPartTables[3] = {"tbl_PARTB_Main", "tbl_PARTD_Main", "tbl_PARTE_Main"};

  TKRVDatabase& FDb;
  TRestoreMode FMode;
  TColumnCache& FColumns;
  std::unordered_set<std::string> FPresent;    // claims with a part A, a linking row or lines before the restore
  std::unordered_set<std::string> FLinkedNow;  // claims with linking rows not yet replaced
  std::unordered_map<std::string, std::vector<std::string>> FLinesNow;  // current lines' IDPart_C by claim
  std::unordered_set<std::string> FLineIds;    // the IDPart_C numbers taken
  std::unordered_set<std::string> FRestored;   // restored claims whose lines were not met yet
  std::unordered_set<std::string> FCleared;    // claims whose current lines went
  std::unordered_set<std::string> FLinesWritten, FLinked;
  std::vector<std::vector<std::string>> FRenumbered;
  std::unordered_map<std::string, std::string> FLinesMoved;  // "claim,IDPart_C" of the backup -> its new IDPart_C
  std::vector<std::vector<std::string>> FLinks;              // the linking rows Finish writes
  TPart FParts[3];                                           // parts B, D, E
  std::map<std::string, std::unique_ptr<TTableWriter>> FWriters;
  std::map<std::string, std::unique_ptr<TKRVQuery>> FDeletes;
  int FClaimId = -1, FLineId = -1, FLineClaim = -1, FLinePage = -1, FLineNo = -1, FLinkClaim = -1;
};

// The table locks a restore holds on every restorable table for its run,
// taken as a data-changing statement takes its table's: the write lock,
// then one try of the transaction lock given without the flag. While they
// are held, the locks each row's read, insert, post and delete asks for
// are covered by them and answered from the session's own list, and no
// other session can change these tables or read them half-restored: the
// write lock refuses their reads and changes, the transaction lock (when
// had) their edits, so the records the restore deletes are its own to lock.
// Single-user, every lock is granted at once and nothing is held.
class TRestoreTableLocks {
 public:
  // `at` names each table as its lock is asked for.
  TRestoreTableLocks(TKRVDatabase& db, std::string& at) {
    try {
      for (const TRestoreTarget& t : kTargets) {
        at = t.table;
        auto table = std::make_unique<TKRVTable>();
        table->SetDatabaseName(db.DatabaseName());
        table->SetTableName(t.table);
        table->Open();
        TKRVCursor* cursor = table->Cursor();
        if (!cursor->LockTable(kWriteLock, TRestoreLockWaits::Tries, TRestoreLockWaits::DelayMs, 1))
          RaiseEngineError(kKRVResultTableLocked, "");
        FHeld.push_back({std::move(table), true, cursor->LockTable(kTransactionLock, 1, 0, 0)});
      }
    } catch (...) {
      Release();
      throw;
    }
  }
  // What is still held goes; after the transaction ended (which released
  // every lock it held) nothing is left to release, and the answers only
  // close the count each table keeps of its session's write locks.
  ~TRestoreTableLocks() { Release(); }
  TRestoreTableLocks(const TRestoreTableLocks&) = delete;
  TRestoreTableLocks& operator=(const TRestoreTableLocks&) = delete;

  // Gives the locks back (the commit then takes the write locks of the
  // tables it changed again, as for any transaction). A lock that cannot
  // be given back now stays listed: the transaction's end releases it, and
  // the destructor's call after that closes its count.
  void Release() {
    for (auto it = FHeld.rbegin(); it != FHeld.rend(); ++it) {
      TKRVCursor* cursor = it->Table->Cursor();
      try {
        if (it->Shared && cursor->UnlockTable(kTransactionLock, 1)) it->Shared = false;
        if (it->Write && cursor->UnlockTable(kWriteLock, 1)) it->Write = false;
      } catch (...) {
      }
    }
    std::erase_if(FHeld, [](const THeld& h) { return !h.Shared && !h.Write; });
  }

 private:
  static constexpr uint8_t kTransactionLock = 3;
  static constexpr uint8_t kWriteLock = 4;
  struct THeld {
    std::unique_ptr<TKRVTable> Table;
    bool Write = true;
    bool Shared = false;  // the transaction lock was had
  };
  std::vector<THeld> FHeld;
};

// A program password the backup keeps as typed (an older version wrote
// it so) is written as its salted digest (ProgramPassword.h): the restore
// never puts a password in the clear into the database.
class TPlainPasswordDigester {
 public:
  explicit TPlainPasswordDigester(TColumnCache& columns) : FColumns(columns) {}
  // `values` as they are written: the settings row with its password digested.
  const std::vector<std::string>& Digested(const TRestoreTarget& target, const std::vector<std::string>& values) {
    if (std::strcmp(target.table, "tblSettings") != 0) return values;
    const int column = ColumnIndex(FColumns.Of(target), "ProgPassword");
    const QString stored = AnsiToQString(ValueAt(values, column));
    if (stored.isEmpty() || IsProgramPasswordDigest(stored)) return values;
    FRow = values;
    FRow[size_t(column)] = ProgramPasswordDigestOf(stored).toStdString();
    return FRow;
  }

 private:
  TColumnCache& FColumns;
  std::vector<std::string> FRow;
};

}  // namespace

int32_t TRestoreLockWaits::Tries = 900;
int32_t TRestoreLockWaits::DelayMs = 100;

namespace {

// Where the clerk meets a table's rows: the list of the navigation bar.
std::string ListOfTable(const std::string& table) {
  static const std::map<std::string, std::string> lists = {
      {"tbl_PARTA_Main", "the claims (the Claim List)"},
      {"tbl_PARTB_Main", "the claims (the Claim List)"},
      {"tbl_PARTC_Main", "the claims (the Claim List)"},
      {"tbl_PARTD_Main", "the claims (the Claim List)"},
      {"tbl_PARTE_Main", "the claims (the Claim List)"},
      {"UB04_Main", "the claims (the Claim List)"},
      {"tblCodeCodes", "the Codes list"},
      {"tblDiagnosis", "the Diagnosis list"},
      {"tblDiagnosisProcedures", "the Diagnosis/Procedures list"},
      {"tblECICode", "the ECI list"},
      {"tblInsurance", "the Insurance list"},
      {"tblPatient", "the Patient list"},
      {"tblPPSCodes", "the PPS list"},
      {"tblProcedure", "the HCPCS list"},
      {"tblProvider", "the Provider / Facility list"},
      {"tblProvider2", "the Provider list"},
      {"tblRevCodes", "the Revenue list"},
      {"tblSettings", "the System settings"},
  };
  const auto it = lists.find(table);
  return it == lists.end() ? std::string("a list the restore would change") : it->second;
}

EBackupError ChangedSinceItsCheck() {
  return EBackupError("The backup file was changed while it was restored; nothing was restored.");
}

// A record of the backup that the database refused while the restore
// wrote it (a key the table already holds, a value out of a column's
// range): where it is in the backup, and the engine's text.
struct TRecordNotWritten {
  const TRestoreTarget* Target = nullptr;
  int64_t Line = 0;    // in the file
  int64_t Number = 0;  // among the backup's records for its table, 1..
  std::vector<std::string> Values;
  std::string EngineText;
};

bool IsEngineError(const std::exception& error) {
  return dynamic_cast<const EKRVEngineError*>(&error) || dynamic_cast<const EKRVException*>(&error);
}

// Whether two text forms of a key name the same key (12 and 012 alike).
bool SameKey(const std::string& a, const std::string& b) {
  int64_t x = 0, y = 0;
  if (ParseInt(a, x) && ParseInt(b, y)) return x == y;
  return Upper(a) == Upper(b);
}

// The record of the backup before `failed`, for the same table, whose key
// (the value at `key`) is the failed record's: its number among that
// table's records and its line; {0, 0} when there is none.
std::pair<int64_t, int64_t> EarlierWithSameKey(TKRVDatabase& db, const std::string& fileName,
                                               const TRecordNotWritten& failed, int key) {
  const std::string& wanted = ValueAt(failed.Values, key);
  if (key < 0 || wanted.empty()) return {0, 0};
  struct TStop {};
  std::pair<int64_t, int64_t> found{0, 0};
  int64_t number = 0;
  try {
    WalkBackup(db, fileName, {},
               [&](const TRestoreTarget& target, const std::vector<std::string>& values, int64_t line) {
                 if (&target != failed.Target) return;
                 if (line >= failed.Line) throw TStop{};
                 ++number;
                 if (!SameKey(ValueAt(values, key), wanted)) return;
                 found = {number, line};
                 throw TStop{};
               },
               false);
  } catch (const TStop&) {
  } catch (const std::exception&) {
    // The file cannot be read again now: the record is named alone.
  }
  return found;
}

// What the clerk is told of a restore that the database refused at the
// record `failed`: which record of the backup, for which list, that
// nothing was restored, what to do; the engine's text after.
std::string RecordNotWrittenText(TKRVDatabase& db, const std::string& fileName, const TRecordNotWritten& failed) {
  const std::string list = ListOfTable(failed.Target->table);
  const std::string record = "the backup's record " + std::to_string(failed.Number) + " for " + list + " (line " +
                             std::to_string(failed.Line) + " of the file)";
  const std::string engine = "\n\n(" + failed.EngineText + ")";
  const std::string keyName = failed.Target->key;
  TColumnCache columns(db);
  const int key = keyName.empty() ? -1 : ColumnIndex(columns.Of(*failed.Target), keyName.c_str());
  const auto [number, line] = EarlierWithSameKey(db, fileName, failed, key);
  if (number == 0) {
    return "Nothing was restored, and the data is as it was: " + record +
           " could not be written, so the restore stopped there." + engine;
  }
  return "Nothing was restored, and the data is as it was: " + record + " has the number " +
         ValueAt(failed.Values, key) + " (" + keyName + "), as the backup's record " + std::to_string(number) +
         " for " + list + " (line " + std::to_string(line) +
         ") has, and a list holds each number once.\nRestore or Append takes such a backup (one record for each "
         "number is kept); or make the backup again from the database it came from." +
         engine;
}

}  // namespace

std::string RestoreLockedText(const std::string& table) {
  return "Nothing was restored: another workstation is working in " + ListOfTable(table) +
         ", which the restore would change, so the data is as it was.\nTry again when the other workstation is "
         "done there (its clerk has saved or closed what is open).";
}

void TBackupCheck::KeepOnlyWhatModeUses(TRestoreMode mode) {
  if (mode != TRestoreMode::Replace) return;
  std::vector<TLink>().swap(Links);
  LinksKept = false;
}

TBackupCheck CheckBackupFile(TKRVDatabase& db, const std::string& fileName, const TBackupProgress& progress) {
  return WalkBackup(db, fileName, progress, {}, true);
}

int64_t RestoreBackupFile(TKRVDatabase& db, const std::string& fileName, TRestoreMode mode,
                          const TBackupProgress& progress, const TBackupCheck* checked) {
  // First the whole file is read and checked: nothing is touched before.
  // The pass that writes checks every line again and rolls back on any
  // fault, so a file changed after the caller's check changes nothing.
  // A Replace keeps no linking row of the file: their digest tells a file
  // changed since. The other modes need them: a caller's check without
  // them is made again (and must find the same).
  const bool needsLinks = mode != TRestoreMode::Replace;
  const bool checkAgain = !checked || (needsLinks && !checked->LinksKept);
  const TBackupCheck own = checkAgain ? WalkBackup(db, fileName, {}, {}, needsLinks) : TBackupCheck{};
  if (checked && checkAgain && own.LinksDigest != checked->LinksDigest)
    throw ChangedSinceItsCheck();
  const TBackupCheck& check = checkAgain ? own : *checked;
  if (IsRefusedBackupVersion(check.Version)) return 0;
  TColumnCache columns(db);
  int64_t restored = 0;
  // Outside the try: on an error it goes after the rollback.
  std::optional<TRestoreTableLocks> locks;
  std::string at;  // the table being locked or written, for a conflict's message
  db.StartTransaction();
  try {
    locks.emplace(db, at);
    if (mode == TRestoreMode::Replace) {
      // Each table emptied by one statement inside the transaction: whole,
      // its pages given up at once, where the engine may (the rows are the
      // restore's alone under the locks above), else row by row.
      TKRVQuery clear;
      clear.SetDatabaseName(db.DatabaseName());
      for (const TRestoreTarget& t : kTargets) {
        at = t.table;
        clear.SetSQL(std::string("DELETE FROM ") + t.table);
        clear.ExecSQL();
      }
    }
    std::map<std::string, std::unique_ptr<TTableWriter>> writers;
    std::optional<TClaimRestore> claims;
    if (mode != TRestoreMode::Replace) claims.emplace(db, mode, columns, check.Links);
    int64_t seen = 0;
    TPlainPasswordDigester passwords(columns);
    std::map<std::string, int64_t> numbers;  // the records met so far for each table
    const auto write = [&](const TRestoreTarget& target, const std::vector<std::string>& values) {
      if (claims && TClaimRestore::Handles(target)) {
        if (claims->Write(target, values)) ++restored;
        return;
      }
      auto& writer = writers[target.table];
      if (!writer) writer = std::make_unique<TTableWriter>(db, target, columns.Of(target), mode);
      const bool written = writer->Write(values);
      if (written) ++restored;
      if (written && claims && std::strcmp(target.table, "tbl_PARTA_Main") == 0) claims->PartAWritten(target, values);
    };
    const auto record = [&](const TRestoreTarget& target, const std::vector<std::string>& read, int64_t line) {
      at = target.table;
      const int64_t number = ++numbers[target.table];
      try {
        write(target, passwords.Digested(target, read));
      } catch (const std::exception& error) {
        // Another workstation's work is told as such below.
        if (RecordConflictCode(error) || !IsEngineError(error)) throw;
        throw TRecordNotWritten{&target, line, number, read, error.what()};
      }
      ++seen;
      if (progress && seen % 256 == 0) progress(seen);
    };
    const TBackupCheck walked = WalkBackup(db, fileName, {}, record, false);
    // The part rows were placed by the check's linking rows: a file whose
    // linking rows are not those any more changes nothing.
    if (walked.LinksDigest != check.LinksDigest)
      throw ChangedSinceItsCheck();
    at = "UB04_Main";  // the claims' linking rows
    if (claims) claims->Finish();
    claims.reset();
    writers.clear();
    at.clear();
    locks->Release();
    db.Commit();
  } catch (const TRecordNotWritten& failed) {
    try {
      db.Rollback();
    } catch (...) {
    }
    locks.reset();
    throw EBackupError(RecordNotWrittenText(db, fileName, failed));
  } catch (const std::exception& error) {
    try {
      db.Rollback();
    } catch (...) {
    }
    // Another workstation's work in a table: said with the table.
    if (const int32_t code = RecordConflictCode(error)) throw EBackupLocked(at, code);
    throw;
  } catch (...) {
    try {
      db.Rollback();
    } catch (...) {
    }
    throw;
  }
  if (progress) progress(check.Records);
  return restored;
}
