// Opening the history: where it goes by default, its configuration file, and the loading
// of the PostgreSQL backend's library.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <spooler/port_config.hpp>

#include "store.hpp"

namespace zoprt::history {

namespace {

// An XDG value counts only when it is an absolute path; otherwise HOME decides, and the state
// folder becomes $HOME/.local/state/zoprt.
std::string homeFolder(const char* xdgVariable, const char* fallback) {
  const char* xdg = std::getenv(xdgVariable);
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zoprt";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0')
    throw StoreError(std::string("neither ") + xdgVariable + " nor HOME is set");
  return std::string(home) + "/" + fallback + "/zoprt";
}

std::string trim(std::string_view text) {
  // std::isspace is undefined for negative values, hence the cast for bytes above 0x7F. A carriage
  // return counts as space, so a file with CRLF line ends reads the same.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string defaultStorePath() {
  return homeFolder("XDG_STATE_HOME", ".local/state") + "/history.sqlite";
}

std::string configPath() { return homeFolder("XDG_CONFIG_HOME", ".config") + "/history.conf"; }

// Settings come in layers: the defaults of StoreConfig, then the file, where a later line for the
// same key replaces an earlier one, then the environment for the location. A file that cannot be
// opened leaves the defaults, but a line that cannot be understood throws with its number.
StoreConfig loadStoreConfig() {
  StoreConfig config;
  const std::string path = configPath();
  std::ifstream in(path);
  if (in) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      // A # starts a comment anywhere in the line, so a value cannot contain one.
      if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      const std::string text = trim(line);
      if (text.empty()) continue;
      const auto eq = text.find('=');
      const std::string where = path + " line " + std::to_string(number);
      if (eq == std::string::npos) throw StoreError(where + ": expected KEY = VALUE");
      const std::string key = trim(std::string_view(text).substr(0, eq));
      const std::string value = trim(std::string_view(text).substr(eq + 1));
      if (key == "store") {
        config.location = value;
      } else if (key == "retention-days") {
        int days = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
        // from_chars must consume the whole value: 30d stops after 30 and is refused, as is an
        // empty value.
        if (ec != std::errc() || end != value.data() + value.size() || days < 1 || days > 36500)
          throw StoreError(where + ": retention-days must be a number of days from 1 to 36500");
        config.retentionDays = days;
      } else {
        throw StoreError(where + ": unknown key \"" + key + "\" (known: store, retention-days)");
      }
    }
    // A URL with a password must not sit where others can read it.
    struct stat info {};
    // Masking that changes the URL shows that it holds a secret. Mode 0640 leaves 040 under the
    // mask and is refused; 0600 leaves 0. The check sees the file's own location, so it applies
    // even when the environment replaces that below.
    if (isPostgresUrl(config.location) && maskedLocation(config.location) != config.location &&
        ::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
      throw StoreError(path + " holds a password but the group or others can read it: chmod 600 " +
                       path);
  }
  if (const char* env = std::getenv("ZOPRT_HISTORY_STORE"); env != nullptr && env[0] != '\0')
    config.location = env;
  return config;
}

std::unique_ptr<Store> openStore(const std::string& location) {
  if (isPostgresUrl(location)) return openPostgresStore(location);
  // An empty location, as a bare "store =" line gives, means the default path.
  return openSqliteStore(location.empty() ? defaultStorePath() : location);
}

// The PostgreSQL backend's library sits in zoprt/history beside the spooler's library (or
// in ZOPRT_HISTORY_MODULE_DIR), so that commands that never use it do not load libpq.
using OpenPostgres = Store* (*)(const char* url, char* error, std::size_t errorSize);

std::unique_ptr<Store> openPostgresStore(const std::string& url) {
  std::string folder;
  // secure_getenv gives null in a set-user-ID program, so the caller's environment does not choose
  // the library there.
  if (const char* dir = ::secure_getenv("ZOPRT_HISTORY_MODULE_DIR"); dir != nullptr && dir[0])
    folder = dir;
  else {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&spooler::redactedUri), &info) != 0 &&
        info.dli_fname != nullptr) {
      std::string self(info.dli_fname);
      const auto slash = self.rfind('/');
      folder = (slash == std::string::npos ? "." : self.substr(0, slash)) + "/zoprt/history";
    }
  }
  const std::string path = folder + "/libzoprt-history-pg.so";
  // RTLD_NOW makes unresolved symbols fail here, with a message, instead of at the first call into
  // the library; RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw StoreError("the PostgreSQL backend cannot be loaded from " + path + ": " +
                     std::string(::dlerror()));
  // The lookup goes by name only: the function's real signature must stay the same as
  // OpenPostgres.
  auto open = reinterpret_cast<OpenPostgres>(::dlsym(handle, "zoprt_history_open_postgres"));
  if (open == nullptr) throw StoreError(path + " is not the PostgreSQL backend of zoprt");
  char error[512] = {};
  Store* store = open(url.c_str(), error, sizeof error);
  // The library stays loaded: the store's code lives in it.
  if (store == nullptr) throw StoreError(error);
  return std::unique_ptr<Store>(store);
}

}  // namespace zoprt::history
