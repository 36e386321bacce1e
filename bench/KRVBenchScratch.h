// The scratch folder of a benchmark program: made under TMPDIR (else /tmp)
// at its first use and removed with everything in it when the program ends
// normally, so no run leaves files behind.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace krvbench {

inline const std::string& ScratchDir() {
  // Never destroyed: the removal at exit runs after static destructors.
  static const std::string* dir = [] {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();  // TMPDIR first
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = base + "/krvbenchXXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("benchmark scratch folder");
      std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(ScratchDir(), e);
    });
    return made;
  }();
  return *dir;
}

// Points the folders a Qt program writes to (its data, its settings and
// its runtime folder, which must exist and be the user's alone) into the
// scratch folder, never the user's own or TMPDIR itself. Call before the
// application object is made.
inline void KeepQtFoldersInScratch() {
  const std::string runtime = ScratchDir() + "/runtime";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_DATA_HOME", (ScratchDir() + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (ScratchDir() + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Removes a database file and the journal beside it, where they are.
inline void RemoveDatabaseFiles(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
}

// `to` made a fresh copy of the database file `from` (a journal left
// beside `to` removed).
inline void CopyDatabaseFile(const std::string& from, const std::string& to) {
  RemoveDatabaseFiles(to);
  std::filesystem::copy_file(from, to);
}

// The MB this process has handed to the system's writes so far (its
// journals and temporary files too).
inline double WrittenMB() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char line[128];
  long long bytes = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "wchar: %lld", &bytes) == 1) break;
  std::fclose(f);
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace krvbench
