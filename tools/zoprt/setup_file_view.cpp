/*
 * Turns the bytes of a setup file into records plus an optional origin note, and builds that note
 * for a file being written. Bytes go from readSetupFile, which bounds their size, to parse, which
 * cuts records at their terminators and hands the first line of what is left to parseNote.
 * originNote and parseNote are two halves of one format: escape and unescape must stay inverses,
 * or a note written here would make parse refuse the file. Bad content ends in DamagedFile with an
 * offset, while a failed read ends in an errno value.
 */
#include "setup_file_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>

namespace zoprt::setupfile {

namespace {

constexpr char kTerminator = ':';
constexpr std::string_view kNoteTag = "# zoprt-origin";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works on the unsigned byte, because a negative char would be widened and print more than two hex
// digits. '%' is escaped as well, so that unescape can tell a literal one from a code: "a b%"
// becomes "a%20b%25".
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == kTerminator || byte <= 0x20 || byte >= 0x7F) {
      // Three characters and the closing NUL.
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(byte));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escape, and takes lower-case digits too. For "%3A" the value goes from 3 to 3 * 16 + 10 =
// 58, which is ':'. A '%' without two hex digits after it makes the whole text invalid.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 3 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = 1; k <= 2; ++k) {
      const char d = text[i + k];
      value <<= 4;
      if (d >= '0' && d <= '9')
        value |= static_cast<unsigned>(d - '0');
      else if (d >= 'A' && d <= 'F')
        value |= static_cast<unsigned>(d - 'A' + 10);
      else if (d >= 'a' && d <= 'f')
        value |= static_cast<unsigned>(d - 'a' + 10);
      else
        return std::nullopt;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// The note's fields; nothing when the line is no origin note. Unknown fields are
// skipped, so that a later tool may add some.
std::optional<Origin> parseNote(std::string_view line) {
  if (!line.starts_with(kNoteTag)) return std::nullopt;
  line.remove_prefix(kNoteTag.size());
  // The tag must end here, so a longer word that merely begins with it is no note.
  if (!line.empty() && !isBlank(line.front())) return std::nullopt;
  Origin origin;
  while (!line.empty()) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    // Splits at the first '=', since escape leaves '=' alone and a value may contain more of them.
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, equals);
    std::optional<std::string> value = unescape(field.substr(equals + 1));
    if (!value) return std::nullopt;
    if (key == "backend") {
      origin.backend = *value;
    } else if (key == "model") {
      origin.model = *value;
    } else if (key == "uri") {
      origin.uri = *value;
    } else if (key == "time") {
      origin.time = *value;
    } else if (key == "variables") {
      std::uint32_t count = 0;
      const auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), count);
      // The whole value has to be a number that fits 32 bits: "70x", an empty value and 4294967296
      // each make the note invalid.
      if (ec != std::errc() || ptr != value->data() + value->size()) return std::nullopt;
      origin.variables = count;
    }
  }
  return origin;
}

std::string describeBlanks(std::string_view blanks) {
  if (blanks == "\n") return "a line end";
  if (blanks == "\r\n") return "a line end (CR LF)";
  return std::to_string(blanks.size()) + " blank bytes";
}

}  // namespace

// Walks the records from the end of the header. With "BIDI", the bytes 01 02, then "A:", the
// record starts at 4 and its terminator is at 7, giving id 0x0102, value "A" and offset 4; the
// next record would start at 8.
Contents parse(std::string_view bytes) {
  Contents out;
  if (bytes.starts_with("AUGBIDI"))
    out.protocol = "AUGBIDI";
  else if (bytes.starts_with("BIDI"))
    out.protocol = "BIDI";
  else
    throw DamagedFile(0, "it is no setup file (it does not begin with BIDI or AUGBIDI)");

  std::size_t at = out.protocol.size();
  while (at < bytes.size()) {
    std::size_t end = bytes.find(kTerminator, at);
    // No terminator is left, so the remaining bytes can only be blanks, the note or damage; the
    // checks after the loop decide which.
    if (end == std::string_view::npos) break;
    // A doubled ':' means that the value itself ends in ':', so the second one is the terminator:
    // "x::" gives "x:". Only one step is taken; a third ':' starts the next record and is refused
    // as having no identifier.
    if (end + 1 < bytes.size() && bytes[end + 1] == kTerminator) ++end;
    // Also guards the two identifier bytes read below. Exactly two bytes are enough: that is a
    // record with an empty value.
    if (end - at < 2)
      throw DamagedFile(at,
                        "a record without identifier starts there (a ':' fewer than two "
                        "bytes after the previous record)");
    Record record;
    record.id = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                           static_cast<unsigned char>(bytes[at + 1]));
    record.offset = at;
    record.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
    out.records.push_back(std::move(record));
    at = end + 1;
  }

  // After the last record: blanks, the origin note, blanks.
  const std::size_t tail = at;  // where the bytes after the last record begin
  std::size_t pos = at;
  while (pos < bytes.size() && isBlank(bytes[pos])) ++pos;
  if (pos < bytes.size()) {
    // A note without a line end runs to the end of the file: find then gives npos, and min picks
    // the size.
    const std::size_t lineEnd = std::min(bytes.find('\n', pos), bytes.size());
    std::optional<Origin> origin = parseNote(bytes.substr(pos, lineEnd - pos));
    if (!origin) {
      // Where the bytes that are neither blanks nor the note begin: right after the last
      // record, or after the blanks that follow it.
      throw DamagedFile(pos,
                        "no whole record starts there (a record cut short, without its ':' "
                        "terminator, or bytes that are no records)");
    }
    out.origin = std::move(*origin);
    std::size_t after = lineEnd;
    while (after < bytes.size() && isBlank(bytes[after])) ++after;
    if (after < bytes.size())
      throw DamagedFile(after, "bytes follow the origin note (only blanks may follow it)");
    out.ignored = "the origin note";
  } else if (pos > tail) {
    out.ignored = describeBlanks(bytes.substr(tail));
  }
  return out;
}

// The leading line end puts the note on its own line, and parse skips it as a blank. Empty fields
// are left out and read back as empty, but a count of 0 is written, since only an absent count is
// skipped.
std::string originNote(const Origin& origin) {
  std::string note = "\n" + std::string(kNoteTag);
  auto field = [&](const char* key, const std::string& value) {
    if (!value.empty()) note += std::string(" ") + key + "=" + escape(value);
  };
  field("backend", origin.backend);
  field("model", origin.model);
  field("uri", origin.uri);
  field("time", origin.time);
  if (origin.variables) field("variables", std::to_string(*origin.variables));
  return note + "\n";
}

std::string uriWithoutCredentials(std::string_view uri) {
  std::string out(uri.substr(0, uri.find('?')));
  const std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const std::size_t authority = scheme + 3;
  const std::size_t pathStart = std::min(out.find('/', authority), out.size());
  // The search goes backwards from the start of the path, so an '@' inside the path is not taken
  // for the end of the credentials, and user information that contains an '@' is removed whole.
  const std::size_t at = out.rfind('@', pathStart);
  if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<std::string> readSetupFile(const std::string& path, std::size_t maxSize, int* error) {
  auto fail = [&](int code) -> std::optional<std::string> {
    if (error != nullptr) *error = code;
    return std::nullopt;
  };
  // c_str() would end at the NUL, and a different path would be opened.
  if (path.find('\0') != std::string::npos) return fail(EINVAL);
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below
  // can refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file examined is the one that is read.
  // If fstat fails, info is still zeroed and the code is EINVAL.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return fail(code);
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxSize) {
    close(fd);
    return fail(EFBIG);
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int code = errno;
      close(fd);
      return fail(code);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // The file may grow after the size check, so the limit is applied to the bytes actually read;
    // at most one chunk is held beyond it. A file of exactly maxSize bytes passes.
    if (bytes.size() > maxSize) {
      close(fd);
      return fail(EFBIG);
    }
  }
  close(fd);
  return bytes;
}

}  // namespace zoprt::setupfile
