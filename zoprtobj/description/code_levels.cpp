// Firmware code levels (0x9056) and code-level texts as numbers.
//
// Reply of 0x9056: 3 leading bytes, then text up to the first NUL or the end of the reply.
// The text is words separated by white space; a component's level is the word after its
// label word ("ENG: 1.23.45 PNL: 2.0"). Every reply is well-formed in that sense: a reply of
// 3 bytes or fewer has an empty text, and a text without a NUL ends with the reply.

#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kCodeLevels = 0x9056;
constexpr std::size_t kTextOffset = 3;
constexpr std::uint32_t kNoMemory = 0xFFFFFFFF;

// Blocks from zoPrtObjNew go back with ::operator delete.
struct BlockDeleter {
  void operator()(unsigned char* block) const { ::operator delete(block); }
};

// The labels in the order in which they are searched, each with the field it fills.
struct Label {
  std::string_view word;
  IString ZoPrtObj::CODELEVELS::*field;
};
constexpr Label kLabels[] = {
    {"ENG:", &ZoPrtObj::CODELEVELS::engLevel},   {"ENGB:", &ZoPrtObj::CODELEVELS::engbLevel},
    {"ENGF:", &ZoPrtObj::CODELEVELS::engfLevel}, {"PNL:", &ZoPrtObj::CODELEVELS::pnlLevel},
    {"DPX:", &ZoPrtObj::CODELEVELS::dpxLevel},   {"INA:", &ZoPrtObj::CODELEVELS::inaLevel},
    {"INA1:", &ZoPrtObj::CODELEVELS::ina1Level}, {"INA2:", &ZoPrtObj::CODELEVELS::ina2Level},
    {"CONT:", &ZoPrtObj::CODELEVELS::contLevel}, {"FLKER:", &ZoPrtObj::CODELEVELS::flkerLevel},
};
constexpr std::size_t kLabelCount = std::size(kLabels);

// White space as the platform's texts separate words by it.
constexpr bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Fills each label's field with the word that follows the label's first whole-word
// occurrence (letter case counting); a label that is missing or is the last word leaves
// its field empty. One walk over the words serves all labels: a search per label would
// walk the text three times for each of them.
void fillLevels(std::string_view text, ZoPrtObj::CODELEVELS& record) {
  bool found[kLabelCount] = {};
  std::size_t pending = kLabelCount;  // the label whose level is the next word
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && isWhite(text[at])) ++at;
    if (at == text.size()) return;
    const std::size_t begin = at;
    while (at < text.size() && !isWhite(text[at])) ++at;
    const std::string_view word = text.substr(begin, at - begin);
    if (pending != kLabelCount) {
      record.*kLabels[pending].field = IString(word);
      pending = kLabelCount;
    }
    // The level word may itself be a label: it then also starts that label's search.
    for (std::size_t i = 0; i < kLabelCount; ++i) {
      if (!found[i] && word == kLabels[i].word) {
        found[i] = true;
        pending = i;
        break;
      }
    }
  }
}

}  // namespace

// The record is handed to the caller as soon as the reply is in, so that it stays with the
// caller (all fields empty) when the working copy cannot be made. The printer's own level
// comes from the object's cached one, or else from a device-characteristics query, whose
// failure becomes this operation's result while the component levels are still filled.
std::uint32_t ZoPrtObj::bidiGetCodeLevels(CODELEVELS** levels) {
  unsigned char request[2] = {0x00, 0xA6};
  zo::ReplyBlock reply;
  std::uint32_t result =
      bidiQuery(kCodeLevels, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  CODELEVELS* record = new CODELEVELS;
  *levels = record;

  // A working copy one byte longer, with a NUL after the reply, bounds the text.
  const std::uint32_t length = reply.length();
  if (length == 0xFFFFFFFF) return kNoMemory;
  IString text;
  {
    std::unique_ptr<unsigned char, BlockDeleter> copy(
        static_cast<unsigned char*>(zoPrtObjNew(length + 1)));
    if (!copy) return kNoMemory;
    if (length != 0) std::memcpy(copy.get(), reply.get(), length);
    copy.get()[length] = 0;
    text = IString(zo::ByteReader(copy.get(), length + std::size_t{1}).textUpToNulAt(kTextOffset));
  }

  if (!deviceCodeLevel.isEmpty()) {
    record->deviceLevel = deviceCodeLevel;
  } else {
    DEVICECHARS* chars = nullptr;
    result = bidiGetDeviceChars(&chars);
    if (result == 0 && chars != nullptr) record->deviceLevel = chars->codeLevel;
    delete chars;
  }

  fillLevels(text.view(), *record);
  return result;
}

// All decimal digits of the text, in their order, as one number. More than nine digits
// wrap around in unsigned 32-bit arithmetic rather than overflow a signed number.
std::int32_t StrCodeLevelToLong(IString& level) {
  std::uint32_t result = 0;
  std::uint32_t multiplier = 1;
  for (std::size_t i = level.length(); i >= 1; --i) {
    char c = level.charAt(i);
    if (c >= '0' && c <= '9') {
      result += static_cast<std::uint32_t>(c - '0') * multiplier;
      multiplier *= 10;
    }
  }
  return static_cast<std::int32_t>(result);
}
