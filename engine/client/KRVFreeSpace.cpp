#include "engine/client/KRVFreeSpace.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "engine/client/KRVClientMessages.h"

int64_t KRVFreeBytesFor(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::current_path(error);
    if (error) return -1;
  }
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return -1;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

void KRVCheckFreeSpaceForCopy(const std::string& sourceFileName, const std::string& destFileName,
                              const std::function<int64_t(const std::string& path)>& freeBytes) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(sourceFileName, error);
  if (error) return;
  const int64_t available = freeBytes(destFileName);
  if (available >= 0 && static_cast<std::uintmax_t>(available) < size) KRVRaise(gClientMessages, 20303);
}
