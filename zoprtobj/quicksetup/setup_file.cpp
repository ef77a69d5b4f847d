// The setup file: header check, writer, reader, and the replacement file of a receive.

#include "quicksetup/setup_file.hpp"

#include <fcntl.h>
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
    if (!heap) return false;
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
constexpr int kNameAttempts = 100;

std::string temporaryName(const std::string& folder, const std::string& base) {
  return folder + "/." + base.substr(0, kMaxBaseInTemporary) + "." + randomSuffix();
}

}  // namespace

std::unique_ptr<ReplacementFile> ReplacementFile::create(std::string_view targetName,
                                                         Kind kind) noexcept {
  try {
    if (targetName.empty() || targetName.find('\0') != std::string_view::npos) return nullptr;
    std::unique_ptr<ReplacementFile> out(new ReplacementFile);
    out->target_.assign(targetName);

    // A link to an existing file stands for that file, as it would for a write in place.
    struct stat info {};
    if (lstat(out->target_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (char* resolved = realpath(out->target_.c_str(), nullptr)) {
        out->target_ = resolved;
        std::free(resolved);
      }
    }
    if (stat(out->target_.c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode)) return nullptr;
      if (faccessat(AT_FDCWD, out->target_.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
      out->keepMode_ = true;
      out->mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
      out->owner_ = info.st_uid;
      out->group_ = info.st_gid;
    } else if (errno != ENOENT) {
      return nullptr;
    }

    const std::size_t slash = out->target_.rfind('/');
    if (slash == std::string::npos) {
      out->folder_ = ".";
      out->base_ = out->target_;
    } else {
      out->folder_ = slash == 0 ? std::string("/") : out->target_.substr(0, slash);
      out->base_ = out->target_.substr(slash + 1);
    }
    if (out->base_.empty()) return nullptr;

    int fd = -1;
    if (kind == Kind::automatic && access("/proc/self/fd", X_OK) == 0) {
      fd = open(out->folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      out->unnamed_ = fd >= 0;
    }
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
      std::string name = temporaryName(out->folder_, out->base_);
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0)
        out->temporary_ = std::move(name);
      else if (errno != EEXIST)
        return nullptr;
    }
    if (fd < 0) return nullptr;

    out->file_ = fdopen(fd, "wb");
    if (out->file_ == nullptr) {
      close(fd);
      if (!out->temporary_.empty()) unlink(out->temporary_.c_str());
      return nullptr;
    }
    std::setvbuf(out->file_, nullptr, _IONBF, 0);
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::commit() noexcept {
  if (file_ == nullptr) return false;
  const int fd = fileno(file_);
  bool ok = std::fflush(file_) == 0 && fsync(fd) == 0;
  if (ok && keepMode_) {
    // Owner and group first (a change of owner clears set-id bits), then the mode. A
    // process that may not give the file away keeps at least the group where it can.
    struct stat info {};
    if (fstat(fd, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_) &&
        fchown(fd, owner_, group_) != 0 && info.st_gid != group_)
      static_cast<void>(fchown(fd, static_cast<uid_t>(-1), group_));
    ok = fchmod(fd, static_cast<mode_t>(mode_)) == 0;
  }

  // An unnamed file gets a temporary name of its own now, so that rename() can put it
  // in the target's place in one step.
  if (ok && unnamed_) {
    try {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      ok = false;
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temporaryName(folder_, base_);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporary_ = std::move(name);
          ok = true;
          break;
        }
        if (errno != EEXIST) break;
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }

  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  ok = ok && closed && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    discard();
    return false;
  }
  temporary_.clear();

  // Make the new name itself last; a folder that cannot be synced keeps the file anyway.
  const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void ReplacementFile::discard() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace zo::setup

unsigned char ZoPrtObj::verifyQuickSetupFile(FILE* file) {
  return zo::setup::checkHeader(file, protocolName.view());
}
