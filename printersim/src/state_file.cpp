/*
 * Keeps a printer's state in a JSON file that several processes can share. The path is resolved
 * once into an open directory and a file name, and later file operations go through that
 * descriptor. acquire() takes a lock on a separate file, refresh() or load() reads and decodes the
 * state, and write() renames a flushed temporary over the old file. The identity of the file last
 * read or written lets refresh() skip an unchanged one. refresh() and write() take no lock
 * themselves; load() and save() do, and leave it held until unlock() or destruction.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <printersim/state_file.hpp>
#include <thread>
#include <vector>

namespace zosim {

namespace {

// Written by encodePrinterState() and demanded by decodePrinterState(): with another value here or
// in kVersion, the files saved so far are refused.
constexpr const char* kFormat = "zoprt-printer-state";
constexpr int kVersion = 1;
// A state file is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kMaxStateFileSize = 16 * 1024 * 1024;
// File names stay well below the usual 255-byte limit.
constexpr std::size_t kMaxStateFileNameLength = 200;
// The kernel's own limit of links followed in one path.
constexpr int kMaxLinks = 40;
// Bounds a resolution that keeps finding its components replaced.
constexpr int kMaxResolveSteps = 4096;
// The suffix and the random length are used by write(), by isTemporaryOf() and by the name length
// check in resolve(), which have to agree.
constexpr const char* kTemporarySuffix = ".tmp.";
constexpr std::size_t kRandomLength = 8;
// Tries of write() for a free temporary name; only a name already in use leads to another try.
constexpr int kNameAttempts = 100;

// Reads errno, so it has to be called before anything else that may change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Returns false so that a caller can report and leave in one statement; a null `error` drops the
// message.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

std::uint32_t fail(std::string* error, std::uint32_t code, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return code;
}

// Sole owner of one descriptor, -1 standing for none. It can be moved but not copied, so that no
// descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller now has to close the descriptor, as ~StateFile() does for the
  // directory.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; false when close reports an error (a write not done).
  bool reset() {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    // Forgotten even when close fails: on Linux the number is free again by then, and a second
    // close could hit a file opened meanwhile by another thread.
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// The components of a path, without empty ones and ".".
std::deque<std::string> pathParts(const std::string& path) {
  // "a//./b/" gives "a" and "b". A ".." is kept, because only resolve() can tell where it leads
  // once links are followed.
  std::deque<std::string> parts;
  std::size_t start = 0;
  // `start` may equal the size, for an empty path or after a final slash; that round yields an
  // empty part, which is dropped, and ends the loop.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// Makes the random end of a temporary's name. It need not be unique, since write() creates the
// file exclusively and tries another name on a clash.
std::string randomSuffix() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[kRandomLength] = {};
  // Does not wait for the kernel's random pool early in boot; anything but a full read falls back
  // to clock, process id and counter.
  if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    static std::atomic<std::uint64_t> counter{0};
    // The process id separates processes that read the same clock value, and the counter separates
    // calls within one process.
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
    for (auto& byte : noise) {
      // Takes bits 24 to 31, since the lowest bits of such a multiply-and-add sequence repeat
      // after a few steps.
      byte = static_cast<unsigned char>(mix >> 24);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string out;
  // The size counts the closing zero byte, hence the minus one: 62 characters, so a byte of 255
  // picks index 7, an 'h'.
  for (unsigned char byte : noise) out += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return out;
}

// Whether `entry` is a temporary of the state file `name`: the name, the suffix and
// exactly the random characters that write() puts there.
bool isTemporaryOf(const char* entry, const std::string& name) {
  // For "a.json", "a.json.tmp.Ab3dE5gH" matches, while "a.json.tmp.old" does not: three characters
  // follow the suffix, not eight.
  const std::string prefix = name + kTemporarySuffix;
  if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
  const char* rest = entry + prefix.size();
  std::size_t length = 0;
  for (; rest[length] != '\0'; ++length) {
    const char c = rest[length];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return length == kRandomLength;
}

// Removes the temporaries of `name` that a killed save left: regular files of the
// caller's user with the temporary name pattern that no process holds locked. A save
// keeps its temporary locked until it is renamed, so a running one is never touched.
void removeLeftovers(int directoryFd, const std::string& name) {
  // A descriptor of its own, because closedir() closes the one that fdopendir() took over, and
  // because `directoryFd` may be an O_PATH one, which cannot be listed.
  const int listFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;  // a directory that cannot be listed keeps what it holds
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!isTemporaryOf(entry->d_name, name)) continue;
    // Only regular files are opened at all: opening a device or a pipe may do things.
    struct stat found {};
    if (::fstatat(directoryFd, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(found.st_mode))
      continue;
    // The name may have been replaced since the look above, so a link is not followed and a pipe
    // does not block the open.
    FileDescriptor fd(
        ::openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The checks are repeated on what was really opened. A file of another user, or one with a
    // second hard link, is left alone.
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || opened.st_nlink != 1)
      continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its save still runs
    // Remove the name only while it still names the file that was found unlocked.
    struct stat named {};
    if (::fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlinkat(directoryFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

// Loops because write may take only part of the bytes. On false, errno holds the cause for
// systemError().
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // No progress and no error would loop forever, so it is turned into an I/O error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ties the name of one part in the JSON to its two conversions. fromJson reports data it cannot
// use by an exception, which decodePrinterState() turns into a message.
struct Part {
  const char* name;
  std::function<nlohmann::json(const PrinterState&)> toJson;
  std::function<void(const nlohmann::json&, PrinterState&)> fromJson;
};

// The one table behind both encoding and decoding, so that a part added here is saved as well as
// read. The names are keys in existing files: a renamed part would be skipped there as absent.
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

// '_' is left out because defaultStatePath() puts it between server and port, and '%' because it
// starts an escape; so two different pairs cannot give the same escaped name.
bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// Turns each other byte into '%' and two hex digits: "a_b" becomes "a%5Fb", and a slash becomes
// "%2F", so the result stays one path component.
std::string escapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (isNameByte(c)) {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// 64-bit FNV-1a, to keep shortened file names distinct.
std::uint64_t nameHash(const std::string& text) {
  // The result is part of file names on disk, so a change to this function would make long-named
  // printers lose sight of their saved state.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Tries XDG_STATE_HOME, then HOME, then the user database. A relative value is passed over, as it
// would make the place depend on the current directory. An empty result means that none of them
// gave an absolute path.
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

// Returns null for a code that is not one of the state results, zero included, so a caller has to
// test it before printing.
const char* stateResultText(std::uint32_t code) {
  switch (code) {
    case kStateLockFailed:
      return "the printer state's lock could not be had";
    case kStatePathRefused:
      return "the printer state's path cannot be used";
    case kStateReadFailed:
      return "the printer state file cannot be read";
    case kStateInvalid:
      return "the printer state file is refused";
    case kStateWriteFailed:
      return "the printer state cannot be saved";
    case kStateReadOnly:
      return "the printer state file is read-only";
    case kStateChangeRefused:
      return "the change to the printer state was refused";
    default:
      return nullptr;
  }
}

// Checks format, version and model before any part is read. `state` changes only on success, since
// the parts are decoded into a copy.
bool decodePrinterState(const std::string& text, Model model, PrinterState& state,
                        std::string* error) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax: a number too large for a double is an out_of_range error.
    return fail(error, std::string("it is not valid JSON (") + e.what() + ")");
  }
  // The contains() test comes first because indexing a missing key would insert a null entry.
  if (!json.is_object() || !json.contains("format") || json["format"] != kFormat)
    return fail(error, "it is not a printer state file");
  if (!json.contains("version") || json["version"] != kVersion)
    return fail(error, "it has a version of the state file that this zoprt does not read");
  const std::string wanted(modelName(model));
  if (!json.contains("model") || !json["model"].is_string() || json["model"] != wanted) {
    // The type is tested again so that a model that is not a string gives a message here, not an
    // exception from get().
    const std::string saved = json.contains("model") && json["model"].is_string()
                                  ? "the " + json["model"].get<std::string>() + " model"
                                  : std::string("an unknown model");
    return fail(error, "it was written for " + saved + ", not for the " + wanted +
                           " model (choose that model, another state file or --no-state)");
  }
  // Starts from the caller's state, so a part that the file lacks keeps its present value.
  PrinterState next = state;
  for (const Part& part : parts()) {
    if (!json.contains(part.name)) continue;
    try {
      // May throw with `next` half filled; the caller's state is still untouched then.
      part.fromJson(json[part.name], next);
    } catch (const std::exception& e) {
      return fail(error, std::string("its ") + part.name + " part cannot be used: " + e.what());
    }
  }
  state = std::move(next);
  return true;
}

// The model written is the state's own; decodePrinterState() later compares it with the model its
// caller asks for.
std::string encodePrinterState(const PrinterState& state) {
  nlohmann::json json = {{"format", kFormat},
                         {"version", kVersion},
                         {"model", std::string(modelName(state.core.model))}};
  for (const Part& part : parts()) json[part.name] = part.toJson(state);
  return json.dump(2) + "\n";
}

// Touches no file: the path is resolved at the first operation, which is also where a bad path is
// reported.
StateFile::StateFile(std::string path, std::chrono::milliseconds lockTimeout)
    : path_(std::move(path)), lockTimeout_(lockTimeout) {}

// The lock file itself stays on disk. If it were removed, one process could hold a lock on the
// deleted file while another locked a new one of the same name.
StateFile::~StateFile() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing the descriptor releases the flock
  if (directoryFd_ >= 0) ::close(directoryFd_);
}

// Describes one version of the file. A replacement by rename normally shows in the inode, an edit
// in place in the size or the times. A default Identity, with `present` unset, stands for no file.
StateFile::Identity StateFile::identityOf(const struct stat& info) {
  Identity identity;
  identity.present = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  // Widened before the multiplication, which would overflow a 32-bit time: 2 s and 5 ns give
  // 2000000005.
  identity.mtimeNs =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  identity.ctimeNs =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return identity;
}

// Keeps the lock file open, so that the next acquire() has only to lock it again. Does nothing
// when the lock is not held.
void StateFile::unlock() {
  if (locked_) ::flock(lockFd_, LOCK_UN);
  locked_ = false;
}

// Walks the path one component at a time from an open directory, as the kernel would,
// but reads each symbolic link itself (through a descriptor of the link, so that what
// is checked is what is read) and refuses one that protected_symlinks would refuse.
std::uint32_t StateFile::resolve(std::string* error) {
  // The descriptor is stored as the last step below, so a failed resolution leaves nothing behind
  // and the next call starts afresh.
  if (directoryFd_ >= 0) return 0;
  if (path_.empty()) return fail(error, kStatePathRefused, "the path is empty");
  if (path_.find('\0') != std::string::npos)
    return fail(error, kStatePathRefused, "the path holds a zero byte");

  // Serves only the messages and the path shown to the user; the walk itself goes from descriptor
  // to descriptor.
  std::vector<std::string> where;  // the components of the current directory
  if (path_[0] != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
      return fail(error, kStatePathRefused, "cannot find the current directory: " + ec.message());
    for (const auto& part : cwd)
      if (part != "/" && !part.empty()) where.push_back(part.string());
  }
  auto shown = [&](const std::string& name) {
    std::string text;
    for (const auto& part : where) text += "/" + part;
    return text + "/" + name;
  };
  std::deque<std::string> pending = pathParts(path_);
  if (pending.empty()) return fail(error, kStatePathRefused, "the path names no file");
  // O_PATH needs no read permission on the directory, so one that may only be passed through still
  // works.
  FileDescriptor dir(::open(path_[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(error, kStatePathRefused, systemError("cannot open its directory"));

  int links = 0;
  int steps = 0;
  std::string name;
  while (!pending.empty()) {
    // Counts every round, also those that look again at a replaced component, which the limit on
    // links would not bound.
    if (++steps > kMaxResolveSteps)
      return fail(error, kStatePathRefused, "its path keeps changing while it is resolved");
    std::string part = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (part == "..") {
      if (last) return fail(error, kStatePathRefused, "the path ends in '..', not in a file name");
      // Opened from the current directory, not cut off the text: after a link to another place,
      // ".." is the parent of the link's target.
      FileDescriptor up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.valid())
        return fail(error, kStatePathRefused, systemError("cannot open " + shown("..")));
      dir = std::move(up);
      // At the root the list is already empty and stays so, as the parent of "/" is "/" itself.
      if (!where.empty()) where.pop_back();
      continue;
    }
    struct stat info {};
    if (::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        return fail(error, kStatePathRefused, systemError("cannot look at " + shown(part)));
      // A missing last component is no error: it is the state file that write() has yet to create.
      if (last) {
        name = part;
        break;
      }
      // EEXIST means that another process made the entry in the meantime. Either way it goes back
      // into the queue and through the same checks as an older one.
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(error, kStatePathRefused,
                    systemError("cannot create its directory " + shown(part)));
      pending.push_front(std::move(part));  // look again at what is there now
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks)
        return fail(error, kStatePathRefused, "its path holds too many symbolic links");
      // With O_PATH and O_NOFOLLOW this opens the link itself, so the owner check and the reading
      // below concern the same link even if its name is replaced.
      FileDescriptor link(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat linkInfo {};
      struct stat dirInfo {};
      if (!link.valid() || ::fstat(link.get(), &linkInfo) != 0 || ::fstat(dir.get(), &dirInfo) != 0)
        return fail(error, kStatePathRefused, systemError("cannot look at " + shown(part)));
      if (!S_ISLNK(linkInfo.st_mode)) {
        pending.push_front(std::move(part));  // replaced meanwhile: look again
        continue;
      }
      // Applies only where both bits are set, as is usual for /tmp. A link owned by the caller or
      // by the directory's owner is still followed.
      if ((dirInfo.st_mode & S_ISVTX) != 0 && (dirInfo.st_mode & S_IWOTH) != 0 &&
          linkInfo.st_uid != ::geteuid() && linkInfo.st_uid != dirInfo.st_uid)
        return fail(error, kStatePathRefused,
                    shown(part) +
                        " is a symbolic link in a sticky world-writable directory, owned by "
                        "neither you nor the directory's owner; it is not followed");
      // One byte more than PATH_MAX, because readlinkat cuts a long target without an error: a
      // completely filled buffer means that it was cut.
      std::string target(static_cast<std::size_t>(PATH_MAX) + 1, '\0');
      const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
      if (n < 0)
        return fail(error, kStatePathRefused, systemError("cannot read the link " + shown(part)));
      if (static_cast<std::size_t>(n) >= target.size() || n == 0)
        return fail(error, kStatePathRefused, "the link " + shown(part) + " is empty or too long");
      target.resize(static_cast<std::size_t>(n));
      std::deque<std::string> parts = pathParts(target);
      // A target such as "." has no components and is refused, while "/" has none either but can
      // lead on, unless the link was the last component.
      if (parts.empty() && target[0] != '/')
        return fail(error, kStatePathRefused, "the link " + shown(part) + " names no file");
      if (last && parts.empty())
        return fail(error, kStatePathRefused, "the link " + shown(part) + " names a directory");
      // The target's components go before the rest: for "a/b/c" with b linking to "x/y", the queue
      // becomes x, y, c. A relative target continues from the link's directory, which is still
      // `dir`. When the link was last, the target's last component becomes the file name.
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target[0] == '/') {
        FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) return fail(error, kStatePathRefused, systemError("cannot open /"));
        dir = std::move(root);
        where.clear();
      }
      continue;
    }
    if (last) {
      name = part;
      break;
    }
    if (!S_ISDIR(info.st_mode))
      return fail(error, kStatePathRefused, shown(part) + " is not a directory");
    FileDescriptor next(
        ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) {
        pending.push_front(std::move(part));  // replaced meanwhile: look again
        continue;
      }
      return fail(error, kStatePathRefused, systemError("cannot open " + shown(part)));
    }
    dir = std::move(next);
    where.push_back(std::move(part));
  }
  if (name.empty() || name == ".") return fail(error, kStatePathRefused, "the path names no file");
  // The longest name made from it is that of a temporary, 13 bytes more, so with a limit of 255
  // the file name may have 242.
  if (name.size() + std::strlen(kTemporarySuffix) + kRandomLength > NAME_MAX)
    return fail(error, kStatePathRefused, "its file name is too long");

  // A descriptor that can be flushed makes renames last; without read access to the
  // directory the plain one serves, and the flush is skipped.
  FileDescriptor readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) dir = std::move(readable);
  resolved_ = shown(name);
  name_ = name;
  directoryFd_ = dir.release();
  return 0;
}

// Locks a separate file, because write() puts a new file under the state file's name and a lock on
// the old one would no longer keep others out. A second call while the lock is held returns at
// once.
std::uint32_t StateFile::acquire(std::string* error) {
  if (locked_) return 0;
  if (std::uint32_t code = resolve(error)) return code;
  if (lockFd_ < 0) {
    const std::string lockName = name_ + ".lock";
    // The lock file is never followed through a link, and read access is enough to lock.
    int fd =
        ::openat(directoryFd_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A lock file that the caller may read but not write can still be locked, so it is opened
    // again for reading only.
    if (fd < 0 && errno == EACCES)
      fd = ::openat(directoryFd_, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return fail(error, kStateLockFailed,
                  systemError("cannot open its lock file " + resolved_ + ".lock"));
    lockFd_ = fd;
  }
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  // Polls instead of blocking in the kernel, so that the timeout and the notice can be served.
  while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(error, kStateLockFailed, systemError("cannot lock " + resolved_ + ".lock"));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Tested after a failed try, so a timeout of zero still makes one attempt.
    if (waited >= lockTimeout_)
      return fail(error, kStateLockFailed,
                  "another zoprt is using it (its lock file " + resolved_ + ".lock is held)");
    // The callback runs at most once per call, and not at all when the timeout is no longer than
    // the notice delay.
    if (!told && waited >= waitNoticeAfter_) {
      told = true;
      if (onWait_) onWait_();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  locked_ = true;
  // Once per object and only with the lock held. The flag is set first, so a folder that could not
  // be cleaned is not tried again.
  if (!leftoversRemoved_) {
    leftoversRemoved_ = true;
    removeLeftovers(directoryFd_, name_);
  }
  return 0;
}

// A missing file is a success with `missing` set and the default identity; `text` is left alone
// then.
std::uint32_t StateFile::readText(std::string& text, bool& missing, Identity& identity,
                                  std::string* error) {
  missing = false;
  // Not through a link (the path was resolved once), and without blocking on a FIFO.
  FileDescriptor fd(
      ::openat(directoryFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      missing = true;
      identity = Identity{};
      return 0;
    }
    if (errno == ELOOP)
      return fail(error, kStatePathRefused, "it has been replaced by a symbolic link");
    return fail(error, kStateReadFailed, systemError("cannot open it"));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return fail(error, kStateReadFailed, systemError("cannot look at it"));
  if (!S_ISREG(info.st_mode)) return fail(error, kStateInvalid, "it is not a regular file");
  // Refuses a huge file before reading it; the test in the loop repeats the limit for a file that
  // grows meanwhile.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxStateFileSize)
    return fail(error, kStateInvalid, "it is too large to be a state file");
  text.clear();
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, kStateReadFailed, systemError("cannot read it"));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateFileSize)
      return fail(error, kStateInvalid, "it is too large to be a state file");
  }
  // Taken from the look before the reading: if the file changed during it, the next refresh()
  // should find a different identity and read again.
  identity = identityOf(info);
  return 0;
}

// Reads the file only when its identity differs from the one last seen. `read` becomes true only
// when `state` was replaced, so it stays false for an unchanged and for a missing file.
std::uint32_t StateFile::refresh(Model model, PrinterState& state, bool* read, std::string* error) {
  if (read != nullptr) *read = false;
  if (std::uint32_t code = resolve(error)) return code;
  if (seenValid_) {
    struct stat info {};
    // Stays the "no file" identity when the name is not found, so a file that was missing before
    // and still is also counts as unchanged.
    Identity now;
    if (::fstatat(directoryFd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      now = identityOf(info);
    else if (errno != ENOENT)
      return fail(error, kStateReadFailed, systemError("cannot look at it"));
    if (now == seen_) return 0;
  }
  std::string text;
  bool missing = false;
  Identity identity;
  if (std::uint32_t code = readText(text, missing, identity, error)) {
    // Forgets the identity after a failure; otherwise the next call could take the bad file for
    // unchanged and report success.
    seenValid_ = false;
    return code;
  }
  if (!missing) {
    PrinterState next = state;
    if (!decodePrinterState(text, model, next, error)) {
      seenValid_ = false;
      return kStateInvalid;
    }
    state = std::move(next);
    if (read != nullptr) *read = true;
  }
  // Recorded for a missing file too, with `state` left as the caller gave it.
  seen_ = identity;
  seenValid_ = true;
  return 0;
}

// Writes a complete temporary in the same directory and renames it over the name, so a reader
// finds either the old text or the new one, not a mixture. The caller should hold the lock, or two
// savers could overwrite each other's changes.
std::uint32_t StateFile::write(const std::string& text, std::string* error) {
  if (std::uint32_t code = resolve(error)) return code;
  // An existing file must be one the caller may write; its replacement keeps its mode
  // and owner, as a write in place would.
  struct stat old {};
  bool exists = false;
  if (::fstatat(directoryFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    exists = true;
    if (S_ISLNK(old.st_mode))
      return fail(error, kStatePathRefused, "it has been replaced by a symbolic link");
    if (!S_ISREG(old.st_mode)) return fail(error, kStateWriteFailed, "it is not a regular file");
    // A rename needs write permission only on the directory, so without this test a file made
    // read-only would be replaced all the same. AT_EACCESS asks for the effective user, as opening
    // the file would.
    if (::faccessat(directoryFd_, name_.c_str(), W_OK, AT_EACCESS) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(old.st_mode & 07777));
      return fail(error, kStateReadOnly,
                  std::string("it is read-only for you (mode ") + mode +
                      "); make it writable, or use another state file or --no-state");
    }
  } else if (errno != ENOENT) {
    return fail(error, kStateWriteFailed, systemError("cannot look at it"));
  }

  std::string temporary;
  FileDescriptor fd;
  // Goes on only while the chosen name exists; any other failure ends the save at once.
  for (int attempt = 0; attempt < kNameAttempts && !fd.valid(); ++attempt) {
    temporary = name_ + kTemporarySuffix + randomSuffix();
    fd = FileDescriptor(::openat(directoryFd_, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST)
      return fail(error, kStateWriteFailed,
                  systemError("cannot create a temporary file beside it"));
  }
  if (!fd.valid())
    return fail(error, kStateWriteFailed, "cannot find a free temporary name beside it");
  // Held until the temporary is in place or removed, so that no other run takes it
  // for the leftover of a killed save.
  static_cast<void>(::flock(fd.get(), LOCK_EX | LOCK_NB));
  // The message is built before the call, so closing and unlinking here cannot spoil the errno it
  // reports.
  auto discard = [&](const std::string& message) {
    fd.reset();
    ::unlinkat(directoryFd_, temporary.c_str(), 0);
    return fail(error, kStateWriteFailed, message);
  };
  if (exists) {
    // Owner and group first (a change of owner clears set-id bits), then the mode. A
    // process that may not give the file away keeps at least the group where it can.
    struct stat made {};
    if (::fstat(fd.get(), &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && made.st_gid != old.st_gid)
      static_cast<void>(::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid));
    // A lost owner or group is tolerated above, but a mode that cannot be kept ends the save, with
    // the old file still in place.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
      return discard(systemError("cannot keep its mode"));
  }
  if (!writeAll(fd.get(), text)) return discard(systemError("cannot write it"));
  // Has to come before the rename: otherwise a crash could leave the new name in place with its
  // contents not yet on disk.
  if (::fsync(fd.get()) != 0) return discard(systemError("cannot flush it"));
  if (::renameat(directoryFd_, temporary.c_str(), directoryFd_, name_.c_str()) != 0)
    return discard(systemError("cannot put it in place"));
  ::fsync(directoryFd_);  // a directory that cannot be flushed keeps the file anyway
  struct stat now {};
  // Taken after the rename, which can change the ctime; an earlier look would make the next
  // refresh() read back this object's own save.
  const bool known = ::fstat(fd.get(), &now) == 0;
  const bool closed = fd.reset();
  // The new file is already in place here, so nothing is discarded; the identity is dropped to
  // make the next refresh() read what is really there.
  if (!closed) {
    seenValid_ = false;
    return fail(error, kStateWriteFailed, systemError("cannot close it"));
  }
  seen_ = known ? identityOf(now) : Identity{};
  seenValid_ = known;
  return 0;
}

// Leaves the lock held when it returns, after a failed read as well, so that a later save() works
// on the same version. A missing file is a success that leaves the printer as it is.
bool StateFile::load(SimulatedPrinter& printer, std::string* error) {
  if (acquire(error) != 0) return false;
  std::string text;
  bool missing = false;
  Identity identity;
  if (readText(text, missing, identity, error) != 0) return false;
  if (missing) return true;
  // The printer is locked only for copying its state out and back in, so its exchanges are not
  // held up by the decoding.
  PrinterState next;
  Model model;
  {
    auto guard = printer.lock();
    next = printer.state();
    model = printer.model();
  }
  if (!decodePrinterState(text, model, next, error)) return false;
  auto guard = printer.lock();
  printer.state() = std::move(next);
  seen_ = identity;
  seenValid_ = true;
  return true;
}

// Encodes under the printer's lock but writes after releasing it, so that a slow disk does not
// hold up exchanges.
bool StateFile::save(SimulatedPrinter& printer, std::string* error) {
  if (acquire(error) != 0) return false;
  std::string bytes;
  {
    auto guard = printer.lock();
    bytes = encodePrinterState(printer.state());
  }
  return write(bytes, error) == 0;
}

// The lock lasts only for this call: the local StateFile releases it when it goes out of scope, in
// saveState() too.
bool loadState(SimulatedPrinter& printer, const std::string& path, std::string* error) {
  StateFile file(path);
  return file.load(printer, error);
}

bool saveState(SimulatedPrinter& printer, const std::string& path, std::string* error) {
  StateFile file(path);
  return file.save(printer, error);
}

// Server "pc" and port "LPT1:" give "pc_LPT1%3A.json" in the zoprt folder of the state home.
// Returns an empty path when there is no home.
std::string defaultStatePath(const std::string& server, const std::string& port) {
  const std::string home = stateHome();
  if (home.empty()) return {};
  std::string name = escapeName(server) + "_" + escapeName(port);
  if (name.size() > kMaxStateFileNameLength) {
    // The zero byte keeps the pairs "ab", "c" and "a", "bc" apart in the hash.
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(nameHash(server + '\0' + port)));
    // Keeps 183 characters and adds '~' and 16 hex digits, 200 in all. escapeName() does not
    // produce '~', so a shortened name cannot equal a full one; a cut through an escape does no
    // harm, as names are not decoded here.
    name = name.substr(0, kMaxStateFileNameLength - 17) + "~" + hash;
  }
  return home + "/zoprt/" + name + ".json";
}

}  // namespace zosim
