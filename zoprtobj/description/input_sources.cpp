// Input sources: the list and the summary of query 0x800F, and the four classification
// methods that decide which identifier or slot a source gets.
//
// Reply of 0x800F (little-endian, as the spooler delivers it):
//
//   offset  width  field
//   0       4      not used
//   4       4      N, number of sources
//   8+36k   36     entry k:  +0 not used, +4 kind code, +5 attrA, +6 attrB, +7 size code,
//                            +8 capacity, +12..27 not used, +28 name offset (0: no name),
//                            +32 not used
//   after   -      the names, NUL-terminated, addressed by the entries' name offsets
//
// Malformed replies (see reply_fields.hpp): a reply too short for the count holds no
// sources; N is cut down to the entries that lie wholly inside the reply, and that
// number is both the caller's count and the count the kind-code rules see; a name that
// cannot be read whole from the reply makes the source unnamed, so that it is classified
// by its kind code.

#include <memory>
#include <zoprtobj/zo_prt_obj.hpp>

#include "description/reply_fields.hpp"
#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kInputChars = 0x800F;
constexpr std::size_t kEntrySize = 36;

constexpr unsigned short kManualPaper = 7101;
constexpr unsigned short kManualEnvelope = 7102;
constexpr unsigned short kTray1 = 7103;
constexpr unsigned short kTray2 = 7104;
constexpr unsigned short kTray3 = 7105;
constexpr unsigned short kFeederHigh = 7106;
constexpr unsigned short kFeederLow = 7107;
constexpr unsigned short kFirstOfTwoFeeders = 7108;
constexpr unsigned short kSecondFeeder = 7109;

// The size code from which a feeder counts as the "high" one.
constexpr std::uint8_t kFeederSizeThreshold = 80;
// A kind-4 source is a tray in a printer with this many sources, or with this capacity.
constexpr std::uint32_t kTraySourceCount = 5;
constexpr std::uint32_t kTrayCapacity = 500;

// Both forms send the same request: two 32-bit values 0xFFFFFFFF.
struct InputRequest {
  unsigned char bytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

_PRTINPUTS decodeEntry(zo::ByteReader cursor) {
  _PRTINPUTS entry;
  entry.reserved0 = cursor.u32le();
  entry.binType = cursor.u8();
  entry.attrA = cursor.u8();
  entry.attrB = cursor.u8();
  entry.sizeCode = cursor.u8();
  entry.capacity = cursor.u32le();
  auto unused = cursor.bytes(sizeof entry.reserved12);
  for (std::size_t i = 0; i < unused.size(); ++i) entry.reserved12[i] = unused[i];
  entry.nameOffset = cursor.u32le();
  entry.reserved32 = cursor.u32le();
  return entry;
}

// The source's name, or nothing for an unnamed source (see the rules for malformed
// replies above).
std::optional<IString> nameOf(const zo::ByteReader& reply, const _PRTINPUTS& entry) {
  return zo::textAt(reply, entry.nameOffset);
}

bool isHighFeeder(const _PRTINPUTS& entry) { return entry.sizeCode >= kFeederSizeThreshold; }

bool kind4IsTray(const _PRTINPUTS& entry, std::uint32_t count) {
  return count >= kTraySourceCount || entry.capacity == kTrayCapacity;
}

// The slots of the summary. Each writes its presence word (the source's kind code)
// together with the slot's size and attribute; a tray's slot also holds its capacity.
using INPUTCHARS = ZoPrtObj::INPUTCHARS;

void fillSlot(const _PRTINPUTS& e, std::uint32_t& kind, std::uint8_t& size, std::uint8_t& attr) {
  kind = e.binType;
  size = e.sizeCode;
  attr = e.attrB;
}

void fillTraySlot(const _PRTINPUTS& e, std::uint32_t& kind, std::uint8_t& size, std::uint8_t& attr,
                  std::uint32_t& capacity) {
  fillSlot(e, kind, size, attr);
  capacity = e.capacity;
}

void fillManualPaper(const _PRTINPUTS& e, INPUTCHARS& c) {
  fillSlot(e, c.manualPaper, c.manualPaperSize, c.manualPaperAttr);
}

void fillManualEnvelope(const _PRTINPUTS& e, INPUTCHARS& c) {
  fillSlot(e, c.manualEnvelope, c.manualEnvelopeSize, c.manualEnvelopeAttr);
}

void fillTray1(const _PRTINPUTS& e, INPUTCHARS& c) {
  fillTraySlot(e, c.tray1, c.tray1Size, c.tray1Attr, c.tray1Capacity);
}

void fillTray2(const _PRTINPUTS& e, INPUTCHARS& c) {
  fillTraySlot(e, c.tray2, c.tray2Size, c.tray2Attr, c.tray2Capacity);
}

void fillTray3(const _PRTINPUTS& e, INPUTCHARS& c) {
  fillTraySlot(e, c.tray3, c.tray3Size, c.tray3Attr, c.tray3Capacity);
}

// The single feeder: only the word of its size class is written.
void fillFeeder(const _PRTINPUTS& e, INPUTCHARS& c) {
  if (isHighFeeder(e))
    c.feederHigh = e.binType;
  else
    c.feederLow = e.binType;
  c.feederSize = e.sizeCode;
  c.feederAttr = e.attrB;
}

// A second feeder turns the single feeder seen so far (if any) into the first of two.
// feeder1 takes this entry's kind code when the earlier feeder was a high one.
void fillSecondFeeder(const _PRTINPUTS& e, INPUTCHARS& c) {
  c.twoFeeders = 1;
  c.feeder2Size = e.sizeCode;
  c.feeder2 = isHighFeeder(e) ? e.binType : 0;
  c.feeder2Attr = e.attrB;
  c.feeder1 = c.feederHigh != 0 ? e.binType : 0;
  c.feeder1Size = c.feederSize;
  c.feeder1Attr = c.feederAttr;
  c.feederHigh = 0;
  c.feederLow = 0;
}

}  // namespace

// List form. The count is 0 until the list is handed over; the list is built whole and
// only then stored, so that the caller never sees a list that disagrees with its count.
// Allocation failure of the list passes the allocator's IException to the caller with
// the count 0 and the list pointer untouched.
std::uint32_t ZoPrtObj::bidiGetInputChars(unsigned int* count, INPUTBIN** bins) {
  *count = 0;
  InputRequest request;
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kInputChars, request.bytes, sizeof request.bytes, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  const zo::ByteReader bytes = reply.reader();
  const std::uint32_t sources = zo::entryCount(bytes, kEntrySize);
  auto list = std::make_unique<INPUTBIN[]>(sources);
  for (std::uint32_t k = 0; k < sources; ++k) {
    _PRTINPUTS entry = decodeEntry(zo::entryCursor(bytes, kEntrySize, k));
    INPUTBIN& bin = list[k];
    bin.binType = entry.binType;
    bin.capacity = entry.capacity;
    bin.attrA = entry.attrA;
    bin.sizeCode = entry.sizeCode;
    bin.attrB = entry.attrB;
    if (auto name = nameOf(bytes, entry)) {
      bin.name = *name;
      parseInputBinsByName(&entry, bin.name, &bin.binId);
      // A second feeder makes the source listed just before it the first of two.
      if (bin.binId == kSecondFeeder && k != 0) list[k - 1].binId = kFirstOfTwoFeeders;
    } else {
      parseInputBinsByID(&entry, sources, &bin.binId);
    }
  }
  *bins = list.release();
  *count = sources;
  return 0;
}

// Summary form: the same reply, each source filling the slot it belongs to.
std::uint32_t ZoPrtObj::bidiGetInputChars(INPUTCHARS** chars) {
  InputRequest request;
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kInputChars, request.bytes, sizeof request.bytes, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  const zo::ByteReader bytes = reply.reader();
  const std::uint32_t sources = zo::entryCount(bytes, kEntrySize);
  auto summary = std::make_unique<INPUTCHARS>();
  for (std::uint32_t k = 0; k < sources; ++k) {
    _PRTINPUTS entry = decodeEntry(zo::entryCursor(bytes, kEntrySize, k));
    if (auto name = nameOf(bytes, entry))
      parseInputCharsByName(&entry, *name, summary.get());
    else
      parseInputCharsByID(&entry, sources, summary.get());
  }
  *chars = summary.release();
  return 0;
}

// Names are compared whole and exactly: letter case counts, nothing is trimmed.
void ZoPrtObj::parseInputBinsByName(_PRTINPUTS* entry, const IString& name, unsigned short* id) {
  if (name == "Manual Paper")
    *id = kManualPaper;
  else if (name == "Manual Envelope")
    *id = kManualEnvelope;
  else if (name == "Tray 1")
    *id = kTray1;
  else if (name == "Tray 2")
    *id = kTray2;
  else if (name == "Tray 3")
    *id = kTray3;
  else if (name == "Feeder")
    *id = isHighFeeder(*entry) ? kFeederHigh : kFeederLow;
  else if (name == "Feeder 2")
    *id = kSecondFeeder;
}

// An unnamed source by its kind code; a kind-4 source that is not a tray is a feeder.
void ZoPrtObj::parseInputBinsByID(_PRTINPUTS* entry, const std::uint32_t count,
                                  unsigned short* id) {
  switch (entry->binType) {
    case 1:
      *id = kManualPaper;
      break;
    case 2:
      *id = kManualEnvelope;
      break;
    case 3:
      *id = kTray1;
      break;
    case 4:
      *id = kind4IsTray(*entry, count) ? kTray2 : (isHighFeeder(*entry) ? kFeederHigh : kFeederLow);
      break;
    case 5:
      *id = isHighFeeder(*entry) ? kFeederHigh : kFeederLow;
      break;
    default:
      break;
  }
}

void ZoPrtObj::parseInputCharsByName(_PRTINPUTS* entry, const IString& name, INPUTCHARS* chars) {
  if (name == "Manual Paper")
    fillManualPaper(*entry, *chars);
  else if (name == "Manual Envelope")
    fillManualEnvelope(*entry, *chars);
  else if (name == "Tray 1")
    fillTray1(*entry, *chars);
  else if (name == "Tray 2")
    fillTray2(*entry, *chars);
  else if (name == "Tray 3")
    fillTray3(*entry, *chars);
  else if (name == "Feeder")
    fillFeeder(*entry, *chars);
  else if (name == "Feeder 2")
    fillSecondFeeder(*entry, *chars);
}

void ZoPrtObj::parseInputCharsByID(_PRTINPUTS* entry, const std::uint32_t count,
                                   INPUTCHARS* chars) {
  switch (entry->binType) {
    case 1:
      fillManualPaper(*entry, *chars);
      break;
    case 2:
      fillManualEnvelope(*entry, *chars);
      break;
    case 3:
      fillTray1(*entry, *chars);
      break;
    case 4:
      if (kind4IsTray(*entry, count))
        fillTray2(*entry, *chars);
      else
        fillFeeder(*entry, *chars);
      break;
    case 5:
      fillFeeder(*entry, *chars);
      break;
    default:
      break;
  }
}
