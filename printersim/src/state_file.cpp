#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <printersim/state_file.hpp>
#include <thread>
#include <vector>

namespace zosim {

namespace {

constexpr const char* kFormat = "zoprt-printer-state";
constexpr int kVersion = 1;
// A state file is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kMaxStateFileSize = 16 * 1024 * 1024;
// File names stay well below the usual 255-byte limit.
constexpr std::size_t kMaxStateFileNameLength = 200;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; false when close reports an error (a write not done).
  bool reset() {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

std::string directoryOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole file, or nothing with `missing` set when there is no file.
bool readAll(const std::string& path, std::string& out, bool& missing, std::string* error) {
  missing = false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      missing = true;
      return true;
    }
    return fail(error, systemError("cannot open it"));
  }
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, systemError("cannot read it"));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxStateFileSize) return fail(error, "it is too large to be a state file");
  }
  return true;
}

struct Part {
  const char* name;
  std::function<nlohmann::json(const PrinterState&)> toJson;
  std::function<void(const nlohmann::json&, PrinterState&)> fromJson;
};

const std::vector<Part>& parts() {
  static const std::vector<Part> list = {
      {"core", [](const PrinterState& s) { return coreStateToJson(s.core); },
       [](const nlohmann::json& j, PrinterState& s) { coreStateFromJson(j, s.core); }},
      {"description", [](const PrinterState& s) { return descriptionStateToJson(s.description); },
       [](const nlohmann::json& j, PrinterState& s) {
         descriptionStateFromJson(j, s.description);
       }},
      {"status", [](const PrinterState& s) { return statusStateToJson(s.status); },
       [](const nlohmann::json& j, PrinterState& s) { statusStateFromJson(j, s.status); }},
      {"panel", [](const PrinterState& s) { return panelStateToJson(s.panel); },
       [](const nlohmann::json& j, PrinterState& s) { panelStateFromJson(j, s.panel); }},
      {"files", [](const PrinterState& s) { return filesStateToJson(s.files); },
       [](const nlohmann::json& j, PrinterState& s) { filesStateFromJson(j, s.files); }},
  };
  return list;
}

// Applies the state in `text` to `next`, which starts as a copy of the printer's state.
bool decodeState(const std::string& text, Model model, PrinterState& next, std::string* error) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(error, std::string("it is not valid JSON (") + e.what() + ")");
  }
  if (!json.is_object() || !json.contains("format") || json["format"] != kFormat)
    return fail(error, "it is not a printer state file");
  if (!json.contains("version") || json["version"] != kVersion)
    return fail(error, "it has a version of the state file that this zoprt does not read");
  const std::string wanted(modelName(model));
  if (!json.contains("model") || !json["model"].is_string() || json["model"] != wanted) {
    const std::string saved = json.contains("model") && json["model"].is_string()
                                  ? "the " + json["model"].get<std::string>() + " model"
                                  : std::string("an unknown model");
    return fail(error, "it was written for " + saved + ", not for the " + wanted +
                           " model (choose that model, another state file or --no-state)");
  }
  for (const Part& part : parts()) {
    if (!json.contains(part.name)) continue;
    try {
      part.fromJson(json[part.name], next);
    } catch (const std::exception& e) {
      return fail(error, std::string("its ") + part.name + " part cannot be used: " + e.what());
    }
  }
  return true;
}

std::string encodeState(const PrinterState& state) {
  nlohmann::json json = {{"format", kFormat},
                         {"version", kVersion},
                         {"model", std::string(modelName(state.core.model))}};
  for (const Part& part : parts()) json[part.name] = part.toJson(state);
  return json.dump(2) + "\n";
}

// Writes `bytes` to `path` through a temporary file in the same directory that is
// flushed and then renamed over `path`; the directory is flushed too, so that the
// rename itself lasts.
bool replaceFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::string pattern = path + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(error, systemError("cannot create a temporary file beside it"));
  const std::string temporary(name.data());
  auto discard = [&](const std::string& message) {
    fd.reset();
    ::unlink(temporary.c_str());
    return fail(error, message);
  };
  if (!writeAll(fd.get(), bytes)) return discard(systemError("cannot write it"));
  if (::fsync(fd.get()) != 0) return discard(systemError("cannot flush it"));
  if (!fd.reset()) return discard(systemError("cannot close it"));
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return discard(systemError("cannot put it in place"));
  FileDescriptor directory(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return true;
}

bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

std::string escapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (isNameByte(c)) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// 64-bit FNV-1a, to keep shortened file names distinct.
std::uint64_t nameHash(const std::string& text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string stateHome() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state";
}

}  // namespace

StateFile::StateFile(std::string path, std::chrono::milliseconds lockTimeout)
    : path_(std::move(path)), lockTimeout_(lockTimeout) {}

StateFile::~StateFile() { unlock(); }

void StateFile::unlock() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing the descriptor releases the flock
  lockFd_ = -1;
}

bool StateFile::lock(std::string* error) {
  if (lockFd_ >= 0) return true;
  std::error_code ec;
  std::filesystem::create_directories(directoryOf(path_), ec);
  if (ec) return fail(error, "cannot create its directory: " + ec.message());
  const std::string lockPath = path_ + ".lock";
  FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(error, systemError("cannot open its lock file " + lockPath));
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(error, systemError("cannot lock " + lockPath));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(error, "another zoprt is using it (its lock file " + lockPath + " is held)");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lockFd_ = fd.release();
  return true;
}

bool StateFile::load(SimulatedPrinter& printer, std::string* error) {
  if (!lock(error)) return false;
  std::string text;
  bool missing = false;
  if (!readAll(path_, text, missing, error)) return false;
  if (missing) return true;
  PrinterState next;
  Model model;
  {
    auto guard = printer.lock();
    next = printer.state();
    model = printer.model();
  }
  if (!decodeState(text, model, next, error)) return false;
  auto guard = printer.lock();
  printer.state() = std::move(next);
  return true;
}

bool StateFile::save(SimulatedPrinter& printer, std::string* error) {
  if (!lock(error)) return false;
  std::string bytes;
  {
    auto guard = printer.lock();
    bytes = encodeState(printer.state());
  }
  return replaceFile(path_, bytes, error);
}

bool loadState(SimulatedPrinter& printer, const std::string& path, std::string* error) {
  StateFile file(path);
  return file.load(printer, error);
}

bool saveState(SimulatedPrinter& printer, const std::string& path, std::string* error) {
  StateFile file(path);
  return file.save(printer, error);
}

std::string defaultStatePath(const std::string& server, const std::string& port) {
  const std::string home = stateHome();
  if (home.empty()) return {};
  std::string name = escapeName(server) + "_" + escapeName(port);
  if (name.size() > kMaxStateFileNameLength) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(nameHash(server + '\0' + port)));
    name = name.substr(0, kMaxStateFileNameLength - 17) + "~" + hash;
  }
  return home + "/zoprt/" + name + ".json";
}

}  // namespace zosim
