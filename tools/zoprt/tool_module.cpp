// Finding and opening zoprt's own modules (see tool_module.hpp).

#include "tool_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zoprt {

namespace {

// Follows the /proc/self/exe link to the running binary: from /opt/z/bin with a relative
// ZOPRT_LIBDIR, it gives /opt/z/bin/NAME first, then /opt/z/ZOPRT_LIBDIR/zoprt/NAME. If the link
// cannot be read, the list is empty and openToolModule reports the module as not installed.
std::vector<std::filesystem::path> moduleCandidates(const std::string& fileName) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = self.parent_path();
  return {folder / fileName, folder.parent_path() / ZOPRT_LIBDIR / "zoprt" / fileName};
}

}  // namespace

void* openToolModule(const std::string& fileName, const std::string& what) {
  std::string tried;
  for (const auto& path : moduleCandidates(fileName)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // The first candidate that exists decides: if it fails to load, the error is thrown instead of
    // trying the next path.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
      throw std::runtime_error("cannot load " + what + " (" + path.string() + "): " + dlerror());
    return module;
  }
  throw std::runtime_error(what + " is not installed (looked for " + tried + ")");
}

}  // namespace zoprt
