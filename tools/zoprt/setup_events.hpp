#pragma once
// What a quick-setup transfer tells its window, and how a caller tells afterwards
// whether a receive replaced the setup file: shared by `zoprt setup` and the quick
// setup jobs of `zoprt serve`.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zoprt {

// The window events of a transfer: an error (with its code), a step of progress, the end.
inline constexpr std::uint16_t kErrorEvent = 0x8001;
inline constexpr std::uint16_t kProgressEvent = 9;
inline constexpr std::uint16_t kEndEvent = 10;

// What identifies the file at a path, to tell afterwards whether a receive replaced it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity identify(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino};
}

}  // namespace zoprt
