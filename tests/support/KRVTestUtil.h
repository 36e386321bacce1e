// Helpers shared by every test program.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <functional>
#include <string>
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

}  // namespace krvtest
