// The remote operator panel: the display text, panel alerts, buttons, Continue, Reset and
// the panel lock.
//
// Wire layout (all queries; multi-byte numbers as noted):
//
//   0x9057 Continue  request: 00 B0        reply: the two request bytes echoed
//   0x9057 Reset     request: 00 B1        reply: the two request bytes echoed
//   0x9040 button    request: 00 00 code   reply: 00 00
//   0x9043 display   request: none         reply: columns x rows bytes of panel text
//   0x801D alert     request: id (4, LE)   reply: kind (4, LE) = 0xD001, 0 (4, LE), text
//
// The lock is printer variable 0x004D, one value byte: 1 locked, 0 unlocked.
//
// Panel text: the printer's reply is not trusted to hold columns x rows bytes. The
// queries hand parseROPData a block of exactly columns x rows bytes: the bytes that the
// reply delivered, then blanks where it ran short (the same blank that the platform's
// string construction fills with). Bytes beyond columns x rows are ignored. The block is
// local to the call, so a quick-setup worker using the same object meanwhile sees
// nothing of it. The geometry is read from panelData, which the library changes only in
// the constructors and initToZero (which shrinks it to 0 x 0); a derived class must not
// grow it while a panel query runs.

#include <algorithm>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kContinueOrReset = 0x9057;
constexpr std::uint32_t kPushButton = 0x9040;
constexpr std::uint32_t kQueryPanelText = 0x9043;
constexpr std::uint32_t kQueryAlert = 0x801D;
constexpr std::uint8_t kContinueCode = 0xB0;
constexpr std::uint8_t kResetCode = 0xB1;
constexpr std::uint32_t kPanelAlertKind = 0xD001;
constexpr std::uint8_t kLockId[2] = {0x00, 0x4D};

constexpr std::uint32_t kRefused = 1;
constexpr std::uint32_t kOtherAlertKind = 211;
constexpr std::uint32_t kNoRecord = 234;

// columns x rows, without overflow.
std::size_t panelTextSize(const ZoPrtObj::OPPANELDATA& geometry) {
  return static_cast<std::size_t>(std::uint64_t{geometry.columns} * geometry.rows);
}

// The panel bytes that `reader` has left, cut or blank-padded to `size` bytes.
std::vector<std::uint8_t> panelBlock(zo::ByteReader& reader, std::size_t size) {
  std::vector<std::uint8_t> block(size, static_cast<std::uint8_t>(' '));
  const auto delivered = reader.bytes(std::min(size, reader.remaining()));
  std::copy(delivered.begin(), delivered.end(), block.begin());
  return block;
}

// Continue or Reset (`code`): the reply must echo the two request bytes. Transport
// failures pass through with their own codes.
std::uint32_t continueOrReset(ZoPrtObj& printer, std::uint8_t code) {
  std::uint8_t request[2] = {0x00, code};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      printer.bidiQuery(kContinueOrReset, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0) return result;
  return zo::beginsWith(reply.reader(), request[0], request[1]) ? 0 : kRefused;
}

}  // namespace

std::uint32_t ZoPrtObj::bidiROPContinue() { return continueOrReset(*this, kContinueCode); }

std::uint32_t ZoPrtObj::bidiROPReset() { return continueOrReset(*this, kResetCode); }

// Only the low eight bits of the button code are sent; the printer accepts with 00 00.
std::uint32_t ZoPrtObj::bidiROPPushButton(const std::uint32_t button) {
  std::uint8_t request[3] = {0x00, 0x00, static_cast<std::uint8_t>(button & 0xFF)};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kPushButton, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0) return result;
  return zo::beginsWith(reply.reader(), 0x00, 0x00) ? 0 : kRefused;
}

// The display text. A reply shorter than the display gives a text padded with blanks
// (see the top of this file); `panel` is left alone when the transport fails.
std::uint32_t ZoPrtObj::bidiROPQueryData(OPPANELDATA* panel) {
  if (panel == nullptr) return kNoRecord;
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kQueryPanelText, nullptr, 0, reply.out(), reply.lengthOut());
  if (result == 0 && reply) {
    zo::ByteReader reader = reply.reader();
    std::vector<std::uint8_t> block = panelBlock(reader, panelTextSize(panelData));
    parseROPData(block.data(), panel);
  }
  return result;
}

// The panel text of a panel alert. A reply too short to hold the 8-byte header is not a
// panel alert (211); the text behind the header is handled as the display text is.
std::uint32_t ZoPrtObj::bidiROPQueryAlert(std::uint32_t alertRef, OPPANELDATA* panel) {
  if (panel == nullptr) return kNoRecord;
  std::uint8_t request[4] = {
      static_cast<std::uint8_t>(alertRef), static_cast<std::uint8_t>(alertRef >> 8),
      static_cast<std::uint8_t>(alertRef >> 16), static_cast<std::uint8_t>(alertRef >> 24)};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kQueryAlert, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0) return result;
  if (!reply) return 0;
  zo::ByteReader reader = reply.reader();
  const std::uint32_t kind = reader.u32le();
  const std::uint32_t reserved = reader.u32le();
  if (!reader.ok() || kind != kPanelAlertKind || reserved != 0) return kOtherAlertKind;
  std::vector<std::uint8_t> block = panelBlock(reader, panelTextSize(panelData));
  parseROPData(block.data(), panel);
  return 0;
}

std::uint32_t ZoPrtObj::bidiROPSetLock(const int lock) {
  unsigned char id[2] = {kLockId[0], kLockId[1]};
  unsigned char value = lock != 0 ? 1 : 0;
  return bidiSetOMVar(id, &value, 1);
}

// A reply that echoes the lock's identifier but carries no value byte does not tell the
// lock: the result is then 1 and *locked is left alone, as for any other failed read.
std::uint32_t ZoPrtObj::bidiROPQueryLock(int* locked) {
  unsigned char id[2] = {kLockId[0], kLockId[1]};
  zo::ReplyBlock reply;
  const std::uint32_t result = bidiReadOMVar(id, reply.out(), reply.lengthOut());
  if (result != 0) return result;
  zo::ByteReader reader = reply.reader();
  const std::uint8_t value = reader.u8At(2);
  if (!reader.ok()) return kRefused;
  *locked = value != 0 ? 1 : 0;
  return 0;
}

// `data` must hold columns x rows bytes; the queries above always hand it such a block.
// The text keeps every byte as sent, NUL bytes and blanks included.
void ZoPrtObj::parseROPData(void* data, OPPANELDATA* panel) {
  panel->columns = panelData.columns;
  panel->rows = panelData.rows;
  panel->text = IString(data, panelTextSize(panelData), ' ');
}
