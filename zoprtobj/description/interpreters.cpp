// Interpreters (0x800E) as emulation bits, and the protocol converter's description
// (0x8021) with its bounded retry.

#include <array>
#include <string_view>
#include <zoprtobj/zo_prt_obj.hpp>

#include "description/reply_fields.hpp"
#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kInterpretersCommand = 0x800E;
constexpr std::uint32_t kConverterCommand = 0x8021;

constexpr std::size_t kEntrySize = 24;
constexpr std::size_t kNameOffsetInEntry = 20;

struct KnownInterpreter {
  std::string_view name;
  std::uint8_t bit;
};
constexpr std::array<KnownInterpreter, 5> kKnownInterpreters{{
    {"PPDS", 0x01},
    {"PCL 5 Emulation", 0x08},
    {"GL 1 Emulation", 0x10},
    {"PostScript Emulation", 0x40},
    {"WinImage", 0x80},
}};

constexpr int kConverterAttempts = 20;
constexpr unsigned long kConverterPauseMs = 500;

// The spooler results after which the converter is asked again.
bool isTransient(std::uint32_t result) {
  return result == 50 || result == 16445 || result == 16446;
}

// A text field of a reply; empty where the reply has no text for it.
IString textOrEmpty(const zo::ByteReader& reply, std::size_t fieldOffset) {
  return zo::textAtField(reply, fieldOffset).value_or(IString());
}

}  // namespace

// Interpreters reply (0x800E), little-endian:
//
//   4              M, the number of entries
//   8 + 24k        entry k, 24 bytes
//   8 + 24k + 20   offset of the entry's NUL-terminated name from the start of the reply
//
// Only whole entries are decoded: when M claims more entries than the reply holds, the
// ones that do not fit are ignored. A reply too short to hold M has no entries. A name
// whose offset is 0, lies outside the reply or has no NUL inside it sets no bit.
std::uint32_t ZoPrtObj::bidiGetInterpreters(AVAILEMULS** emuls) {
  std::array<std::uint8_t, 4> request{0xFF, 0xFF, 0xFF, 0xFF};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kInterpretersCommand, request.data(), static_cast<std::uint32_t>(request.size()),
                reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  *emuls = new AVAILEMULS{};
  const zo::ByteReader reader = reply.reader();
  const std::uint32_t entries = zo::entryCount(reader, kEntrySize);
  for (std::uint32_t k = 0; k < entries; ++k) {
    const IString name =
        textOrEmpty(reader, zo::kFirstEntryOffset + k * kEntrySize + kNameOffsetInEntry);
    for (const auto& known : kKnownInterpreters)
      if (name.view() == known.name) (*emuls)->emulations |= known.bit;
  }
  return 0;
}

// Converter reply (0x8021), little-endian:
//
//   0   cnvValue            12  cnvLevel
//   4   offset of cnvTextA  16  offset of protocolName
//   8   offset of cnvTextB  20  offset of cnvTextD
//
// Texts are NUL-terminated, addressed from the start of the reply, 0 meaning none. Every
// reply rewrites all six fields: a number whose bytes lie outside a short reply is 0, a
// text whose offset is 0, lies outside the reply or has no NUL inside it is empty.
//
// The converter is asked up to 20 times, 500 ms apart, until it names the protocol
// "VUDARE"; the transient results 50, 16445 and 16446 are asked again too, every other
// failure (and a success without a reply) ends the loop. The result is the last one.
std::uint32_t ZoPrtObj::bidiGetProtCnvInfo(PROTCNVINFO* info) {
  std::uint32_t result = 0;
  for (int attempt = 0; attempt < kConverterAttempts; ++attempt) {
    if (attempt != 0) ICurrentThread::sleep(kConverterPauseMs);
    zo::ReplyBlock reply;
    result = bidiQuery(kConverterCommand, nullptr, 0, reply.out(), reply.lengthOut());
    if (result == 0 && reply) {
      const zo::ByteReader reader = reply.reader();
      info->cnvValue = zo::u32leField(reader, 0);
      info->cnvLevel = zo::u32leField(reader, 12);
      info->cnvTextA = textOrEmpty(reader, 4);
      info->cnvTextB = textOrEmpty(reader, 8);
      info->protocolName = textOrEmpty(reader, 16);
      info->cnvTextD = textOrEmpty(reader, 20);
      if (info->protocolName == "VUDARE") break;
      continue;
    }
    if (!isTransient(result)) break;
  }
  return result;
}
