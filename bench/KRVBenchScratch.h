// The scratch folder of a benchmark program: made under TMPDIR (else /tmp)
// at its first use and removed with everything in it when the program ends
// normally, so no run leaves files behind.
#pragma once

#include <unistd.h>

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

}  // namespace krvbench
