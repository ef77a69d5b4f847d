#pragma once
// Printer variables as the text a backend's printer uses, for `zoprt var`, `zoprt setup`
// and the dashboard.
//
// A variable's value is bytes; what they mean is the backend's. The IPP converter keeps
// its settings as text (numbers in decimal, keywords, texts with ':' written %3A and '%'
// written %25, a resolution as 600x600dpi, the contact as name, line feed, URI); the SNMP
// converter keeps Printer MIB texts as their bytes and INTEGERs as four bytes, most
// significant first; the simulated printer's values are plain bytes, shown in hex. The
// tables here follow the converters' own variable tables (see the converters' READMEs),
// so that a value given as text becomes the bytes the converter takes, and a value is
// checked against a backend's form before anything is sent.
//
// Threading: pure functions over static tables; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"

namespace zoprt::vartext {

using Bytes = std::vector<std::uint8_t>;

enum class Form : std::uint8_t {
  bytes,       // opaque bytes (the simulated printer)
  integer,     // IPP: decimal text
  keyword,     // IPP: a keyword (a-z, 0-9, '-', '_', '.')
  text,        // IPP: text with ':' as %3A and '%' as %25
  uri,         // IPP: a URI, escaped as text
  resolution,  // IPP: XxYdpi or XxYdpcm
  contact,     // IPP: name, line feed, URI, escaped as text
  mibText,     // SNMP: the object's bytes, at most 255
  mibInteger,  // SNMP: an INTEGER, 4 bytes, most significant first
  lock,        // the panel lock: one byte, 00 unlocked, else locked
};

struct Setting {
  std::uint16_t id;
  const char* name;    // the short name a user types ("copies", "location")
  const char* object;  // the printer's own name (IPP attribute, MIB object), or null
  Form form;
};

// The settings with a meaning on `backend`, in ascending order of identifier.
std::span<const Setting> settings(catalogue::Backend backend);
const Setting* findSetting(catalogue::Backend backend, std::uint16_t id);

// A variable named on the command line: a 16-bit number (0x0030 or 48), a setting's
// short name, or its object name ("printer-location", "copies-default", "sysLocation"),
// any case. Nothing when the text is neither.
std::optional<std::uint16_t> parseVariable(catalogue::Backend backend, std::string_view text);

// Whether values of this backend are shown and taken as text by default (IPP and SNMP);
// the simulated printer's are hex.
bool speaksText(catalogue::Backend backend);

// The value as the printer's text, or nothing when it has no text form on `backend`
// (opaque bytes, bytes that are not of the form). An empty value is "".
std::optional<std::string> toText(catalogue::Backend backend, std::uint16_t id,
                                  std::span<const std::uint8_t> value);

// The bytes for `text` on `backend`; nothing, with `why` set, when the text is no value
// of the setting (or the variable has no text form there).
std::optional<Bytes> fromText(catalogue::Backend backend, std::uint16_t id, std::string_view text,
                              std::string* why);

// Why `value` cannot be sent to variable `id` of a printer of `backend`, or nothing when
// it has the backend's form. `current` is the target's value now, when known: the
// simulated printer keeps numbers in a fixed number of bytes, so a value of another
// length than the current one is of another encoding.
std::optional<std::string> encodingProblem(catalogue::Backend backend, std::uint16_t id,
                                           std::span<const std::uint8_t> value,
                                           const std::optional<Bytes>& current);

// "simulated", "ipp", "snmp": the backend kind's name in files and JSON.
const char* backendName(catalogue::Backend backend);
std::optional<catalogue::Backend> backendFromName(std::string_view name);

}  // namespace zoprt::vartext
