#pragma once
// The setup file: its records, its header check, and the file a receive writes.
//
// Layout: a header that is exactly the bytes of the printer object's protocol name (no
// terminator, no length), then records back to back with no count and no trailer:
//
//   offset  size  content
//   0       1     variable identifier, high byte
//   1       1     variable identifier, low byte
//   2       V     the value bytes as the printer returned them
//   2 + V   1     terminator ':' (0x3A)
//
//   identifier 0x0030 with value 01 02  ->  00 30 01 02 3A
//
// The reader ends a record at the first ':' from the record's first byte, or at the
// second of two ':' in a row; so a value may end in one ':' but hold no other.
//
// Setup files are untrusted: the reader never looks outside the bytes it was given.
// Threading: plain functions and values; one ReplacementFile per thread.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport/byte_reader.hpp"

namespace zo::setup {

inline constexpr std::uint8_t kTerminator = 0x3A;

// The largest setup file a send takes in. A receive of the longer variable list with
// values of up to 4094 bytes each (one transport exchange) writes at most about 300 KiB,
// and a receive never writes a file past this size, so every file it keeps can be sent.
inline constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

// The results of the header check.
inline constexpr unsigned char kHeaderFits = 0;
inline constexpr unsigned char kHeaderDiffers = 2;

struct Record {
  std::uint8_t idHigh = 0;
  std::uint8_t idLow = 0;
  std::span<const std::uint8_t> value;  // points into the reader's bytes
};

// Splits the bytes that follow a header into records, in file order.
//
// Bytes after the last terminator are ignored. A record shorter than two bytes (a
// terminator fewer than two bytes after the previous one, as in "BIDI:" or a stray "::")
// has no identifier: it is skipped, and reading goes on after its terminator.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> bytes) : reader_(bytes) {}
  // The next record, or nothing when no further terminator follows.
  std::optional<Record> next();

 private:
  ByteReader reader_;
};

// The offset (from the first byte given) of the first record without identifier: a
// terminator fewer than two bytes after the previous one, as in "BIDI:" or a stray "::".
// Nothing when every terminated record has its identifier. Bytes after the last
// terminator belong to no record and are ignored, as the reader ignores them: a file
// that an editor ended with a newline, or whose last record has lost its terminator, is
// still read up to its last terminator. An empty span has no records and is whole.
std::optional<std::size_t> firstRecordWithoutIdentifier(std::span<const std::uint8_t> bytes);

// True when the record for `id` and `value` reads back as exactly this identifier and
// value, whatever records of readable identifiers stand around it: neither identifier
// byte is ':', and the value holds no ':' before its last byte.
bool readsBack(const unsigned char id[2], std::span<const std::uint8_t> value);

// Writes the protocol name as the header and pushes it to the file; false when fewer
// bytes than the name's arrived.
bool writeHeader(std::FILE* file, std::string_view protocolName);
// Writes one record (identifier, value, ':') with one fwrite; false when it was not
// written whole or there was no memory to assemble it. Values of any length are
// written whole.
bool writeRecord(std::FILE* file, const unsigned char id[2], std::span<const std::uint8_t> value);

// The header check of verifyQuickSetupFile: kHeaderFits, with the file rewound, when
// the file begins with the bytes of `protocolName`; kHeaderDiffers otherwise, with the
// file where the header read ended. An empty protocol name never fits (an object with
// no protocol has no setup files; everything in the file would otherwise be taken for
// records), and neither does a null file.
unsigned char checkHeader(std::FILE* file, std::string_view protocolName);

// The file a receive writes. It is made beside the target, never in its place, and
// takes the target's place only when commit() succeeds, so a receive that fails, is
// cancelled or is killed leaves an earlier file of the target's name as it was.
//
// Where the file system supports it, the new file has no name until commit(), which
// gives it one for the moment of the rename; elsewhere it is created exclusively, never
// through a link, as ".NAME.XXXXXX.partial" beside the target, and removed again unless
// committed. The temporary is locked (flock) while its process uses it, so a process
// killed while it had one leaves it unlocked: create() removes such leftovers of the same
// target (regular files of that name pattern, of the caller's own user, that no process
// holds locked).
// The kept file has the permissions that writing the target in place would have left:
// an existing target keeps its mode (and, where the process may give it, its owner and
// group), a new one gets 0666 less the process's umask. A target that the process may not
// write is refused, as writing it in place would be, even where its folder would let
// the process replace it.
// A target that is a symbolic link to an existing file stands for that file; a link
// that names nothing is replaced. A link in a sticky folder that others may write is
// followed only when the kernel's protected_symlinks rule would follow it: when the
// caller or the folder's owner owns the link. Each link is resolved once, and the file
// is then made and renamed relative to the open folder of the file it names, so no later
// change of a path component redirects the write. A target that exists but is no
// regular file (a directory, a device, a pipe) is not replaced: create() refuses it.
class ReplacementFile {
 public:
  enum class Kind {
    automatic,  // unnamed where possible, else named
    named,      // always a named file beside the target
  };

  // A new file for `target`, or null when none can be made; `error` (when given) then
  // holds the cause as an errno value:
  //   EACCES, EROFS, ENOENT, ...  the system's refusal of the target or its folder
  //   EACCES                      also: a link that protected_symlinks would not follow
  //   EISDIR                      the target is a folder (or the name ends in '/')
  //   EINVAL                      the target is another kind of file than a regular one
  //                               (a device, a pipe, a socket), or the name is empty or
  //                               holds a NUL byte
  //   ELOOP                       too many links in a row
  //   ENOMEM                      no memory
  static std::unique_ptr<ReplacementFile> create(std::string_view target,
                                                 Kind kind = Kind::automatic,
                                                 int* error = nullptr) noexcept;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The stream to write to, with a block buffer: each fwrite goes into the buffer, which
  // reaches the file when it is full and at commit(). A write that the file refuses
  // (a full disk, a size limit) fails the fwrite that pushed the buffer out, or commit().
  std::FILE* stream() const { return file_; }
  // Pushes the file to disk, gives it its permissions and puts it in the target's
  // place. False when any step failed; the new file is then gone and the target as it
  // was, and error() tells why.
  bool commit() noexcept;
  // The errno value of the last failed step (0 when none failed).
  int error() const { return error_; }
  // Drops the new file; the target stays as it was. Also done by the destructor.
  void discard() noexcept;

  // The path the file takes on commit (the target, or the file a link names).
  const std::string& target() const { return target_; }
  // The temporary's path while it has one (always for Kind::named).
  std::string temporaryPath() const {
    return temporary_.empty() ? std::string() : folder_ + "/" + temporary_;
  }
  bool isUnnamed() const { return unnamed_; }

 private:
  ReplacementFile() = default;

  bool fail(int error) noexcept;

  std::FILE* file_ = nullptr;
  int folderFd_ = -1;  // the target's folder (O_PATH); every name below is relative to it
  int error_ = 0;
  std::string target_;
  std::string folder_;
  std::string base_;
  std::string temporary_;  // name in the folder
  bool unnamed_ = false;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace zo::setup
