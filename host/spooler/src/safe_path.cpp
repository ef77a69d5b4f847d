/*
 * Turns a path into an open folder descriptor and a plain file name, so that callers can work with
 * the *at calls and are not misled by folders or links that change later. resolve() walks the path
 * one component at a time from the root or the current folder, following links itself by putting
 * their targets in front of what is left. Callers must still open the resulting name with
 * O_NOFOLLOW, since the last component can be replaced after the walk. The object owns the
 * descriptor and can be moved.
 */
#include "safe_path.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace spooler {

namespace {

// The kernel's own limit of links followed in one path.
constexpr int kMaxLinks = 40;
// Bounds a walk that keeps finding its components replaced.
constexpr int kMaxSteps = 4096;

bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes the folder held so far, so each step of the walk in resolve() keeps only the newest one
  // open.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing, for handing the final folder to SafePath.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Drops empty and "." parts but keeps "..", which can only be answered from the folder reached:
// "/a//./b/../c/" gives a, b, "..", c.
std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

SafePath::~SafePath() {
  if (folder_ >= 0) ::close(folder_);
}

// The source is left with -1, so its destructor doesn't close the folder that has moved here.
SafePath::SafePath(SafePath&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)) {}

SafePath& SafePath::operator=(SafePath&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
    shown_ = std::move(other.shown_);
  }
  return *this;
}

// With `createFolders` missing folders are made on the way; without it a missing folder is a
// success that leaves no folder descriptor. On failure the object keeps what it held before, as
// its members change only at the two successful ends.
bool SafePath::resolve(const std::string& path, bool createFolders, std::string* error) {
  if (path.empty()) return fail(error, "the path of the file is empty");
  if (path.find('\0') != std::string::npos) return fail(error, "the path holds a zero byte");
  std::string where;  // the folder reached so far, for messages
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
      return fail(error, systemError("cannot find the current folder"));
    where = cwd;
    // The root is kept as an empty string so that adding "/" and a name doesn't give "//name".
    if (where == "/") where.clear();
  }
  auto shown = [&](const std::string& name) { return where + "/" + name; };
  // O_PATH needs only search permission, so folders that can be entered but not listed can still
  // be walked through.
  Fd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(error, systemError("cannot open the folder of " + path));
  std::deque<std::string> pending = partsOf(path);
  if (pending.empty()) return fail(error, path + " names no file");

  int links = 0;
  int steps = 0;
  std::string name;
  while (!pending.empty()) {
    if (++steps > kMaxSteps) return fail(error, path + " keeps changing while it is resolved");
    std::string part = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (part == "..") {
      if (last) return fail(error, path + " ends in '..', not in a file name");
      Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.valid()) return fail(error, systemError("cannot open " + shown("..")));
      dir = std::move(up);
      // Cutting the text is right here because links never enter `where`, only the folders they
      // lead to: "/a/b" becomes "/a", and at the root it stays empty.
      const auto slash = where.rfind('/');
      where = slash == std::string::npos ? std::string() : where.substr(0, slash);
      continue;
    }
    struct stat info {};
    if (::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(error, systemError("cannot look at " + shown(part)));
      if (last) {
        name = part;
        break;
      }
      if (!createFolders) {
        // A missing folder: the file is missing too.
        if (folder_ >= 0) ::close(folder_);
        folder_ = -1;
        name_.clear();
        shown_ = path;
        return true;
      }
      // EEXIST means that someone else made it first. Either way the name is looked at again, so a
      // link put there meanwhile gets the same checks as any other.
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(error, systemError("cannot create the folder " + shown(part)));
      pending.push_front(std::move(part));  // look again at what is there now
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) return fail(error, path + " holds too many symbolic links");
      Fd link(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat linkInfo {};
      struct stat dirInfo {};
      if (!link.valid() || ::fstat(link.get(), &linkInfo) != 0 || ::fstat(dir.get(), &dirInfo) != 0)
        return fail(error, systemError("cannot look at " + shown(part)));
      if (!S_ISLNK(linkInfo.st_mode)) {
        pending.push_front(std::move(part));  // replaced meanwhile: look again
        continue;
      }
      // In a folder like /tmp, with mode 1777, anyone can plant a link. Only links owned by this
      // process's effective user or by the folder's owner are followed there.
      if ((dirInfo.st_mode & S_ISVTX) != 0 && (dirInfo.st_mode & S_IWOTH) != 0 &&
          linkInfo.st_uid != ::geteuid() && linkInfo.st_uid != dirInfo.st_uid)
        return fail(error, shown(part) +
                               " is a symbolic link of another user in a sticky folder that "
                               "others may write; it is not followed");
      std::string target(static_cast<std::size_t>(PATH_MAX) + 1, '\0');
      // The empty name reads the link that `link` already holds, so the target comes from the same
      // link whose owner was just checked.
      const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
      if (n < 0) return fail(error, systemError("cannot read the link " + shown(part)));
      // A result that fills the whole buffer may have been cut short, so it is refused.
      if (n == 0 || static_cast<std::size_t>(n) >= target.size())
        return fail(error, "the link " + shown(part) + " is empty or too long");
      target.resize(static_cast<std::size_t>(n));
      std::deque<std::string> parts = partsOf(target);
      if (parts.empty()) return fail(error, "the link " + shown(part) + " names no file");
      // A link "cur" to "../b" in "cur/ports.conf" leaves "..", "b", "ports.conf" to walk. A
      // relative target goes on from the link's own folder, an absolute one from the root.
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target[0] == '/') {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) return fail(error, systemError("cannot open /"));
        dir = std::move(root);
        where.clear();
      }
      continue;
    }
    if (last) {
      name = part;
      break;
    }
    if (!S_ISDIR(info.st_mode)) return fail(error, shown(part) + " is not a folder");
    Fd next(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // It was a folder a moment ago, so either error means it was swapped. The step limit ends
      // this if it keeps happening.
      if (errno == ELOOP || errno == ENOTDIR) {
        pending.push_front(std::move(part));  // replaced meanwhile: look again
        continue;
      }
      return fail(error, systemError("cannot open " + shown(part)));
    }
    dir = std::move(next);
    where += "/" + part;
  }
  if (name.empty()) return fail(error, path + " names no file");
  // A descriptor that can be flushed makes a rename last.
  Fd readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An O_PATH descriptor can't be given to fsync. If the folder may not be read, the O_PATH one is
  // kept, which still serves for opening files in it.
  if (readable.valid()) dir = std::move(readable);
  if (folder_ >= 0) ::close(folder_);
  folder_ = dir.release();
  name_ = name;
  shown_ = shown(name);
  return true;
}

}  // namespace spooler
