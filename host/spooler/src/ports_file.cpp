// The ports file: where it is, its lines, and its safe replacement.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <spooler/port_config.hpp>
#include <thread>
#include <utility>

#include "safe_path.hpp"
#include "uri.hpp"

namespace spooler {

namespace {

// A ports file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxPortsFileSize = 1024 * 1024;
// Counted after a trailing carriage return is cut off. Blank lines and lines that start with '#'
// are skipped before this limit is applied, so a long comment line is no error.
constexpr std::size_t kMaxLineLength = 4096;
constexpr auto kEditLockTimeout = std::chrono::seconds(10);

// Returns false so that a caller can report and leave in one statement. `error` may be null, and
// the message is then dropped.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Reads errno, so it has to run right after the call that failed, before a close or an unlink can
// overwrite it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns one descriptor and closes it when it goes out of scope, so the early error returns below
// need no cleanup. It can't be copied, since two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the held descriptor, takes over `fd`, and tells whether the close succeeded; with
  // nothing held it returns true. The old number is forgotten even when close fails, because Linux
  // has released it by then and a second close could hit a descriptor another thread has just
  // opened.
  bool reset(int fd = -1) {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    fd_ = fd;
    return ok;
  }

 private:
  int fd_;
};

// Masks to the twelve permission bits, so at most four digits and the ending NUL go into the
// buffer: 0644 gives "0644", a sticky 01777 gives "1777".
std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at runs of spaces and tabs and yields no empty words, so callers may read the first
// character of each word unchecked. The words are views into `line` and are good only as long as
// its text lives and stays unchanged.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Blanks at the end of the line leave `i` equal to `start`; without this test they would add
    // an empty word.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Spelled out in ASCII ranges, so the answer doesn't depend on the locale as isalnum's would.
bool isKeyByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// What is wrong with the bytes of a line, or empty.
std::string badBytes(std::string_view line) {
  // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
  // count as a control character, and UTF-8 names would be refused.
  for (unsigned char c : line) {
    if (c == 0) return "it holds a NUL byte";
    if (c < 0x20 && c != '\t') return "it holds a control character";
    if (c == 0x7F) return "it holds a control character";
  }
  return {};
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The edit lock of a ports file: an flock on "<name>.lock" beside it (never through a
// link), so that two edits never lose each other's line.
class EditLock {
 public:
  // Tries the lock without blocking every 10 ms until the deadline, which a plain blocking flock
  // could not keep. The lock lasts as long as this object, since closing the descriptor releases
  // it, so an edit must keep the object alive from its read to its rename.
  bool take(const SafePath& path, std::string* error) {
    // The lock can't be on the ports file itself: each edit renames a new file over it, and a
    // waiter would end up holding a lock on the replaced one.
    const std::string lockName = path.name() + ".lock";
    fd_.reset(
        ::openat(path.folder(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid())
      return fail(error, systemError("cannot open the lock file " + path.shown() + ".lock"));
    // The steady clock keeps the wait at its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + kEditLockTimeout;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      // EWOULDBLOCK means that another holder has the lock and EINTR that a signal came in
      // between; both are retried until the deadline.
      if (errno != EWOULDBLOCK && errno != EINTR)
        return fail(error, systemError("cannot lock " + path.shown() + ".lock"));
      if (std::chrono::steady_clock::now() >= deadline)
        return fail(error, "another edit of " + path.shown() + " holds its lock file " +
                               path.shown() + ".lock");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  FileDescriptor fd_;
};

std::string tooLarge(const std::string& shown) {
  return shown + " is too large to be a ports file (at most " + std::to_string(kMaxPortsFileSize) +
         " bytes)";
}

// The whole file that `path` resolved to; `missing` set when there is none. It is opened
// without following a link and without blocking, and must be a regular file.
bool readResolved(const SafePath& path, std::string& text, bool& missing, struct stat* about,
                  std::string* error) {
  // A missing file or folder is a success with `missing` set, so callers can tell "no file yet"
  // from a file that can't be read. `text` is appended to, not cleared, and may hold a part of the
  // file after a failure.
  missing = false;
  if (path.folderMissing()) {
    missing = true;
    return true;
  }
  FileDescriptor fd(
      ::openat(path.folder(), path.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      missing = true;
      return true;
    }
    if (errno == ELOOP) return fail(error, path.shown() + " has been replaced by a symbolic link");
    return fail(error, systemError("cannot open " + path.shown()));
  }
  // Examines the open descriptor, not the name, so the type, size and mode belong to the very file
  // that is read below, even if the name is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return fail(error, systemError("cannot examine " + path.shown()));
  if (!S_ISREG(info.st_mode)) return fail(error, path.shown() + " is not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPortsFileSize)
    return fail(error, tooLarge(path.shown()));
  if (about != nullptr) *about = info;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, systemError("cannot read " + path.shown()));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading because the file may grow after fstat gave its size.
    if (text.size() > kMaxPortsFileSize) return fail(error, tooLarge(path.shown()));
  }
  return true;
}

// A write may take only a part of the bytes, so it goes on from `done` until none are left. A
// result of zero counts as a failure, as it would otherwise loop without progress.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The process's umask, read without changing it (umask() itself would race with other
// threads that create files).
unsigned currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value after the six characters of "Umask:" is octal, and strtoul skips the blank before
    // it: "Umask:\t0027" gives 027.
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777u;
  }
  // Without a readable Umask line the common 022 is assumed, which keeps group and others from
  // writing a new file.
  return 022;
}

// Looks at entries with a problem too, since their text goes into the file all the same.
bool textHoldsSecret(std::string_view text) {
  for (const ConfiguredPort& port : parsePortsText(text, "").ports)
    if (holdsSecret(port.entry)) return true;
  return false;
}

const char* kNewFileHeader = "# zoprt ports: COMPUTER PORT URI [KEY=VALUE...], one port a line.\n";

// The header starts with '#', so the parser skips it. Both edits start from this text when there
// is no file, which keeps the default port configured after the first port is added.
std::string defaultText() {
  std::string text = kNewFileHeader;
  for (const PortEntry& entry : defaultPorts()) text += formatPortLine(entry) + "\n";
  return text;
}

}  // namespace

std::string PortsFileError::text() const {
  return source + ":" + std::to_string(line) + ": " + message;
}

// The first usable source wins: ZOPRT_PORTS as given, then XDG_CONFIG_HOME, then HOME, then the
// password database, then /etc. The folders from the environment count only when absolute; a
// relative one is passed over as if unset.
std::string portsFilePath() {
  // As for the converters' folder, a privileged program ignores its caller's environment.
  const char* explicitPath = ::secure_getenv("ZOPRT_PORTS");
  if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
  const char* xdg = ::secure_getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zoprt/ports.conf";
  const char* home = ::secure_getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // Asks for the real user, not the effective one, and is reached also when secure_getenv hides
    // HOME from a privileged program.
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/zoprt/ports.conf";
  return "/etc/zoprt/ports.conf";
}

// Compares the end of the key without regard to ASCII case: "ProxyPassword" and "api_token" count
// as secret, "password_file" does not.
bool isSecretOption(std::string_view key) {
  std::string lower(key);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view secret : {"password", "passwd", "passphrase", "secret", "token"})
    if (endsWith(lower, secret)) return true;
  return false;
}

// A secret option with an empty value doesn't count, so "password=" alone doesn't force a private
// file mode.
bool holdsSecret(const PortEntry& entry) {
  for (const auto& [key, value] : entry.options)
    if (isSecretOption(key) && !value.empty()) return true;
  return uriPasswordRange(entry.uri).has_value();
}

std::string redactedUri(const std::string& uri) { return uriWithoutPassword(uri); }

// Nothing is quoted or escaped: a blank inside a field would split it in two when read back.
// addPortToFile therefore parses the line again and compares before it writes.
std::string formatPortLine(const PortEntry& entry) {
  std::string line = entry.computer + " " + entry.port + " " + entry.uri;
  for (const auto& [key, value] : entry.options) line += " " + key + "=" + value;
  return line;
}

std::vector<PortEntry> defaultPorts() {
  PortEntry entry;
  entry.computer = "localhost";
  entry.port = "SIM1";
  entry.uri = "sim:bidi";
  return {entry};
}

// Goes through the text line by line and doesn't stop at a bad one. A line with at least a
// computer and a port is kept in `ports` even when the rest is wrong, with the reason in its
// `problem`, so the port can be named as misconfigured; lines that fail earlier appear only in
// `errors`.
PortsFile parsePortsText(std::string_view text, const std::string& source) {
  PortsFile file;
  file.path = source;
  file.exists = true;
  std::map<std::pair<std::string, std::string>, std::size_t> seen;  // port -> index
  // Counts blank and comment lines too, so the numbers in messages match what an editor shows.
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto report = [&](std::string message) {
      file.errors.push_back({source, number, std::move(message)});
    };
    std::vector<std::string_view> parts = words(line);
    if (parts.empty() || parts[0][0] == '#') continue;
    // A word starting with '#' after the port starts a comment.
    for (std::size_t i = 2; i < parts.size(); ++i) {
      // Only a '#' that begins a word ends the line, and only from the third word on. In "pc LPT1
      // sim:a#b #note" the URI keeps its "#b" and "#note" is dropped.
      if (parts[i][0] == '#') {
        parts.resize(i);
        break;
      }
    }
    if (line.size() > kMaxLineLength) {
      report("the line is longer than " + std::to_string(kMaxLineLength) + " bytes");
      continue;
    }
    // Checks the whole line, a comment at its end included, before any of its words is put into a
    // message about its fields.
    if (std::string bad = badBytes(line); !bad.empty()) {
      report("the line is not text: " + bad);
      continue;
    }
    if (parts.size() < 2) {
      report("expected COMPUTER PORT URI [KEY=VALUE...], found one word");
      continue;
    }
    ConfiguredPort port;
    port.entry.computer = std::string(parts[0]);
    port.entry.port = std::string(parts[1]);
    port.entry.source = source;
    port.entry.line = number;
    std::string problem;
    if (parts.size() < 3) {
      problem = "no URI after the port " + quoted(parts[1]);
    } else {
      port.entry.uri = std::string(parts[2]);
      std::string uriProblem;
      if (!converterNameOfUri(port.entry.uri, &uriProblem)) problem = uriProblem;
    }
    // Stops at the first problem, so a line reports one error at most here, and a bad URI keeps
    // the options from being looked at.
    for (std::size_t i = 3; i < parts.size() && problem.empty(); ++i) {
      const std::string_view word = parts[i];
      // Splits at the first '=', so a value may hold more of them: "a=b=c" is the key "a" with the
      // value "b=c". "a=" is accepted with an empty value, "=b" is not.
      const auto equals = word.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        problem = "bad option word " + quoted(word) + ": expected KEY=VALUE";
        break;
      }
      const std::string_view key = word.substr(0, equals);
      bool keyOk = true;
      for (unsigned char c : key) keyOk = keyOk && isKeyByte(c);
      if (!keyOk) {
        problem =
            "bad option key " + quoted(key) + ": a key has only letters, digits, '-', '_' and '.'";
        break;
      }
      if (!port.entry.options.emplace(std::string(key), std::string(word.substr(equals + 1)))
               .second)
        problem = "the option " + quoted(key) + " is given twice";
    }
    const auto key = std::make_pair(port.entry.computer, port.entry.port);
    // A port whose first line had a problem is in `seen` as well, so a later good line doesn't
    // quietly take its place. The later line is not added; its error goes into the list and the
    // first entry is marked unusable. A third line is reported against the first and replaces the
    // line number in that mark.
    if (auto it = seen.find(key); it != seen.end()) {
      // Neither line is trusted: which printer was meant is not known.
      ConfiguredPort& first = file.ports[it->second];
      const std::string message = "duplicate port " + quoted(port.entry.port) + " of " +
                                  quoted(port.entry.computer) + ": already on line " +
                                  std::to_string(first.entry.line);
      report(message);
      first.problem = "the port " + quoted(port.entry.port) + " of " + quoted(port.entry.computer) +
                      " is configured twice, on lines " + std::to_string(first.entry.line) +
                      " and " + std::to_string(number) + " of " + source;
      continue;
    }
    if (!problem.empty()) report(problem);
    // Carries the source and line itself because it is shown on its own; the messages in `errors`
    // get theirs from PortsFileError::text().
    port.problem =
        problem.empty() ? std::string() : source + ":" + std::to_string(number) + ": " + problem;
    // The index is taken before the push, so it is the place the entry is about to get. An index
    // stays right when the vector grows, where a pointer would not.
    seen.emplace(key, file.ports.size());
    file.ports.push_back(std::move(port));
  }
  return file;
}

PortsFile readPortsFile(const std::string& path) {
  std::string text;
  bool missing = false;
  struct stat info {};
  std::string error;
  SafePath resolved;
  if (!resolved.resolve(path, false, &error) ||
      !readResolved(resolved, text, missing, &info, &error)) {
    PortsFile file;
    file.path = path;
    file.exists = true;
    file.errors.push_back({path, 0, error});
    return file;
  }
  if (missing) {
    PortsFile file;
    file.path = path;
    return file;
  }
  PortsFile file = parsePortsText(text, path);
  const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777u;
  if ((mode & S_IWOTH) != 0)
    file.warnings.push_back(path + " can be written by every user (mode " + octal(mode) +
                            "), who could point its ports anywhere; make it private (chmod o-w " +
                            path + ")");
  // Any group or other bit counts, so 0640 is refused here just as 0644 is. Only ports that hold a
  // secret are marked; the others in the same file stay usable.
  if ((mode & 077u) != 0) {
    for (ConfiguredPort& port : file.ports) {
      if (!port.valid() || !holdsSecret(port.entry)) continue;
      std::string message = "the line holds a secret, but others can read the file (mode " +
                            octal(mode) + "); make it private (chmod 600 " + path + ")";
      port.problem = path + ":" + std::to_string(port.entry.line) + ": " + message;
      file.errors.push_back({path, port.entry.line, std::move(message)});
    }
  }
  return file;
}

namespace {

// Gives twelve hex digits from six bytes, the byte 0xA7 becoming "a7". The fallback mixes clock
// and process id when the kernel has no random bytes ready; a clash does no harm, as the file is
// created with O_EXCL and a taken name is tried again.
std::string randomName() {
  unsigned char noise[6] = {};
  if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof noise; ++i)
      noise[i] = static_cast<unsigned char>((now >> (8 * i)) ^ (::getpid() >> i));
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : noise) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

// Replaces the file that `path` resolved to, in its folder, never through a link.
bool writeResolved(const SafePath& path, const std::string& text, std::string* error) {
  const std::string& shown = path.shown();
  // Decided from the new text before the disk is touched, because it sets the mode of a new file
  // and whether an existing file's mode is acceptable.
  const bool secret = textHoldsSecret(text);
  unsigned mode = 0;
  struct stat info {};
  if (::fstatat(path.folder(), path.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return fail(error, shown + " has been replaced by a symbolic link");
    if (!S_ISREG(info.st_mode)) return fail(error, shown + " is not a regular file");
    // An existing file keeps its mode, so an edit neither opens nor closes it to others.
    mode = static_cast<unsigned>(info.st_mode) & 07777u;
    if ((mode & S_IWOTH) != 0)
      return fail(error, "refusing to write " + shown + ", which every user can write (mode " +
                             octal(mode) + "); make it private first (chmod o-w " + shown + ")");
  } else if (errno == ENOENT) {
    // The umask is applied by hand because the fchmod below ignores it. With umask 027 a file
    // without secrets gets 0644 & ~027 = 0640.
    mode = (secret ? 0600u : 0644u) & ~currentUmask();
  } else {
    return fail(error, systemError("cannot examine " + shown));
  }
  if (secret && (mode & 077u) != 0)
    return fail(error, "refusing to write a secret to " + shown + ", which others can read (mode " +
                           octal(mode) + "); make it private first (chmod 600 " + shown + ")");

  std::string temporary;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temporary = path.name() + ".tmp." + randomName();
    fd.reset(::openat(path.folder(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only a taken name is worth another try; any other error would come back each time.
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid())
    return fail(error, systemError("cannot create a temporary file beside " + shown));
  // Callers build the message before this runs, so errno still belongs to the failed call and not
  // to the close or unlink here.
  auto discard = [&](const std::string& message) {
    fd.reset();
    ::unlinkat(path.folder(), temporary.c_str(), 0);
    return fail(error, message);
  };
  // Set before any byte is written. The file is created with 0600, so nobody else can open it
  // while its final mode is still pending.
  if (::fchmod(fd.get(), mode) != 0)
    return discard(systemError("cannot set the mode of a temporary file beside " + shown));
  if (!writeAll(fd.get(), text))
    return discard(systemError("cannot write a temporary file beside " + shown));
  // The bytes must be on disk before the rename; otherwise a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0)
    return discard(systemError("cannot flush a temporary file beside " + shown));
  // Some file systems report a failed write only at close, so its result is checked while the old
  // file is still in place.
  if (!fd.reset()) return discard(systemError("cannot close a temporary file beside " + shown));
  // The rename swaps the file in one step within one folder: a reader opens either the whole old
  // file or the whole new one.
  if (::renameat(path.folder(), temporary.c_str(), path.folder(), path.name().c_str()) != 0)
    return discard(systemError("cannot put the new file in place of " + shown));
  ::fsync(path.folder());
  // The folder's flush above is not checked, since the new file is already in place and there is
  // nothing left to undo.
  return true;
}

}  // namespace

bool writePortsFile(const std::string& requested, const std::string& text, std::string* error) {
  SafePath path;
  if (!path.resolve(requested, true, error)) return false;
  return writeResolved(path, text, error);
}

// Checks the entry by itself first, then takes the lock, reads, looks for the same port and
// writes. Reading has to come after the lock, or a line added by another edit in between would be
// lost.
bool addPortToFile(const std::string& requested, const PortEntry& entry, std::string* error) {
  const std::string& path = requested;
  const std::string line = formatPortLine(entry);
  {
    // The entry must make one good line on its own.
    PortsFile alone = parsePortsText(line, path);
    // Writing and reading back must give the same entry. A blank in the computer name shifts the
    // words, a newline makes a second line, and a URI starting with '#' vanishes as a comment;
    // each shows up as a difference or an error.
    if (alone.ports.size() != 1 || !alone.errors.empty() ||
        alone.ports[0].entry.computer != entry.computer ||
        alone.ports[0].entry.port != entry.port || alone.ports[0].entry.uri != entry.uri ||
        alone.ports[0].entry.options != entry.options) {
      std::string cause = alone.errors.empty()
                              ? std::string("a name or value holds a space or is empty")
                              : alone.errors.front().message;
      return fail(error, "cannot add " + quoted(redactedUri(entry.uri)) + ": " + cause);
    }
    // And one that the converter of its scheme takes (a missing converter or one without a
    // check is the opening's to report).
    const PortCheck verdict = checkPortEntry(entry);
    if (verdict.code == kConverterOpenFailed) return fail(error, "cannot add " + verdict.message);
  }
  SafePath file;
  if (!file.resolve(requested, true, error)) return false;
  EditLock lock;
  if (!lock.take(file, error)) return false;
  std::string text;
  bool missing = false;
  if (!readResolved(file, text, missing, nullptr, error)) return false;
  if (missing) text = defaultText();
  for (const ConfiguredPort& port : parsePortsText(text, path).ports) {
    if (port.entry.computer == entry.computer && port.entry.port == entry.port)
      return fail(error, "the port " + quoted(entry.port) + " of " + quoted(entry.computer) +
                             " is already configured (" + path + ":" +
                             std::to_string(port.entry.line) + ")");
  }
  // Without this, the new line would be glued to a last line that lacks its newline.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line + "\n";
  return writeResolved(file, text, error);
}

// Filters the raw lines and does not rebuild them from parsed entries, so comments, blank lines
// and malformed lines survive unchanged. It doesn't stop at the first match: with a port
// configured twice, both lines go.
bool removePortFromFile(const std::string& requested, const std::string& computer,
                        const std::string& port, std::string* error) {
  const std::string& path = requested;
  SafePath file;
  if (!file.resolve(requested, true, error)) return false;
  EditLock lock;
  if (!lock.take(file, error)) return false;
  std::string text;
  bool missing = false;
  if (!readResolved(file, text, missing, nullptr, error)) return false;
  if (missing) text = defaultText();
  std::string kept;
  bool removed = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const std::vector<std::string_view> parts = words(line);
    const bool match =
        parts.size() >= 2 && parts[0][0] != '#' && parts[0] == computer && parts[1] == port;
    if (match) {
      removed = true;
    } else {
      kept.append(line);
      // A last line without a newline stays without one, so what is kept remains byte for byte as
      // it was.
      if (!lastLine) kept += '\n';
    }
    start = end + 1;
  }
  if (!removed)
    return fail(error, (missing ? std::string("the embedded default") : path) +
                           " configures no port " + quoted(port) + " of " + quoted(computer));
  return writeResolved(file, kept, error);
}

}  // namespace spooler
