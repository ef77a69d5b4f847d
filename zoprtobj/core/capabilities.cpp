// Capability discovery and initialisation: the capabilities reply, the printer type, the
// port description, the power-on reset command and the empty query thread function.

#include <optional>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"
#include "transport/query_type_scope.hpp"

namespace {

constexpr std::uint32_t kCapabilitiesCommand = 0x800B;
constexpr std::uint32_t kPrinterTypeCommand = 0x9800;
constexpr std::uint32_t kPortDescriptionCommand = 0xA009;
constexpr std::uint32_t kPowerOnResetCommand = 0x9031;
constexpr std::uint32_t kNullRecord = 0xFFFFFFFF;
constexpr std::uint32_t kUndetermined = 0xFFFFFFFF;
constexpr std::uint32_t kOwnConverterLevel = 3;

// The 32-bit word at `offset` when all four of its bytes lie inside the reply.
std::optional<std::uint32_t> wholeWordAt(zo::ByteReader& reader, std::size_t offset) {
  if (!reader.fits(offset, 4)) return std::nullopt;
  return reader.u32leAt(offset);
}

}  // namespace

int ZoPrtObj::getBidiCaps(BIDICAPABILITIES* record) const {
  if (bidiInitialized == 0) return 0;
  *record = caps;
  return 1;
}

// Capabilities reply (0x800B), three little-endian words of which only the low byte counts:
//
//   bytes 0..3   bit 0: the second word and bit 1 are valid; bit 1: bidiEnabled
//   bytes 4..7   bits 0..3: capBit0, protCnvPresent, capBit2, capBit3
//   bytes 8..11  low byte: bidiLevel, taken whatever the first word says
//
// A shorter reply is read word by word: only the words that lie wholly inside it are
// taken, and what the missing words would give keeps the value it had before the
// request (bidiLevel) or stays 0 (bidiEnabled and the bits).
std::uint32_t ZoPrtObj::bidiQueryCaps(BIDICAPABILITIES* record, const int assumeCapable) {
  if (record == nullptr) return kNullRecord;

  caps.bidiEnabled = 0;
  caps.capBit0 = 0;
  caps.protCnvPresent = 0;
  caps.ownProtCnv = 0;
  caps.capBit2 = 0;
  caps.capBit3 = 0;
  std::uint32_t result = 0;
  zo::ReplyBlock reply;

  if (assumeCapable != 0) {
    caps.protCnvPresent = 1;
    caps.bidiLevel = 3;
    caps.bidiEnabled = 1;
  } else {
    {
      zo::QueryTypeTwoScope queryType(*this);
      result = bidiQuery(kCapabilitiesCommand, nullptr, 0, reply.out(), reply.lengthOut());
    }

    if (result == 0 && reply) {
      zo::ByteReader reader = reply.reader();
      const auto validity = wholeWordAt(reader, 0);
      const auto bits = wholeWordAt(reader, 4);
      const auto level = wholeWordAt(reader, 8);
      if (level) caps.bidiLevel = static_cast<std::uint8_t>(*level & 0xFF);
      if (validity && (*validity & 0x01) != 0) {
        if (bits) {
          caps.capBit0 = (*bits >> 0) & 1;
          caps.protCnvPresent = (*bits >> 1) & 1;
          caps.capBit2 = (*bits >> 2) & 1;
          caps.capBit3 = (*bits >> 3) & 1;
        }
        caps.bidiEnabled = (*validity & 0x02) != 0 ? 1 : 0;
      }
    }
  }

  if (caps.protCnvPresent == 1) {
    result = bidiGetProtCnvInfo(&caps.protCnvInfo);
    const bool ownConverter = result == 0 && caps.protCnvInfo.cnvLevel >= kOwnConverterLevel &&
                              caps.protCnvInfo.protocolName == "VUDARE";
    caps.ownProtCnv = ownConverter ? 1 : 0;
  }

  reply.reset();
  *record = caps;
  return result;
}

std::uint32_t ZoPrtObj::bidiInitialize(const int assumeCapable) {
  BIDICAPABILITIES discovered;
  std::uint32_t type = kUndetermined;
  std::uint32_t subtype = kUndetermined;

  std::uint32_t result = bidiQueryCaps(&discovered, assumeCapable);
  // Only a printer behind the library's own converter is asked for its family; its
  // answer does not change the result.
  if (result == 0 && caps.bidiEnabled != 0 && caps.protCnvPresent == 1 && caps.ownProtCnv == 1)
    bidiGetPrinterType(&type, &subtype);
  setPrinterType(type, subtype);
  if (result == 0) result = bidiGetPortDescr(&portDescr);
  bidiInitialized = 1;
  return result;
}

// Printer type reply (0x9800): bytes 0..3 the type, bytes 4..7 the subtype, little-endian.
// A number whose four bytes do not all lie inside the reply is undetermined (0xFFFFFFFF),
// as it is when no reply came.
std::uint32_t ZoPrtObj::bidiGetPrinterType(std::uint32_t* type, std::uint32_t* subtype) {
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kPrinterTypeCommand, nullptr, 0, reply.out(), reply.lengthOut());
  *type = kUndetermined;
  *subtype = kUndetermined;
  if (result == 0 && reply) {
    zo::ByteReader reader = reply.reader();
    *type = wholeWordAt(reader, 0).value_or(kUndetermined);
    *subtype = wholeWordAt(reader, 4).value_or(kUndetermined);
  }
  return result;
}

// Port description reply (0xA009): the text up to its first zero byte, or up to the end
// of the reply when it holds none.
std::uint32_t ZoPrtObj::bidiGetPortDescr(IString* descr) {
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kPortDescriptionCommand, nullptr, 0, reply.out(), reply.lengthOut());
  if (result == 0 && reply.length() != 0 && reply)
    *descr = IString(reply.reader().textUpToNulAt(0));
  else
    *descr = IString();
  return result;
}

std::uint32_t ZoPrtObj::bidiPORPrinter() {
  unsigned char request = 0x01;
  zo::ReplyBlock reply;
  return bidiQuery(kPowerOnResetCommand, &request, 1, reply.out(), reply.lengthOut());
}

void ZoPrtObj::bidiQueryThreadFunc(IWindowHandle /*window*/) {}
