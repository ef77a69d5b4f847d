// The bidirectional transport: every exchange with the printer, and the byte swaps.

#include <cstring>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

namespace {
constexpr std::uint32_t kScratchSize = 4096;
constexpr std::uint32_t kNoMemory = 8;
constexpr std::uint32_t kRetryQueryType = 2;

bool isBufferTooSmall(std::uint32_t result) {
  return result == PRT_ERROR_MORE_DATA || result == PRT_ERROR_INSUFFICIENT_BUFFER;
}
}  // namespace

std::uint32_t ZoPrtObj::bidiQuery(std::uint32_t command, void* request, std::uint32_t requestLength,
                                  void** reply, std::uint32_t* replyLength) {
  // The caller finds a null reply after every failure, a missing scratch block included.
  *reply = nullptr;
  void* scratch = zoPrtObjNew(kScratchSize);
  if (scratch == nullptr) return kNoMemory;
  *replyLength = kScratchSize;

  std::uint32_t result =
      PrtQuery(serverName.c_str(), portName.c_str(), prtQueryType.load(std::memory_order_relaxed),
               command, request, requestLength, scratch, replyLength);
  if (result == 0) {
    // The spooler never reports more than the buffer held; clamp anyway so that a
    // spooler of the application's own cannot make the copy read past the scratch block.
    if (*replyLength > kScratchSize) *replyLength = kScratchSize;
    *reply = zoPrtObjNew(*replyLength);
    if (*reply == nullptr) {
      result = kNoMemory;
    } else if (*replyLength != 0) {
      std::memcpy(*reply, scratch, *replyLength);
    }
  } else if (isBufferTooSmall(result)) {
    const std::uint32_t needed = *replyLength;
    *reply = zoPrtObjNew(needed);
    if (*reply == nullptr) {
      result = kNoMemory;
    } else {
      result = PrtQuery(serverName.c_str(), portName.c_str(), kRetryQueryType, command, request,
                        requestLength, *reply, replyLength);
      if (result == 0 && *replyLength > needed) *replyLength = needed;
    }
    if (result != 0) {
      if (*reply != nullptr) ::operator delete(*reply);
      *reply = nullptr;
      *replyLength = 0;
    }
  }
  ::operator delete(scratch);
  return result;
}

std::uint32_t ZoPrtObj::bidiSet(std::uint32_t command, void* data, std::uint32_t length) {
  return PrtSet(serverName.c_str(), portName.c_str(), kRetryQueryType, command, data, length);
}

void twoByteSwap(unsigned short* value) {
  *value = static_cast<unsigned short>((*value >> 8) | (*value << 8));
}

void fourByteSwap(std::uint32_t* value) {
  unsigned short low = static_cast<unsigned short>(*value & 0xFFFF);
  unsigned short high = static_cast<unsigned short>(*value >> 16);
  twoByteSwap(&low);
  twoByteSwap(&high);
  *value = (static_cast<std::uint32_t>(low) << 16) | high;
}
