// Firmware code levels (0x9056) and code-level texts as numbers.
//
// Reply of 0x9056: 3 leading bytes, then text up to the first NUL or the end of the reply.
// The text is words separated by white space; a component's level is the word after its
// label word ("ENG: 1.23.45 PNL: 2.0"). Every reply is well-formed in that sense: a reply of
// 3 bytes or fewer has an empty text, and a text without a NUL ends with the reply.

#include <cstring>
#include <memory>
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

// The level that follows `label` as a whole word (first occurrence, letter case counting);
// empty when the label is missing or is the last word.
IString levelAfter(const IString& text, const char* label) {
  const std::size_t at = text.indexOfWord(IString(label), 1);
  if (at == 0) return IString();
  return text.words(at, 2).word(2);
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

  record->engLevel = levelAfter(text, "ENG:");
  record->engbLevel = levelAfter(text, "ENGB:");
  record->engfLevel = levelAfter(text, "ENGF:");
  record->pnlLevel = levelAfter(text, "PNL:");
  record->dpxLevel = levelAfter(text, "DPX:");
  record->inaLevel = levelAfter(text, "INA:");
  record->ina1Level = levelAfter(text, "INA1:");
  record->ina2Level = levelAfter(text, "INA2:");
  record->contLevel = levelAfter(text, "CONT:");
  record->flkerLevel = levelAfter(text, "FLKER:");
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
