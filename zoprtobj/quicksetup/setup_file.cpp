// The setup file: header check, writer, reader, and the replacement file of a receive.

#include "quicksetup/setup_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

namespace zo::setup {

std::optional<Record> RecordReader::next() {
  while (!reader_.atEnd()) {
    ByteReader lookahead = reader_;
    std::span<const std::uint8_t> rest = lookahead.bytes(lookahead.remaining());
    auto colon = std::find(rest.begin(), rest.end(), kTerminator);
    if (colon == rest.end()) {
      reader_.skip(reader_.remaining());
      return std::nullopt;
    }
    auto length = static_cast<std::size_t>(colon - rest.begin());
    // A ':' right behind the first one is the terminator instead: a value may end in ':'.
    if (length + 1 < rest.size() && rest[length + 1] == kTerminator) ++length;

    std::span<const std::uint8_t> bytes = reader_.bytes(length);
    reader_.skip(1);
    if (bytes.size() < 2) continue;
    return Record{bytes[0], bytes[1], bytes.subspan(2)};
  }
  return std::nullopt;
}

std::optional<std::size_t> firstRecordWithoutIdentifier(std::span<const std::uint8_t> bytes) {
  // The reader's own rule, with the record's start kept.
  ByteReader reader(bytes);
  while (!reader.atEnd()) {
    const std::size_t start = reader.offset();
    ByteReader lookahead = reader;
    std::span<const std::uint8_t> rest = lookahead.bytes(lookahead.remaining());
    auto colon = std::find(rest.begin(), rest.end(), kTerminator);
    if (colon == rest.end()) return std::nullopt;  // trailing bytes: ignored
    auto length = static_cast<std::size_t>(colon - rest.begin());
    if (length + 1 < rest.size() && rest[length + 1] == kTerminator) ++length;
    if (length < 2) return start;
    reader.skip(length + 1);
  }
  return std::nullopt;
}

bool readsBack(const unsigned char id[2], std::span<const std::uint8_t> value) {
  if (id[0] == kTerminator || id[1] == kTerminator) return false;
  if (value.empty()) return true;
  return std::find(value.begin(), value.end() - 1, kTerminator) == value.end() - 1;
}

bool writeHeader(std::FILE* file, std::string_view protocolName) {
  if (!protocolName.empty() &&
      std::fwrite(protocolName.data(), 1, protocolName.size(), file) != protocolName.size())
    return false;
  return std::fflush(file) == 0;
}

bool writeRecord(std::FILE* file, const unsigned char id[2], std::span<const std::uint8_t> value) {
  if (value.size() > SIZE_MAX - 3) return false;
  const std::size_t size = value.size() + 3;
  // Records of the usual size are assembled on the stack; longer ones on the heap.
  std::array<std::uint8_t, 64> local;
  std::unique_ptr<std::uint8_t[]> heap;
  std::uint8_t* record = local.data();
  if (size > local.size()) {
    heap.reset(new (std::nothrow) std::uint8_t[size]);
    if (!heap) {
      errno = ENOMEM;
      return false;
    }
    record = heap.get();
  }
  record[0] = id[0];
  record[1] = id[1];
  if (!value.empty()) std::memcpy(record + 2, value.data(), value.size());
  record[size - 1] = kTerminator;
  return std::fwrite(record, 1, size, file) == size;
}

unsigned char checkHeader(std::FILE* file, std::string_view protocolName) {
  if (file == nullptr) return kHeaderDiffers;
  std::rewind(file);
  if (protocolName.empty()) return kHeaderDiffers;
  std::array<char, 64> chunk;
  std::string_view expected = protocolName;
  while (!expected.empty()) {
    const std::size_t wanted = std::min(expected.size(), chunk.size());
    if (std::fread(chunk.data(), 1, wanted, file) != wanted) return kHeaderDiffers;
    if (expected.substr(0, wanted) != std::string_view(chunk.data(), wanted)) return kHeaderDiffers;
    expected.remove_prefix(wanted);
  }
  std::rewind(file);
  return kHeaderFits;
}

namespace {

// Six characters for a temporary name, unpredictable where the system offers randomness.
std::string randomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> noise{};
  if (getrandom(noise.data(), noise.size(), GRND_NONBLOCK) != static_cast<ssize_t>(noise.size())) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32) ^ counter.fetch_add(1);
    for (auto& byte : noise) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string suffix;
  for (unsigned char byte : noise) suffix += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
  return suffix;
}

// Keeps temporary names within the file system's name limit whatever the target's.
constexpr std::size_t kMaxBaseInTemporary = 200;
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kTemporaryEnd = ".partial";
constexpr int kNameAttempts = 100;
constexpr int kMaxLinks = 40;  // as the kernel's own limit of links in a row

// What comes before the random part of the target's temporaries: ".NAME."
std::string temporaryPrefix(const std::string& base) {
  return "." + base.substr(0, kMaxBaseInTemporary) + ".";
}

std::string temporaryName(const std::string& base) {
  return temporaryPrefix(base) + randomSuffix() + std::string(kTemporaryEnd);
}

bool isTemporaryOf(std::string_view name, const std::string& prefix) {
  return name.size() == prefix.size() + kSuffixLength + kTemporaryEnd.size() &&
         name.starts_with(prefix) && name.ends_with(kTemporaryEnd);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Splits a path into its folder and its last component ("." for a bare name).
void splitPath(const std::string& path, std::string& folder, std::string& base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    base = path;
  } else {
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// The protected_symlinks rule: in a sticky folder that others may write, a link is
// followed only by its owner or when the folder's owner owns it.
bool mayFollow(const struct stat& link, const struct stat& folder) {
  const bool sharedSticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !sharedSticky || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// Opens the folder that `path` names (O_PATH), one component at a time from the root or
// the working folder, following links as the kernel does but refusing (EACCES) one that
// its protected_symlinks rule would refuse, whatever the system's setting. -1 with
// `error` set when the folder cannot be reached.
int openFolder(const std::string& path, int& error) {
  std::vector<std::string> pending;  // the components still to walk, the next one last
  auto push = [&pending](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t slash = std::min(text.find('/', start), text.size());
      const std::string_view part = text.substr(start, slash - start);
      if (!part.empty() && part != ".") parts.emplace_back(part);
      start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  Fd folder(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    error = errno;
    return -1;
  }
  push(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      return -1;
    }
    if (S_ISLNK(info.st_mode)) {
      struct stat folderInfo {};
      if (fstat(folder.get(), &folderInfo) != 0) {
        error = errno;
        return -1;
      }
      if (!mayFollow(info, folderInfo)) {
        error = EACCES;
        return -1;
      }
      if (++links > kMaxLinks) {
        error = ELOOP;
        return -1;
      }
      std::array<char, PATH_MAX> text{};
      const ssize_t length = readlinkat(folder.get(), name.c_str(), text.data(), text.size() - 1);
      if (length < 0) {
        error = errno;
        return -1;
      }
      const std::string_view contents(text.data(), static_cast<std::size_t>(length));
      if (contents.starts_with('/')) {
        folder.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
          error = errno;
          return -1;
        }
      }
      push(contents);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      error = ENOTDIR;
      return -1;
    }
    // A component that became a link meanwhile is not followed: the open fails.
    const int next =
        openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      error = errno;
      return -1;
    }
    folder.reset(next);
  }
  return folder.release();
}

// Removes the temporaries of `base` that a killed process left: regular files of the
// caller's user with the temporary name pattern that no process holds locked. The
// folder is read only when it may be; a leftover it cannot see stays.
void removeLeftovers(int folderFd, const std::string& base) {
  const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    close(listFd);
    return;
  }
  const std::string prefix = temporaryPrefix(base);
  while (const dirent* entry = readdir(listing)) {
    if (!isTemporaryOf(entry->d_name, prefix)) continue;
    // Only regular files are opened at all: opening a device or a pipe may do things.
    struct stat found {};
    if (fstatat(folderFd, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(found.st_mode))
      continue;
    Fd fd(openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != geteuid() || opened.st_nlink != 1)
      continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its process still runs
    // Remove the name only while it still names the file that was found unlocked.
    struct stat named {};
    if (fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      unlinkat(folderFd, entry->d_name, 0);
  }
  closedir(listing);
}

}  // namespace

bool ReplacementFile::fail(int error) noexcept {
  error_ = error;
  return false;
}

std::unique_ptr<ReplacementFile> ReplacementFile::create(std::string_view targetName, Kind kind,
                                                         int* error) noexcept {
  int ignored = 0;
  int& cause = error != nullptr ? *error : ignored;
  cause = 0;
  try {
    if (targetName.empty() || targetName.find('\0') != std::string_view::npos) {
      cause = EINVAL;
      return nullptr;
    }
    std::unique_ptr<ReplacementFile> out(new ReplacementFile);
    auto refuse = [&cause](int why) {
      cause = why;
      return nullptr;
    };

    // Follow links one at a time, each from the open folder that holds it, as the
    // kernel would; a link that names nothing is itself the target.
    std::string path(targetName);
    Fd folder;
    struct stat info {};
    bool exists = false;
    for (int links = 0;; ++links) {
      splitPath(path, out->folder_, out->base_);
      if (out->base_.empty()) return refuse(EISDIR);
      int folderError = 0;
      folder.reset(openFolder(out->folder_, folderError));
      if (folder.get() < 0) return refuse(folderError);
      if (fstatat(folder.get(), out->base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return refuse(errno);
        break;
      }
      exists = true;
      if (!S_ISLNK(info.st_mode)) break;
      struct stat folderInfo {};
      if (fstat(folder.get(), &folderInfo) != 0) return refuse(errno);
      if (!mayFollow(info, folderInfo)) return refuse(EACCES);
      struct stat named {};
      if (fstatat(folder.get(), out->base_.c_str(), &named, 0) != 0) {
        if (errno != ENOENT) return refuse(errno);
        break;  // a dangling link is replaced, not followed
      }
      if (links == kMaxLinks) return refuse(ELOOP);
      std::array<char, PATH_MAX> text{};
      const ssize_t length =
          readlinkat(folder.get(), out->base_.c_str(), text.data(), text.size() - 1);
      if (length < 0) return refuse(errno);
      const std::string contents(text.data(), static_cast<std::size_t>(length));
      path = contents.starts_with('/') ? contents : out->folder_ + "/" + contents;
    }
    out->target_ = out->folder_ == "/" ? "/" + out->base_ : out->folder_ + "/" + out->base_;

    if (exists && !S_ISLNK(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) return refuse(EISDIR);
      if (!S_ISREG(info.st_mode)) return refuse(EINVAL);
      if (faccessat(folder.get(), out->base_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(errno);
      out->keepMode_ = true;
      out->mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
      out->owner_ = info.st_uid;
      out->group_ = info.st_gid;
    }

    removeLeftovers(folder.get(), out->base_);

    Fd fd;
    if (kind == Kind::automatic && access("/proc/self/fd", X_OK) == 0) {
      fd.reset(openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      out->unnamed_ = fd.get() >= 0;
    }
    for (int attempt = 0; fd.get() < 0 && attempt < kNameAttempts; ++attempt) {
      std::string name = temporaryName(out->base_);
      fd.reset(openat(folder.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() >= 0)
        out->temporary_ = std::move(name);
      else if (errno != EEXIST)
        return refuse(errno);
    }
    if (fd.get() < 0) return refuse(EEXIST);
    out->folderFd_ = folder.release();
    // Marks the temporary as in use; the lock goes with the last descriptor.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return refuse(errno);

    out->file_ = fdopen(fd.get(), "wb");
    if (out->file_ == nullptr) return refuse(errno);
    fd.release();
    // The stream keeps its block buffer: the records gather in memory and reach the file
    // in a few writes at most, the last at commit().
    return out;
  } catch (const std::bad_alloc&) {
    cause = ENOMEM;
    return nullptr;
  }
}

ReplacementFile::~ReplacementFile() {
  discard();
  if (folderFd_ >= 0) close(folderFd_);
}

bool ReplacementFile::commit() noexcept {
  if (file_ == nullptr) return fail(EBADF);
  const int fd = fileno(file_);
  // A write that failed while the buffer was pushed out earlier left the error mark.
  errno = 0;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0 && fsync(fd) == 0;
  if (!ok) error_ = errno != 0 ? errno : EIO;
  if (ok && keepMode_) {
    // Owner and group first (a change of owner clears set-id bits), then the mode. A
    // process that may not give the file away keeps at least the group where it can.
    struct stat info {};
    if (fstat(fd, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_) &&
        fchown(fd, owner_, group_) != 0 && info.st_gid != group_)
      static_cast<void>(fchown(fd, static_cast<uid_t>(-1), group_));
    ok = fchmod(fd, static_cast<mode_t>(mode_)) == 0 || fail(errno);
  }

  // An unnamed file gets a temporary name of its own now, so that the rename can put it
  // in the target's place in one step. The file stays locked until it has the target's
  // name, so a run that comes meanwhile leaves it alone.
  if (ok && unnamed_) {
    try {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      ok = false;
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temporaryName(base_);
        if (linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporary_ = std::move(name);
          ok = true;
          break;
        }
        error_ = errno;
        if (errno != EEXIST) break;
      }
    } catch (const std::bad_alloc&) {
      ok = fail(ENOMEM);
    }
  }

  ok =
      ok && (renameat(folderFd_, temporary_.c_str(), folderFd_, base_.c_str()) == 0 || fail(errno));
  if (ok) temporary_.clear();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) {
    discard();
    return false;
  }
  if (!closed) error_ = errno;  // the data were synced already; the file is in place

  // Make the new name itself last; a folder that cannot be synced keeps the file anyway.
  const int synced = openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced >= 0) {
    fsync(synced);
    close(synced);
  }
  return true;
}

void ReplacementFile::discard() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlinkat(folderFd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
}

}  // namespace zo::setup

unsigned char ZoPrtObj::verifyQuickSetupFile(FILE* file) {
  return zo::setup::checkHeader(file, protocolName.view());
}
