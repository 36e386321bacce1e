// Helpers shared by every test program.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KRVExcept.h"

namespace krvtest {

// The whole file at `path` as bytes; empty when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `bytes` written as the whole file at `path`.
inline void PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The native code of the EKRVException that `f` raises; 0 when none. The
// exception's message goes to `message` when given.
inline int32_t RaisedCode(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EKRVException& e) {
    if (message) *message = e.Message();
    return e.NativeErrorCode();
  }
  return 0;
}

// The message of the exception of type E that `f` raises; `none` when it
// raises none. Any other exception goes on to the test.
template <class E>
std::string RaisedMessage(const std::function<void()>& f, const std::string& none = {}) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return none;
}

// Sets a process-wide switch (or any variable) to `value` for a scope and
// puts the old value back when the object goes.
template <class T>
class TSetForScope {
 public:
  TSetForScope(T& variable, T value) : FVariable(variable), FSaved(variable) { variable = value; }
  ~TSetForScope() { FVariable = FSaved; }
  TSetForScope(const TSetForScope&) = delete;
  TSetForScope& operator=(const TSetForScope&) = delete;

 private:
  T& FVariable;
  T FSaved;
};

// A fresh folder under the temporary folder (TMPDIR, which the test main
// points at memory where it can) for one test, removed with everything in it
// when the object goes; declare it before anything that keeps files in it open.
class TScratchDir {
 public:
  TScratchDir() {
    std::string name = std::filesystem::temp_directory_path().string() + "/krvtestXXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a scratch folder");
    FDir = name;
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  const std::string& Dir() const { return FDir; }

 private:
  std::string FDir;
};

// The folders a test does not choose but its files may live under: the
// temporary folder (TMPDIR) and HOME, each as given and as its real path.
// `scratchRoot` tells which are temporary folders (the scratch folders'
// parents). Folders of fewer than two characters ("/") are left out.
inline std::vector<std::pair<std::string, bool>> OutsideFolders() {
  std::vector<std::pair<std::string, bool>> folders;
  auto add = [&](const std::string& path, bool scratchRoot) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.size() < 2) return;
    folders.emplace_back(p, scratchRoot);
    std::error_code ignored;
    const std::string real = std::filesystem::weakly_canonical(p, ignored).string();
    if (!ignored && real.size() >= 2 && real != p) folders.emplace_back(real, scratchRoot);
  };
  if (const char* tmp = getenv("TMPDIR"); tmp && *tmp) add(tmp, true);
  std::error_code ignored;
  add(std::filesystem::temp_directory_path(ignored).string(), true);
  if (const char* home = getenv("HOME"); home && *home) add(home, false);
  // The longest first, so a folder inside another goes whole.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return folders;
}

// `text` with every path under a folder the test did not choose taken out:
// the temporary folder together with the scratch folder's (random) name
// after it, and HOME. Each becomes "<scratch>", so a check for a word reads
// only the program's own words and the names the test chose.
inline std::string WithoutOutsidePaths(std::string text) {
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; };
  for (const auto& [folder, scratchRoot] : OutsideFolders()) {
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
      size_t end = at + folder.size();
      if (end < text.size() && nameChar(text[end])) {  // a longer name that starts alike
        at = end;
        continue;
      }
      if (scratchRoot && end + 1 < text.size() && text[end] == '/')
        for (++end; end < text.size() && nameChar(text[end]);) ++end;
      text.replace(at, end - at, "<scratch>");
      at += 9;
    }
  }
  return text;
}

}  // namespace krvtest
