/*
 * Converts setting values between a backend's stored bytes and the text a user types, and checks
 * that bytes fit a backend. It is driven by one constant table per backend, whose rows tie an
 * identifier to its names and its form. A typed name or number becomes an identifier in
 * parseVariable, findSetting turns that into a row, and the row's form picks the branch in toText
 * and fromText. Both rely on formProblem, which encodingProblem also applies to values that come
 * from elsewhere, so a form's rule has one home. A new form therefore needs its check there as
 * well as its two conversions.
 */
#include "variable_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

namespace zoprt::vartext {

namespace {

using catalogue::Backend;

// The IPP converter's settings (converters/ipp/src/ipp_variables.cpp).
constexpr Setting kIpp[] = {
    {0x0003, "job-priority", "job-priority-default", Form::integer},
    {0x0007, "finishings", "finishings-default", Form::integer},
    {0x000B, "color-mode", "print-color-mode-default", Form::keyword},
    {0x000E, "output-bin", "output-bin-default", Form::keyword},
    {0x0016, "contact", "printer-contact-col", Form::contact},
    {0x0030, "copies", "copies-default", Form::integer},
    {0x0031, "sides", "sides-default", Form::keyword},
    {0x0032, "orientation", "orientation-requested-default", Form::integer},
    {0x0033, "number-up", "number-up-default", Form::integer},
    {0x0037, "media", "media-default", Form::keyword},
    {0x003B, "multiple-document-handling", "multiple-document-handling-default", Form::keyword},
    {0x003C, "print-quality", "print-quality-default", Form::integer},
    {0x003D, "resolution", "printer-resolution-default", Form::resolution},
    {0x003F, "scaling", "print-scaling-default", Form::keyword},
    {0x0049, "geo-location", "printer-geo-location", Form::uri},
    {0x0050, "content-optimize", "print-content-optimize-default", Form::keyword},
    {0x0051, "rendering-intent", "print-rendering-intent-default", Form::keyword},
    {0x0054, "print-speed", "print-speed-default", Form::integer},
    {0x0055, "organization", "printer-organization", Form::text},
    {0x006A, "darkness", "print-darkness-default", Form::integer},
    {0x0138, "location", "printer-location", Form::text},
    {0x0142, "info", "printer-info", Form::text},
    {0x0143, "organizational-unit", "printer-organizational-unit", Form::text},
};

// The SNMP converter's Printer MIB objects (converters/snmp/src/mib_mapping.cpp).
constexpr Setting kSnmp[] = {
    {0x0030, "default-input", "prtGeneralCurrentInputIndex", Form::mibInteger},
    {0x0031, "default-output", "prtGeneralCurrentOutputIndex", Form::mibInteger},
    {0x0032, "localization", "prtGeneralCurrentLocalization", Form::mibInteger},
    {0x0034, "input-1-media", nullptr, Form::mibText},
    {0x0035, "input-2-media", nullptr, Form::mibText},
    {0x0036, "input-3-media", nullptr, Form::mibText},
    {0x003F, "input-4-media", nullptr, Form::mibText},
    {0x004D, "panel-lock", "prtGeneralConsoleDisable", Form::lock},
    {0x0130, "current-operator", "prtGeneralCurrentOperator", Form::mibText},
    {0x0131, "service-person", "prtGeneralServicePerson", Form::mibText},
    {0x0138, "location", "sysLocation", Form::mibText},
    {0x0142, "name", "sysName", Form::mibText},
    {0x0143, "contact", "sysContact", Form::mibText},
};

// The simulated printer: bytes throughout; these are the ones with a name.
constexpr Setting kSimulated[] = {
    {0x004D, "panel-lock", nullptr, Form::lock},
    {0x0138, "location", nullptr, Form::bytes},
    {0x0141, "port-name", nullptr, Form::bytes},
};

// The simulated printer's variables that hold text of any length; every other one keeps
// its value in a fixed number of bytes.
constexpr std::array<std::uint16_t, 5> kSimulatedTexts = {0x0052, 0x0138, 0x0141, 0x0142, 0x0143};

// Counts stored bytes, after escaping: 100 typed colons become 300 bytes of %3A and exceed it.
constexpr std::size_t kMostValueBytes = 255;

// The size test must come first, because std::equal reads as many characters of b as a has. The
// casts matter too: std::tolower is undefined for a negative char other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes 48 or 0x30 for the same number. A leading zero, as in 048, is refused rather than read as
// decimal or octal, while a lone 0 passes. A bare 0x is refused by the same rule.
std::optional<std::uint32_t> parseUnsigned(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars succeeds on 48a by stopping at the a, so the end pointer has to be compared as
  // well.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Accepts a leading minus but no plus sign or spaces. The result is wider than the stored forms,
// so callers narrow the range themselves.
std::optional<long long> parseDecimal(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Borrows the caller's bytes without copying, so the view must not outlive them. The length comes
// from the span, which keeps embedded zero bytes.
std::string_view viewOf(std::span<const std::uint8_t> value) {
  return {reinterpret_cast<const char*>(value.data()), value.size()};
}

bool isKeyword(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// Tests characters only, not the structure of a URI: spaces, control characters and bytes from
// 0x7F up fail, whether char is signed or not.
bool isUriText(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Splits at the first x, so 600x300dpi is read as 600 and 300 once the unit is removed. A second x
// stays in the right half and makes its number invalid; zero and negative values fail as well.
bool isResolution(std::string_view text) {
  const std::size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  std::string_view rest = text.substr(cross + 1);
  if (rest.ends_with("dpcm"))
    rest.remove_suffix(4);
  else if (rest.ends_with("dpi"))
    rest.remove_suffix(3);
  else
    return false;
  const auto x = parseDecimal(text.substr(0, cross));
  const auto y = parseDecimal(rest);
  return x && y && *x > 0 && *y > 0 && *x <= std::numeric_limits<int>::max() &&
         *y <= std::numeric_limits<int>::max();
}

// The IPP converter's escape of texts: ':' as %3A, '%' as %25, nothing else.
std::string escapeText(std::string_view text) {
  // Escaping the percent sign itself is what makes this reversible: a typed %3A is stored as %253A
  // and comes back as typed, not as a colon.
  std::string out;
  for (char c : text) {
    if (c == ':')
      out += "%3A";
    else if (c == '%')
      out += "%25";
    else
      out += c;
  }
  return out;
}

// Reverses escapeText, also accepting a lower-case %3a. Another sequence, or a percent sign with
// fewer than two characters after it, makes the whole text invalid.
std::optional<std::string> unescapeText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // For a percent sign in last place, i + 1 equals the size, which substr allows: it gives an
    // empty code, and the text is refused.
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "3A" || code == "3a")
      out += ':';
    else if (code == "25")
      out += '%';
    else
      return std::nullopt;
    // Skips the two code characters; the loop's own increment passes the percent sign.
    i += 2;
  }
  return out;
}

// Bytes from 0x80 up count as printable, so UTF-8 text can be shown. Without the cast they would
// be negative where char is signed, and fail.
bool isPrintable(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// Why `value` is not of `form`, or nothing. An empty value is of every form: it stands for
// a setting the source printer did not have, which the converters leave alone.
std::optional<std::string> formProblem(Form form, std::span<const std::uint8_t> value) {
  // Has to precede the switch, where an empty value would fail the keyword, number and size
  // checks.
  if (value.empty()) return std::nullopt;
  const std::string_view text = viewOf(value);
  if (value.size() > kMostValueBytes)
    return "it has " + std::to_string(value.size()) + " bytes, more than the " +
           std::to_string(kMostValueBytes) + " a setting holds";
  switch (form) {
    case Form::bytes:
      return std::nullopt;
    case Form::integer:
      // Parsing into long long lets 3000000000 be read and then refused by the int limits. The
      // null test comes first, so the dereferences are reached only with a number.
      if (!parseDecimal(text) || *parseDecimal(text) < std::numeric_limits<int>::min() ||
          *parseDecimal(text) > std::numeric_limits<int>::max())
        return std::string("it is not a whole number in decimal digits");
      return std::nullopt;
    case Form::keyword:
      if (!isKeyword(text)) return std::string("it is not a keyword (a-z, 0-9, '-', '_', '.')");
      return std::nullopt;
    case Form::text:
    case Form::contact: {
      const auto plain = unescapeText(text);
      if (!plain || plain->find('\0') != std::string::npos)
        return std::string("it is not a text of the IPP form (':' written %3A, '%' written %25)");
      if (form == Form::contact) {
        const std::size_t lf = plain->find('\n');
        // The URI is optional: a name alone, or a name ending in a line feed, passes. Everything
        // after the first line feed must be URI text, so a third line is refused too.
        if (lf != std::string::npos && lf + 1 < plain->size() && !isUriText(plain->substr(lf + 1)))
          return std::string("its second line is not a URI");
      }
      return std::nullopt;
    }
    case Form::uri: {
      const auto plain = unescapeText(text);
      if (!plain || !isUriText(*plain)) return std::string("it is not a URI");
      return std::nullopt;
    }
    case Form::resolution:
      if (!isResolution(text)) return std::string("it is not a resolution such as 600x600dpi");
      return std::nullopt;
    case Form::mibText:
      return std::nullopt;
    case Form::mibInteger:
      // The converter reads every INTEGER as four bytes; a shorter value is another
      // encoding (an IPP converter's "1" would be the number 49).
      if (value.size() != 4) return std::string("an INTEGER of this printer has 4 bytes");
      return std::nullopt;
    case Form::lock:
      if (value.size() != 1) return std::string("the panel lock holds one byte");
      return std::nullopt;
  }
  return std::nullopt;
}

// The spans refer to static arrays, so the rows that findSetting points to stay valid for the
// whole run.
std::span<const Setting> tableOf(Backend backend) {
  switch (backend) {
    case Backend::ipp:
      return kIpp;
    case Backend::snmp:
      return kSnmp;
    case Backend::simulated:
      break;
  }
  return kSimulated;
}

}  // namespace

std::span<const Setting> settings(Backend backend) { return tableOf(backend); }

const Setting* findSetting(Backend backend, std::uint16_t id) {
  for (const Setting& s : tableOf(backend))
    if (s.id == id) return &s;
  return nullptr;
}

std::optional<std::uint16_t> parseVariable(Backend backend, std::string_view text) {
  // Numbers are tried before names and need no table row, so a variable without a name can still
  // be addressed.
  if (auto number = parseUnsigned(text)) {
    // Without this test the cast would wrap: 70000 would silently become variable 4464.
    if (*number > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
  }
  // Names are looked up in this backend's table only: "contact" is 0x0016 for IPP but 0x0143 for
  // SNMP.
  for (const Setting& s : tableOf(backend)) {
    if (equalsIgnoringCase(text, s.name)) return s.id;
    // Some rows have no object name, and building a string_view from a null pointer is undefined.
    if (s.object == nullptr) continue;
    const std::string_view object = s.object;
    // "copies-default" also as "copies", "print-content-optimize-default" as
    // "print-content-optimize".
    if (equalsIgnoringCase(text, object) ||
        (object.ends_with("-default") &&
         equalsIgnoringCase(text, object.substr(0, object.size() - 8))))
      return s.id;
  }
  return std::nullopt;
}

bool speaksText(Backend backend) { return backend != Backend::simulated; }

std::optional<std::string> toText(Backend backend, std::uint16_t id,
                                  std::span<const std::uint8_t> value) {
  const Setting* s = findSetting(backend, id);
  if (s == nullptr || !speaksText(backend)) return std::nullopt;
  // formProblem accepts an empty value, so this return keeps the cases below, such as the lock's
  // value[0], from reading bytes that do not exist.
  if (value.empty()) return std::string();
  if (formProblem(s->form, value)) return std::nullopt;
  const std::string_view raw = viewOf(value);
  switch (s->form) {
    case Form::text:
    case Form::uri:
    case Form::contact: {
      auto plain = unescapeText(raw);
      if (!plain) return std::nullopt;
      if (s->form == Form::contact) {
        // Shown as NAME <URI>, the way it is typed.
        const std::size_t lf = plain->find('\n');
        if (lf != std::string::npos)
          *plain = plain->substr(0, lf) + " <" + plain->substr(lf + 1) + ">";
      }
      // Runs after the contact's line feed has been replaced; tested earlier, that control
      // character would deny a two-line contact its text form.
      if (!isPrintable(*plain)) return std::nullopt;
      return plain;
    }
    case Form::mibInteger: {
      std::uint32_t bits = 0;
      for (std::uint8_t b : value) bits = bits << 8 | b;
      // Sign-extended from its own width, as an INTEGER of that many bytes reads.
      const unsigned width = static_cast<unsigned>(value.size()) * 8;
      std::int64_t number = bits;
      if (width < 32 && (bits >> (width - 1)) != 0) number -= std::int64_t{1} << width;
      // formProblem has already required four bytes. FF FF FF FE gives bits 0xFFFFFFFE, which the
      // cast turns into -2.
      if (width == 32) number = static_cast<std::int32_t>(bits);
      return std::to_string(number);
    }
    case Form::lock:
      // A nonzero byte other than 01 also shows as locked, but typing that text back stores 01.
      return std::string(value[0] != 0 ? "locked" : "unlocked");
    default:
      // These forms are stored as the text itself. Bytes with control characters give nothing,
      // which the caller must tell apart from the empty string of an empty value.
      if (!isPrintable(raw)) return std::nullopt;
      return std::string(raw);
  }
}

std::optional<Bytes> fromText(Backend backend, std::uint16_t id, std::string_view text,
                              std::string* why) {
  // Callers may pass a null why; on success it is left untouched.
  auto fail = [&](std::string reason) -> std::optional<Bytes> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  const Setting* s = findSetting(backend, id);
  if (s == nullptr || !speaksText(backend))
    return fail("this printer's variable has no text form; give its value in hex with --hex");
  std::string bytes;
  switch (s->form) {
    case Form::text:
    case Form::uri:
      bytes = escapeText(text);
      break;
    case Form::contact: {
      // Typed as NAME\nURI or NAME <URI>: the converter keeps a line feed between them.
      std::string plain(text);
      // Looks for a typed backslash followed by n, not a real line feed, which passes through
      // unchanged. Only the first pair is replaced, and the angle-bracket form is then not tried.
      if (const auto at = plain.find("\\n"); at != std::string::npos) {
        plain.replace(at, 2, "\n");
      } else if (const auto open = plain.rfind(" <");
                 open != std::string::npos && plain.ends_with(">")) {
        // The last " <" is used, so a name may contain brackets itself. For "Ann <mailto:a>", open
        // is 3 and the size 14, so 8 characters from position 5 give mailto:a. The 3 stands for
        // the space and the two brackets.
        plain = plain.substr(0, open) + "\n" + plain.substr(open + 2, plain.size() - open - 3);
      }
      bytes = escapeText(plain);
      break;
    }
    case Form::mibInteger: {
      const auto number = parseDecimal(text);
      if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
          *number > std::numeric_limits<std::int32_t>::max())
        return fail("'" + std::string(text) + "' is not a whole number (an INTEGER)");
      // Going through int32_t keeps the two's complement bits: 48 becomes 00 00 00 30 and -2
      // becomes FF FF FF FE, which toText reads back.
      const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(*number));
      return Bytes{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                   static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    }
    case Form::lock:
      if (equalsIgnoringCase(text, "locked") || text == "1") return Bytes{1};
      if (equalsIgnoringCase(text, "unlocked") || text == "0") return Bytes{0};
      return fail("the panel lock is 'locked' or 'unlocked'");
    default:
      bytes = std::string(text);
      break;
  }
  const Bytes out(bytes.begin(), bytes.end());
  // Checks the encoded bytes rather than the typed text, so the length limit covers the escapes.
  // Empty text that gets here passes as an empty value; an empty INTEGER or lock text has already
  // failed above.
  if (auto problem = formProblem(s->form, out))
    return fail("'" + std::string(text) + "' is no value of " +
                (s->object != nullptr ? s->object : s->name) + ": " + *problem);
  return out;
}

std::optional<std::string> encodingProblem(Backend backend, std::uint16_t id,
                                           std::span<const std::uint8_t> value,
                                           const std::optional<Bytes>& current) {
  // Repeated here because the simulated texts and the identifiers without a row return without
  // calling formProblem.
  if (value.size() > kMostValueBytes)
    return "it has " + std::to_string(value.size()) + " bytes, more than the " +
           std::to_string(kMostValueBytes) + " a variable holds";
  if (backend == Backend::simulated) {
    // The lock's size is known, so it is checked even when the current value could not be read.
    if (id == 0x004D) return formProblem(Form::lock, value);
    if (std::find(kSimulatedTexts.begin(), kSimulatedTexts.end(), id) != kSimulatedTexts.end())
      return std::nullopt;
    // With a current value of 00 01, the one-byte text "1" is refused by length. When the current
    // value is unknown, there is nothing to compare and the value passes.
    if (current && current->size() != value.size())
      return "it has " + std::to_string(value.size()) + " bytes where this printer keeps " +
             std::to_string(current->size());
    return std::nullopt;
  }
  const Setting* s = findSetting(backend, id);
  if (s == nullptr) {
    if (value.empty()) return std::nullopt;
    return std::string("this printer has no setting for it (only an empty value fits)");
  }
  return formProblem(s->form, value);
}

const char* backendName(Backend backend) {
  switch (backend) {
    case Backend::ipp:
      return "ipp";
    case Backend::snmp:
      return "snmp";
    case Backend::simulated:
      break;
  }
  return "simulated";
}

// Matches exactly and in lower case, unlike the names in parseVariable: IPP gives nothing. A name
// added to backendName must be added here too, or it cannot be read back.
std::optional<Backend> backendFromName(std::string_view name) {
  if (name == "ipp") return Backend::ipp;
  if (name == "snmp") return Backend::snmp;
  if (name == "simulated") return Backend::simulated;
  return std::nullopt;
}

}  // namespace zoprt::vartext
