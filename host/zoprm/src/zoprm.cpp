// The resource-management module: the device file commands and the listing decoder.
// Replies and listings are untrusted; every read goes through a bounded reader.

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>
#include <zoprm/zoprm.hpp>

#include "transport/byte_reader.hpp"

namespace {

using DeviceId = ZoPrtObj::DEVICEID;
using Bytes = std::vector<std::uint8_t>;

// The status word that opens every reply.
constexpr std::uint32_t kStatusDone = 0;
constexpr std::uint32_t kStatusNoSuchDevice = 1;
constexpr std::uint32_t kStatusNoSuchFile = 2;
constexpr std::uint32_t kStatusDeviceFull = 3;
constexpr std::uint32_t kStatusFileExists = 4;
constexpr std::uint32_t kStatusNoAlert = 6;

std::uint32_t resultOfStatus(std::uint32_t status) {
  switch (status) {
    case kStatusDone:
      return 0;
    case kStatusNoSuchDevice:
      return ZOPRM_NO_SUCH_DEVICE;
    case kStatusNoSuchFile:
      return ZOPRM_NO_SUCH_FILE;
    case kStatusDeviceFull:
      return ZOPRM_DEVICE_FULL;
    case kStatusFileExists:
      return ZOPRM_FILE_EXISTS;
    case kStatusNoAlert:
      return ZOPRM_NO_ALERT;
    default:
      return ZOPRM_REFUSED;  // 5 (bad request) and anything unknown
  }
}

void appendU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendName(Bytes& out, const IString& name) {
  appendU32(out, static_cast<std::uint32_t>(name.length()));
  out.insert(out.end(), name.view().begin(), name.view().end());
}

// Sends `request` and reads the status word of the reply. Returns the transport's code
// when the exchange failed, ZOPRM_BAD_REPLY when no status word came, else the status
// turned into a result; `reader` is then positioned after the status word.
std::uint32_t exchange(ZoPrtObj& printer, std::uint32_t command, Bytes& request,
                       zo::ReplyBlock& reply, zo::ByteReader& reader) {
  const std::uint32_t sent =
      printer.bidiQuery(command, request.data(), static_cast<std::uint32_t>(request.size()),
                        reply.out(), reply.lengthOut());
  if (sent != 0) return sent;
  if (!reply) return ZOPRM_BAD_REPLY;
  reader = reply.reader();
  const std::uint32_t status = reader.u32le();
  if (!reader.ok()) return ZOPRM_BAD_REPLY;
  return resultOfStatus(status);
}

// A command whose reply is the status word alone; `fill` writes its request. No memory
// for the request gives ZOPRM_NO_MEMORY.
template <typename Fill>
std::uint32_t simpleCommand(ZoPrtObj& printer, std::uint32_t command, Fill fill) {
  try {
    Bytes request;
    fill(request);
    zo::ReplyBlock reply;
    zo::ByteReader reader(nullptr, 0);
    return exchange(printer, command, request, reply, reader);
  } catch (const std::bad_alloc&) {
    return ZOPRM_NO_MEMORY;
  }
}

// A command whose request is the device alone.
std::uint32_t deviceCommand(ZoPrtObj& printer, std::uint32_t command, DeviceId device) {
  return simpleCommand(printer, command, [&](Bytes& request) { appendU32(request, device); });
}

bool isValidFileName(const IString& name) { return zoprmFileNameProblem(name.view()) == nullptr; }

// --- Listing decoder -------------------------------------------------------------------

// Splits `line` at single blanks into exactly fields.size() non-empty fields.
template <std::size_t N>
bool splitFields(std::string_view line, std::array<std::string_view, N>& fields) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t blank = i + 1 < N ? line.find(' ', start) : std::string_view::npos;
    if (i + 1 < N && blank == std::string_view::npos) return false;
    const std::size_t end = i + 1 < N ? blank : line.size();
    fields[i] = line.substr(start, end - start);
    if (fields[i].empty()) return false;
    start = end + 1;
  }
  // The last field is the rest of the line; a blank inside it fails the field's own test.
  return true;
}

std::optional<std::uint32_t> parseNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Hands out the text's lines one by one; a line without its line feed is no line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    const std::size_t feed = text_.find('\n', position_);
    if (feed == std::string_view::npos) return std::nullopt;
    std::string_view line = text_.substr(position_, feed - position_);
    position_ = feed + 1;
    return line;
  }
  bool atEnd() const { return position_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Decodes `text` into `out`; false when it does not follow the listing layout.
bool decodeListing(std::string_view text, ZoPrtObj::DEVICEDIRECTORYDATA& out) {
  LineCursor lines(text);

  auto header = lines.next();
  std::array<std::string_view, 4> device;
  if (!header || !splitFields(*header, device) || device[0] != "DEVICE") return false;
  if (zoprmFileNameProblem(device[1]) != nullptr || device[1].size() > ZOPRM_MAX_DEVICE_NAME)
    return false;
  auto capacity = parseNumber(device[2]);
  auto freeSpace = parseNumber(device[3]);
  if (!capacity || !freeSpace || *freeSpace > *capacity) return false;
  out.deviceName = IString(device[1]);
  out.capacity = *capacity;
  out.freeSpace = *freeSpace;

  while (true) {
    auto line = lines.next();
    if (!line) return false;  // the END line is missing
    if (line->starts_with("END ")) {
      std::array<std::string_view, 2> end;
      if (!splitFields(*line, end)) return false;
      auto count = parseNumber(end[1]);
      return count && *count == out.files.size() && lines.atEnd();
    }
    std::array<std::string_view, 3> file;
    if (!splitFields(*line, file) || file[0] != "FILE") return false;
    auto size = parseNumber(file[1]);
    if (!size || zoprmFileNameProblem(file[2]) != nullptr) return false;
    ZoPrtObj::DEVICEFILE entry;
    entry.name = IString(file[2]);
    entry.size = *size;
    out.files.push_back(std::move(entry));
  }
}

}  // namespace

std::uint32_t bidiResMgmtCopyFile(ZoPrtObj& printer, const IString& fileName, DeviceId firstDevice,
                                  DeviceId secondDevice, int option) {
  if (!isValidFileName(fileName)) return ZOPRM_BAD_FILE_NAME;
  if (option != ZOPRM_COPY_KEEP && option != ZOPRM_COPY_REPLACE) return ZOPRM_BAD_OPTION;
  // Copying a file onto itself with "replace" could destroy it on a printer that
  // truncates the target first; refuse it here whatever the printer would do.
  if (firstDevice == secondDevice) return ZOPRM_SAME_DEVICE;
  return simpleCommand(printer, ZOPRM_CMD_COPY, [&](Bytes& request) {
    appendU32(request, firstDevice);
    appendU32(request, secondDevice);
    appendU32(request, static_cast<std::uint32_t>(option));
    appendName(request, fileName);
  });
}

std::uint32_t bidiResMgmtDeleteFile(ZoPrtObj& printer, const IString& fileName, DeviceId device) {
  if (!isValidFileName(fileName)) return ZOPRM_BAD_FILE_NAME;
  return simpleCommand(printer, ZOPRM_CMD_DELETE, [&](Bytes& request) {
    appendU32(request, device);
    appendName(request, fileName);
  });
}

std::uint32_t bidiResMgmtFormat(ZoPrtObj& printer, DeviceId device) {
  return deviceCommand(printer, ZOPRM_CMD_FORMAT, device);
}

std::uint32_t bidiResMgmtFileListing(ZoPrtObj& printer, DeviceId device) {
  return deviceCommand(printer, ZOPRM_CMD_LIST, device);
}

// Reply to 0xA105:
//   offset 0  status (u32le)
//   offset 4  text length n (u32le), present when the status is 0
//   offset 8  n text bytes, no NUL among them; bytes after them are ignored
std::uint32_t bidiResMgmtQueryAlert(ZoPrtObj& printer, std::uint32_t alertRef, std::uint32_t extra,
                                    void* buffer) {
  if (buffer == nullptr || extra == 0) return ZOPRM_BAD_ARGUMENT;
  auto* out = static_cast<char*>(buffer);
  out[0] = '\0';
  try {
    Bytes request;
    appendU32(request, alertRef);
    zo::ReplyBlock reply;
    zo::ByteReader reader(nullptr, 0);
    const std::uint32_t result = exchange(printer, ZOPRM_CMD_ALERT, request, reply, reader);
    if (result != 0) return result;

    const std::uint32_t length = reader.u32le();
    if (!reader.ok() || length > ZOPRM_MAX_ALERT_TEXT) return ZOPRM_BAD_REPLY;
    auto text = reader.bytes(length);
    if (!reader.ok()) return ZOPRM_BAD_REPLY;
    if (length != 0 && std::memchr(text.data(), 0, length) != nullptr) return ZOPRM_BAD_REPLY;
    if (length >= extra) return ZOPRM_BUFFER_TOO_SMALL;
    if (length != 0) std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return 0;
  } catch (const std::bad_alloc&) {
    return ZOPRM_NO_MEMORY;
  }
}

std::uint32_t parseResMgmtDirectoryData(const char* listing,
                                        ZoPrtObj::DEVICEDIRECTORYDATA* directory) {
  if (listing == nullptr || directory == nullptr) return ZOPRM_BAD_ARGUMENT;
  // Never look further than the longest text accepted, whether or not a NUL follows.
  const std::size_t length = strnlen(listing, ZOPRM_MAX_ALERT_TEXT + 1);
  if (length > ZOPRM_MAX_ALERT_TEXT) return ZOPRM_BAD_LISTING;
  try {
    ZoPrtObj::DEVICEDIRECTORYDATA decoded;
    if (!decodeListing(std::string_view(listing, length), decoded)) return ZOPRM_BAD_LISTING;
    *directory = std::move(decoded);
    return 0;
  } catch (const std::bad_alloc&) {
    return ZOPRM_NO_MEMORY;
  }
}
