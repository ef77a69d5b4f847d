/*
 * Converts single printer settings between IPP attributes and the byte values of a numbered
 * variable list. One table ties each variable id to an attribute name and a value form, and both
 * directions switch on that form. A caller gets a row from the table or by id, then readVariable
 * renders the attribute's first value from a response, or addVariable checks incoming bytes and
 * appends the attribute to a request. Text, URI and contact values are escaped on the way out and
 * unescaped on the way in, so the two functions must agree on which forms carry escapes.
 */
#include "ipp_variables.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "ipp_mapping.hpp"

namespace zoipp {

namespace {

// One row per variable; identifiers from the printer's settings list.
constexpr std::array<VariableRow, 23> kVariables = {{
    {0x0030, "copies-default", ValueForm::Integer},
    {0x0031, "sides-default", ValueForm::Keyword},
    {0x0032, "orientation-requested-default", ValueForm::Enum},
    {0x0033, "number-up-default", ValueForm::Integer},
    {0x003C, "print-quality-default", ValueForm::Enum},
    {0x003D, "printer-resolution-default", ValueForm::Resolution},
    {0x0037, "media-default", ValueForm::Keyword},
    {0x000B, "print-color-mode-default", ValueForm::Keyword},
    {0x000E, "output-bin-default", ValueForm::Keyword},
    {0x0007, "finishings-default", ValueForm::Enum},
    {0x003B, "multiple-document-handling-default", ValueForm::Keyword},
    {0x0142, "printer-info", ValueForm::Text},
    {0x0143, "printer-organizational-unit", ValueForm::Text},
    {0x0055, "printer-organization", ValueForm::Text},
    {0x003F, "print-scaling-default", ValueForm::Keyword},
    {0x0138, "printer-location", ValueForm::Text},
    {0x0049, "printer-geo-location", ValueForm::Uri},
    {0x0016, "printer-contact-col", ValueForm::Contact},
    {0x0050, "print-content-optimize-default", ValueForm::Keyword},
    {0x0051, "print-rendering-intent-default", ValueForm::Keyword},
    {0x0054, "print-speed-default", ValueForm::Integer},
    {0x006A, "print-darkness-default", ValueForm::Integer},
    {0x0003, "job-priority-default", ValueForm::Integer},
}};

// Counts escaped bytes when a value is read, but unescaped bytes when isText checks one to be
// written.
constexpr std::size_t kMostValueBytes = 255;

// A decimal integer, optionally negative, that fits an IPP integer; nothing else.
std::optional<int> decimal(std::string_view text) {
  int value = 0;
  // from_chars skips no blanks and takes no '+', and it stops at the first non-digit, so comparing
  // `end` with the end of the text is what refuses "12a".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Texts, URIs and the contact never hold ':' (the setup file ends its records with it):
// ':' is written %3A and '%' is written %25.
std::string escapeColons(std::string_view text) {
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

// Reverses escapeColons. A '%' that starts neither known code makes the whole value invalid, so
// "%41" yields nullopt; a bare ':' passes through unchanged.
std::optional<std::string> unescapeColons(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // With '%' as the last character, i + 1 equals the size, which substr allows; the code is then
    // empty and is refused below.
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "3A" || code == "3a")
      out += ':';
    else if (code == "25")
      out += '%';
    else
      return std::nullopt;
    // Skips the two code characters; the loop's own increment skips the '%'.
    i += 2;
  }
  return out;
}

// Cuts the value after escaping, so the limit holds for the bytes handed out. Pass `escaped` as
// false for forms that addVariable does not unescape.
std::vector<std::uint8_t> bytesOf(std::string_view raw, bool escaped = true) {
  std::string text = escaped ? escapeColons(raw) : std::string(raw);
  if (text.size() > kMostValueBytes) {
    text.resize(kMostValueBytes);
    // Never end inside an escape.
    const std::size_t percent = text.rfind('%');
    // A whole escape takes three bytes. In a 255-byte text, a '%' at index 253 leaves two bytes
    // and is cut off with its tail; at index 252 the escape is complete and stays.
    if (percent != std::string::npos && text.size() - percent < 3) text.resize(percent);
  }
  return {text.begin(), text.end()};
}

// The pointer belongs to the collection, so copy the text before the collection is freed. A
// missing member reads as "", which keeps the contact's two-line shape.
const char* stringOf(ipp_t* collection, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(collection, name, IPP_TAG_ZERO);
  const char* text = attr == nullptr ? nullptr : ippGetString(attr, 0, nullptr);
  return text == nullptr ? "" : text;
}

// Capitals, blanks and the empty string are refused.
bool isKeyword(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// Printable ASCII without the space. Bytes from 0x80 up fail whether char is signed or not.
bool isUriText(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Empty text is allowed. A NUL is refused because the value is passed on through c_str(), which
// would end there.
bool isText(std::string_view text) {
  return text.size() <= kMostValueBytes && text.find('\0') == std::string_view::npos;
}

}  // namespace

std::span<const VariableRow> variableTable() { return kVariables; }

// The table is not sorted by id, hence the linear scan. The pointer refers to static storage and
// stays valid; null means an unknown id.
const VariableRow* findVariable(std::uint16_t id) {
  for (const VariableRow& row : kVariables)
    if (row.id == id) return &row;
  return nullptr;
}

// An empty result stands alike for a missing attribute, a value tag that does not suit the form,
// and an empty text.
std::vector<std::uint8_t> readVariable(ipp_t* response, const VariableRow& row) {
  ipp_attribute_t* attr = ippFindAttribute(response, row.attribute, IPP_TAG_ZERO);
  if (attr == nullptr || ippGetCount(attr) < 1) return {};
  const ipp_tag_t tag = ippGetValueTag(attr);
  std::vector<std::uint8_t> out;
  switch (row.form) {
    case ValueForm::Integer:
    case ValueForm::Enum:
      // Either tag is accepted for both forms; only addVariable tells them apart.
      if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return {};
      return bytesOf(std::to_string(ippGetInteger(attr, 0)), false);
    case ValueForm::Resolution: {
      if (tag != IPP_TAG_RESOLUTION) return {};
      int y = 0;
      bool perCm = false;
      const int x = resolutionAt(attr, 0, &y, &perCm);
      return bytesOf(std::to_string(x) + "x" + std::to_string(y) + (perCm ? "dpcm" : "dpi"), false);
    }
    case ValueForm::Contact: {
      if (tag != IPP_TAG_BEGIN_COLLECTION) return {};
      ipp_t* contact = ippGetCollection(attr, 0);
      if (contact == nullptr) return {};
      // Name and URI are joined by a line feed, which addVariable splits on again.
      return bytesOf(std::string(stringOf(contact, "contact-name")) + "\n" +
                     stringOf(contact, "contact-uri"));
    }
    case ValueForm::Keyword:
    case ValueForm::Text:
    case ValueForm::Uri: {
      if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM || tag == IPP_TAG_BOOLEAN ||
          tag == IPP_TAG_RESOLUTION || tag == IPP_TAG_BEGIN_COLLECTION || tag == IPP_TAG_STRING ||
          tag == IPP_TAG_RANGE || tag == IPP_TAG_DATE || tag < IPP_TAG_INTEGER)
        return {};  // out-of-band values ("unknown", "no-value") read as empty
      const char* text = ippGetString(attr, 0, nullptr);
      return text == nullptr ? std::vector<std::uint8_t>{}
                             : bytesOf(text, row.form != ValueForm::Keyword);
    }
  }
  return {};
}

// Every check comes before the first ippAdd call on `request`, so a false return leaves the
// request unchanged.
bool addVariable(ipp_t* request, const VariableRow& row, std::span<const std::uint8_t> value) {
  std::string text(value.begin(), value.end());
  // Must name the same forms that readVariable escapes. Unescaping comes first so that the checks
  // below see the plain text.
  if (row.form == ValueForm::Text || row.form == ValueForm::Uri || row.form == ValueForm::Contact) {
    std::optional<std::string> plain = unescapeColons(text);
    if (!plain) return false;
    text = std::move(*plain);
  }
  switch (row.form) {
    case ValueForm::Integer:
    case ValueForm::Enum: {
      const std::optional<int> v = decimal(text);
      if (!v) return false;
      ippAddInteger(request, IPP_TAG_PRINTER,
                    row.form == ValueForm::Enum ? IPP_TAG_ENUM : IPP_TAG_INTEGER, row.attribute,
                    *v);
      return true;
    }
    case ValueForm::Resolution: {
      // XxYdpi or XxYdpcm
      const std::size_t cross = text.find('x');
      // For "600x1200dpi", `cross` is 3 and `rest` goes from "1200dpi" to "1200". Without an 'x',
      // `rest` is the whole text and x stays empty, which refuses the value.
      std::string_view rest =
          std::string_view(text).substr(cross == std::string::npos ? 0 : cross + 1);
      ipp_res_t units = IPP_RES_PER_INCH;
      if (rest.ends_with("dpcm")) {
        units = IPP_RES_PER_CM;
        rest.remove_suffix(4);
      } else if (rest.ends_with("dpi")) {
        rest.remove_suffix(3);
      } else {
        return false;
      }
      const std::optional<int> x = cross == std::string::npos
                                       ? std::nullopt
                                       : decimal(std::string_view(text).substr(0, cross));
      const std::optional<int> y = decimal(rest);
      if (!x || !y || *x <= 0 || *y <= 0) return false;
      ippAddResolution(request, IPP_TAG_PRINTER, row.attribute, units, *x, *y);
      return true;
    }
    case ValueForm::Keyword:
      if (!isKeyword(text)) return false;
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, row.attribute, nullptr, text.c_str());
      return true;
    case ValueForm::Text:
      if (!isText(text)) return false;
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, row.attribute, nullptr, text.c_str());
      return true;
    case ValueForm::Uri:
      if (!isUriText(text)) return false;
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, row.attribute, nullptr, text.c_str());
      return true;
    case ValueForm::Contact: {
      if (!isText(text)) return false;
      const std::size_t lf = text.find('\n');
      // Without a line feed, `lf` is npos and the whole text becomes the name, with an empty URI.
      const std::string name = text.substr(0, lf);
      const std::string uri = lf == std::string::npos ? std::string() : text.substr(lf + 1);
      // Also refuses a second line feed, since isUriText takes no control characters.
      if (!uri.empty() && !isUriText(uri)) return false;
      ipp_t* contact = ippNew();
      ippAddString(contact, IPP_TAG_ZERO, IPP_TAG_NAME, "contact-name", nullptr, name.c_str());
      ippAddString(contact, IPP_TAG_ZERO, IPP_TAG_URI, "contact-uri", nullptr,
                   uri.empty() ? "mailto:" : uri.c_str());
      ippAddString(contact, IPP_TAG_ZERO, IPP_TAG_TEXT, "contact-vcard", nullptr, "");
      ippAddCollection(request, IPP_TAG_PRINTER, row.attribute, contact);
      // ippAddCollection keeps its own reference, so this drops only the local one.
      ippDelete(contact);
      return true;
    }
  }
  return false;
}

}  // namespace zoipp
