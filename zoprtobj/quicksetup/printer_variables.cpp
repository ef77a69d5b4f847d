// Printer variables: read and set one variable, and the exported variable lists.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

#include <cstring>

namespace {

constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kRefused = 1;
constexpr std::uint32_t kNoMemory = 0xFFFFFFFF;

// True when the reply begins with the two identifier bytes.
bool echoes(const void* reply, std::uint32_t length, const unsigned char* id) {
  if (reply == nullptr || length < 2) return false;
  const auto* bytes = static_cast<const unsigned char*>(reply);
  return bytes[0] == id[0] && bytes[1] == id[1];
}

}  // namespace

#define ZO_VAR(value) \
  ZoPrtObj::OMVARIABLE { {static_cast<unsigned char>((value) >> 8), static_cast<unsigned char>((value)&0xFF)} }

const ZoPrtObj::OMVARIABLE ColOMVars[70] = {
    ZO_VAR(0x0030), ZO_VAR(0x0031), ZO_VAR(0x0032), ZO_VAR(0x0033), ZO_VAR(0x003C),
    ZO_VAR(0x003D), ZO_VAR(0x0037), ZO_VAR(0x000B), ZO_VAR(0x000E), ZO_VAR(0x0007),
    ZO_VAR(0x003B), ZO_VAR(0x0141), ZO_VAR(0x0142), ZO_VAR(0x0143), ZO_VAR(0x0055),
    ZO_VAR(0x0034), ZO_VAR(0x0035), ZO_VAR(0x0036), ZO_VAR(0x003F), ZO_VAR(0x0138),
    ZO_VAR(0x0049), ZO_VAR(0x0003), ZO_VAR(0x0016), ZO_VAR(0x0050), ZO_VAR(0x0051),
    ZO_VAR(0x0054), ZO_VAR(0x006A), ZO_VAR(0x0052), ZO_VAR(0x0102), ZO_VAR(0x0001),
    ZO_VAR(0x0101), ZO_VAR(0x0053), ZO_VAR(0x0017), ZO_VAR(0x0085), ZO_VAR(0x0005),
    ZO_VAR(0x007D), ZO_VAR(0x007B), ZO_VAR(0x007C), ZO_VAR(0x00DD), ZO_VAR(0x00DC),
    ZO_VAR(0x0131), ZO_VAR(0x0139), ZO_VAR(0x00D6), ZO_VAR(0x00D5), ZO_VAR(0x0132),
    ZO_VAR(0x00E4), ZO_VAR(0x00E3), ZO_VAR(0x0130), ZO_VAR(0x004E), ZO_VAR(0x0004),
    ZO_VAR(0x0081), ZO_VAR(0x0082), ZO_VAR(0x011B), ZO_VAR(0x0008), ZO_VAR(0x0009),
    ZO_VAR(0x0040), ZO_VAR(0x0046), ZO_VAR(0x0083), ZO_VAR(0x0010), ZO_VAR(0x0006),
    ZO_VAR(0x0018), ZO_VAR(0x0019), ZO_VAR(0x0020), ZO_VAR(0x0021), ZO_VAR(0x0023),
    ZO_VAR(0x0022), ZO_VAR(0x000C), ZO_VAR(0x0060), ZO_VAR(0x0061), ZO_VAR(0x000F),
};

const ZoPrtObj::OMVARIABLE AugOMVars[74] = {
    ZO_VAR(0x0030), ZO_VAR(0x0031), ZO_VAR(0x0032), ZO_VAR(0x0033), ZO_VAR(0x003C),
    ZO_VAR(0x003D), ZO_VAR(0x0037), ZO_VAR(0x000B), ZO_VAR(0x000E), ZO_VAR(0x0007),
    ZO_VAR(0x003B), ZO_VAR(0x0141), ZO_VAR(0x0142), ZO_VAR(0x0143), ZO_VAR(0x0055),
    ZO_VAR(0x0034), ZO_VAR(0x0035), ZO_VAR(0x0036), ZO_VAR(0x003F), ZO_VAR(0x0138),
    ZO_VAR(0x0049), ZO_VAR(0x0003), ZO_VAR(0x014E), ZO_VAR(0x014F), ZO_VAR(0x0150),
    ZO_VAR(0x0016), ZO_VAR(0x0050), ZO_VAR(0x0051), ZO_VAR(0x0054), ZO_VAR(0x006A),
    ZO_VAR(0x0052), ZO_VAR(0x0001), ZO_VAR(0x0081), ZO_VAR(0x0082), ZO_VAR(0x0008),
    ZO_VAR(0x0101), ZO_VAR(0x0102), ZO_VAR(0x0005), ZO_VAR(0x0009), ZO_VAR(0x0004),
    ZO_VAR(0x011B), ZO_VAR(0x0053), ZO_VAR(0x0085), ZO_VAR(0x0017), ZO_VAR(0x004E),
    ZO_VAR(0x000F), ZO_VAR(0x00DD), ZO_VAR(0x00DC), ZO_VAR(0x0131), ZO_VAR(0x0139),
    ZO_VAR(0x0010), ZO_VAR(0x0006), ZO_VAR(0x014C), ZO_VAR(0x014D), ZO_VAR(0x00D6),
    ZO_VAR(0x00D5), ZO_VAR(0x0132), ZO_VAR(0x0018), ZO_VAR(0x0019), ZO_VAR(0x0020),
    ZO_VAR(0x0021), ZO_VAR(0x0023), ZO_VAR(0x0022), ZO_VAR(0x000C), ZO_VAR(0x0060),
    ZO_VAR(0x0061), ZO_VAR(0x0040), ZO_VAR(0x0046), ZO_VAR(0x0151), ZO_VAR(0x0152),
    ZO_VAR(0x007D), ZO_VAR(0x007B), ZO_VAR(0x007C), ZO_VAR(0x0083),
};

#undef ZO_VAR

// Read: the whole reply, echoed identifier included, goes to the caller whatever the
// result, so that a refused read can still be inspected; the caller releases it.
std::uint32_t ZoPrtObj::bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length) {
  *value = nullptr;
  *length = 0;
  if (bidiQuery(kReadVariable, id, 2, value, length) != 0) return kRefused;
  return echoes(*value, *length, id) ? 0 : kRefused;
}

// Set: request = identifier, then the value; the reply must echo the identifier.
std::uint32_t ZoPrtObj::bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length) {
  if (length > 0xFFFFFFFFu - 2) return kNoMemory;
  auto* request = static_cast<unsigned char*>(zoPrtObjNew(length + 2));
  if (request == nullptr) return kNoMemory;
  request[0] = id[0];
  request[1] = id[1];
  if (length != 0) std::memcpy(request + 2, data, length);
  zo::ReplyBlock reply;
  std::uint32_t result = bidiQuery(kSetVariable, request, length + 2, reply.out(), reply.lengthOut());
  ::operator delete(request);
  if (result != 0) return kRefused;
  return echoes(reply.get(), reply.length(), id) ? 0 : kRefused;
}
