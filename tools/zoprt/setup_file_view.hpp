#pragma once
// A setup file as `zoprt setup` and the dashboard see it before they hand it to the
// library: its header, its records, and the note on its origin that their receives
// append.
//
// The library reads a file as the format says: records up to the last ':' terminator,
// anything after that ignored. The tools are stricter, so that a damaged file is never
// half sent: every record has its identifier, after the last record only blanks (spaces,
// tabs, line ends) and the origin note are accepted, and anything else is refused with
// the byte offset where the damage begins.
//
// The origin note is one line after the last record:
//
//   # zoprt-origin backend=ipp model=LPrint%20Label%20Printer uri=ipp%3A//host/ipp/print
//     time=2026-12-26T03%3A10%3A00Z variables=70
//
// (one line in the file). Values are escaped so that the note holds no ':' (which the
// library's reader would take for a record terminator), no blank and no control byte:
// '%', ':', bytes up to 0x20 and from 0x7F are written %XX. The reader takes the note
// for bytes after the last record and ignores it, so a file with a note stays a file of
// the format; a file without one is just as valid and has an unknown origin.
//
// Threading: pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zoprt::setupfile {

using Bytes = std::vector<std::uint8_t>;

// Where a printer's settings came from.
struct Origin {
  std::string backend;  // "simulated", "ipp", "snmp"; empty when not known
  std::string model;    // the printer's model text; empty when not known
  std::string uri;      // without credentials; empty for a port without URI
  std::string time;     // UTC, ISO 8601
  std::optional<std::uint32_t> variables;
};

struct Record {
  std::uint16_t id = 0;
  Bytes value;
  std::size_t offset = 0;  // of its first byte in the file
};

struct Contents {
  std::string protocol;  // the header: "BIDI" or "AUGBIDI"
  std::vector<Record> records;
  std::optional<Origin> origin;
  // What was ignored after the last record, for the notice ("a line end", "the origin
  // note"); empty when nothing followed it.
  std::string ignored;
};

// A file refused by the tools' check: `offset` is where the damage begins.
class DamagedFile : public std::runtime_error {
 public:
  DamagedFile(std::size_t offset, const std::string& what)
      : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Reads `bytes` by the tools' rules; throws DamagedFile. A file whose header is neither
// protocol's is damaged at 0.
Contents parse(std::string_view bytes);

// The note for `origin`, to append after the last record: a line end, the note, a line
// end. Holds no ':'.
std::string originNote(const Origin& origin);

// `uri` without its credentials: the user information before '@' (an SNMP community,
// a user and password) and any query are dropped.
std::string uriWithoutCredentials(std::string_view uri);

// The time now, UTC, as 2026-12-26T03:10:00Z.
std::string utcNow();

// Reads a setup file of at most `maxSize` bytes: a regular file, opened without waiting.
// Nothing, with `error` set to an errno value (EFBIG: too large), when it cannot be read.
std::optional<std::string> readSetupFile(const std::string& path, std::size_t maxSize, int* error);

}  // namespace zoprt::setupfile
