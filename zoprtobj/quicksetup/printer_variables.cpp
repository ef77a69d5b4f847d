// Printer variables: read and set one variable, and the exported variable lists.
//
// Wire layout (both commands are queries, so that the reply can be compared with the
// request; identifiers travel high byte first and are never swapped):
//
//   0x904E read   request: id(2)            reply: id echoed(2), value(rest)
//   0x904F set    request: id(2), value(n)  reply: id echoed(2), anything else ignored

#include <cstring>
#include <memory>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kRefused = 1;
constexpr std::uint32_t kNoMemory = 0xFFFFFFFF;

struct RequestDeleter {
  void operator()(unsigned char* block) const { ::operator delete(block); }
};

constexpr ZoPrtObj::OMVARIABLE variable(std::uint16_t id) {
  return ZoPrtObj::OMVARIABLE{
      {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xFF)}};
}

}  // namespace

// The order of each list is the order in which quick setup reads the variables and
// writes them to a setup file; no identifier occurs twice and none holds the byte 0x3A,
// the setup file's record terminator.
const ZoPrtObj::OMVARIABLE ColOMVars[70] = {
    variable(0x0030), variable(0x0031), variable(0x0032), variable(0x0033), variable(0x003C),
    variable(0x003D), variable(0x0037), variable(0x000B), variable(0x000E), variable(0x0007),
    variable(0x003B), variable(0x0141), variable(0x0142), variable(0x0143), variable(0x0055),
    variable(0x0034), variable(0x0035), variable(0x0036), variable(0x003F), variable(0x0138),
    variable(0x0049), variable(0x0003), variable(0x0016), variable(0x0050), variable(0x0051),
    variable(0x0054), variable(0x006A), variable(0x0052), variable(0x0102), variable(0x0001),
    variable(0x0101), variable(0x0053), variable(0x0017), variable(0x0085), variable(0x0005),
    variable(0x007D), variable(0x007B), variable(0x007C), variable(0x00DD), variable(0x00DC),
    variable(0x0131), variable(0x0139), variable(0x00D6), variable(0x00D5), variable(0x0132),
    variable(0x00E4), variable(0x00E3), variable(0x0130), variable(0x004E), variable(0x0004),
    variable(0x0081), variable(0x0082), variable(0x011B), variable(0x0008), variable(0x0009),
    variable(0x0040), variable(0x0046), variable(0x0083), variable(0x0010), variable(0x0006),
    variable(0x0018), variable(0x0019), variable(0x0020), variable(0x0021), variable(0x0023),
    variable(0x0022), variable(0x000C), variable(0x0060), variable(0x0061), variable(0x000F),
};

const ZoPrtObj::OMVARIABLE AugOMVars[74] = {
    variable(0x0030), variable(0x0031), variable(0x0032), variable(0x0033), variable(0x003C),
    variable(0x003D), variable(0x0037), variable(0x000B), variable(0x000E), variable(0x0007),
    variable(0x003B), variable(0x0141), variable(0x0142), variable(0x0143), variable(0x0055),
    variable(0x0034), variable(0x0035), variable(0x0036), variable(0x003F), variable(0x0138),
    variable(0x0049), variable(0x0003), variable(0x014E), variable(0x014F), variable(0x0150),
    variable(0x0016), variable(0x0050), variable(0x0051), variable(0x0054), variable(0x006A),
    variable(0x0052), variable(0x0001), variable(0x0081), variable(0x0082), variable(0x0008),
    variable(0x0101), variable(0x0102), variable(0x0005), variable(0x0009), variable(0x0004),
    variable(0x011B), variable(0x0053), variable(0x0085), variable(0x0017), variable(0x004E),
    variable(0x000F), variable(0x00DD), variable(0x00DC), variable(0x0131), variable(0x0139),
    variable(0x0010), variable(0x0006), variable(0x014C), variable(0x014D), variable(0x00D6),
    variable(0x00D5), variable(0x0132), variable(0x0018), variable(0x0019), variable(0x0020),
    variable(0x0021), variable(0x0023), variable(0x0022), variable(0x000C), variable(0x0060),
    variable(0x0061), variable(0x0040), variable(0x0046), variable(0x0151), variable(0x0152),
    variable(0x007D), variable(0x007B), variable(0x007C), variable(0x0083),
};

// Read: the whole reply, echoed identifier included, goes to the caller whatever the
// result, so that a refused read can still be inspected; the caller releases it. Every
// transport failure is reported as 1; *value is then null and *length 0 (the transport
// leaves the length undefined after a failed first request).
std::uint32_t ZoPrtObj::bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length) {
  *value = nullptr;
  *length = 0;
  if (bidiQuery(kReadVariable, id, 2, value, length) != 0) {
    if (*value == nullptr) *length = 0;
    return kRefused;
  }
  return zo::beginsWith(zo::ByteReader(*value, *length), id[0], id[1]) ? 0 : kRefused;
}

// Set: request = identifier, then the value; the reply must echo the identifier. A value
// too long for a request block of length + 2 counts as no memory for that block.
std::uint32_t ZoPrtObj::bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length) {
  if (length > 0xFFFFFFFFu - 2) return kNoMemory;
  std::unique_ptr<unsigned char, RequestDeleter> request(
      static_cast<unsigned char*>(zoPrtObjNew(length + 2)));
  if (!request) return kNoMemory;
  request.get()[0] = id[0];
  request.get()[1] = id[1];
  if (length != 0) std::memcpy(request.get() + 2, data, length);
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kSetVariable, request.get(), length + 2, reply.out(), reply.lengthOut());
  if (result != 0) return kRefused;
  return zo::beginsWith(reply.reader(), id[0], id[1]) ? 0 : kRefused;
}
