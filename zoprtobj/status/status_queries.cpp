// The status category queries: the alert-list forms and the status forms.
//
// Alert-list reply (0x9006 to 0x900B, 0x900D): byte 0 is the entry count n, the n raw
// alert entries follow from byte 1 (their layout is beside parseAlertData). The device
// status reply (0x8015) and its sections are described in device_status_reply.hpp.
//
// Malformed replies:
//  - An alert-list reply of 0 bytes holds no entries: an empty list (or, for the
//    operator-intervention status form, records left untouched) and result 0.
//  - An entry count larger than the reply, or a last entry whose trailing bytes run past
//    the end, gives the records of the whole entries in front of it.
//  - A device status reply that does not reach the count byte of the section asked for
//    holds no section: the alert-list forms give an empty list, the status forms leave
//    the records untouched, and the result is 0. A section count larger than the reply
//    gives only the items that fit whole; the status form still clears its flags.
//  - The supplies section's second list begins after all the items of the first; when
//    the first list runs past the end, the second is taken as empty.
//
// A null count, list, status or flags pointer gives -1 (0xFFFFFFFF, the library's code
// for a null record pointer) before anything is sent.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "status/alert_tables.hpp"
#include "status/device_status_reply.hpp"
#include "status/reply_bound.hpp"
#include "status/status_flags.hpp"
#include "transport/byte_reader.hpp"

namespace {

namespace ds = zo::devstatus;
namespace al = zo::alerts;
using zo::statusflags::set;

constexpr int kNullRecord = -1;

constexpr std::uint32_t kPaperJamList = 0x9006;
constexpr std::uint32_t kOperatorInterventionList = 0x9007;
constexpr std::uint32_t kWarningList = 0x9008;
constexpr std::uint32_t kServiceRequestList = 0x9009;
constexpr std::uint32_t kConfigurationChangeList = 0x900A;
constexpr std::uint32_t kSuppliesList = 0x900B;
constexpr std::uint32_t kSuppliesStatusList = 0x900D;

constexpr std::uint16_t kInputEmpty = 6113;       // state code 0 with the qualifier
constexpr std::uint16_t kInputState = 6209;       // parameter: source number * 256 + state
constexpr std::uint16_t kInputSecond = 6117;      // second condition with the qualifier
constexpr std::uint16_t kOutputCondition = 6114;  // state code 7

// One status form on one device-status section: fetches the section for `selector`
// (under query type 2 with `queryTypeTwo`) and, when a reply holding the section came,
// hands the caller's record and the section to `refresh`. Otherwise the record is left
// untouched. The result is the transport's.
template <typename Refresh>
int refreshFromSection(ZoPrtObj& printer, void* status, std::uint32_t selector,
                       std::size_t sectionOffset, std::size_t itemSize, Refresh refresh,
                       bool queryTypeTwo = false) {
  if (status == nullptr) return kNullRecord;
  zo::ReplyBlock reply;
  const auto result = static_cast<int>(ds::fetch(printer, selector, reply, queryTypeTwo));
  if (result != 0 || !reply) return result;
  auto section = ds::Section::at(reply.reader(), sectionOffset, itemSize);
  if (!section) return result;
  refresh(*static_cast<ZoPrtObj::PRINTERSTATUS*>(status), *section);
  return result;
}

// One alert-list form: clears the caller's list, sends `command` and walks the entries
// of the reply as `category`. For the configuration changes, a reply of exactly 2n + 1
// bytes is their short form, which stands for one alert without entries.
int queryAlertList(ZoPrtObj& printer, std::uint32_t command, void* request,
                   std::uint32_t requestLength, unsigned category, unsigned int* count,
                   ZoPrtObj::ZOPALERTDATA** list) {
  if (count == nullptr || list == nullptr) return kNullRecord;
  *count = 0;
  *list = nullptr;
  zo::ReplyBlock reply;
  auto result = static_cast<int>(
      printer.bidiQuery(command, request, requestLength, reply.out(), reply.lengthOut()));
  if (result != 0 || !reply || reply.length() == 0) return result;
  const unsigned entryCount = reply.reader().u8At(0);
  if (entryCount == 0) return result;
  if (category == al::kConfigurationChanges && reply.length() == 2u * entryCount + 1u) {
    printer.addActiveAlertData(list, al::kConfigurationChangeShortForm, 0, count);
    return result;
  }
  zo::ScopedReplyBound bound(reply.get(), reply.length());
  return printer.parseAlertData(static_cast<unsigned char*>(reply.get()) + 1, entryCount, category,
                                list, count);
}

}  // namespace

int ZoPrtObj::bidiQueryPaperJams(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kPaperJamList, nullptr, 0, al::kPaperJams, count, list);
}

int ZoPrtObj::bidiQueryOperatorIV(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kOperatorInterventionList, nullptr, 0, al::kOperatorInterventions,
                        count, list);
}

int ZoPrtObj::bidiQueryWarnings(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kWarningList, nullptr, 0, al::kWarnings, count, list);
}

int ZoPrtObj::bidiQueryServiceReq(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kServiceRequestList, nullptr, 0, al::kServiceRequests, count, list);
}

int ZoPrtObj::bidiQueryConfigChg(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kConfigurationChangeList, nullptr, 0, al::kConfigurationChanges,
                        count, list);
}

int ZoPrtObj::bidiQuerySupplies(unsigned int* count, ZOPALERTDATA** list) {
  return queryAlertList(*this, kSuppliesList, nullptr, 0, al::kSupplies, count, list);
}

int ZoPrtObj::bidiQuerySuppliesStatus(unsigned int* count, ZOPALERTDATA** list) {
  unsigned char request = 0x00;
  return queryAlertList(*this, kSuppliesStatusList, &request, 1, al::kSuppliesStatus, count, list);
}

// Output items: byte 1 bits 0 to 2 are the state code; 7 is the alert condition.
int ZoPrtObj::bidiQueryOutputStatus(unsigned int* count, ZOPALERTDATA** list) {
  if (count == nullptr || list == nullptr) return kNullRecord;
  *count = 0;
  *list = nullptr;
  zo::ReplyBlock reply;
  auto result = static_cast<int>(ds::fetch(*this, ds::kSelectOutput, reply));
  if (result != 0 || !reply) return result;
  if (auto section = ds::Section::at(reply.reader(), ds::kOutputSection, ds::kOutputItem)) {
    for (std::size_t i = 0; i < section->size(); ++i) {
      if ((section->item(i).u8At(1) & 0x07) == 0x07)
        addActiveAlertData(list, kOutputCondition, 0, count);
    }
  }
  return result;
}

// Input items: byte 0 the source number, byte 1 bits 0 to 2 the state code and bit 3 a
// second condition, byte 2 bit 7 a qualifier. Every item gives one or two records.
int ZoPrtObj::bidiQueryInputStatus(unsigned int* count, ZOPALERTDATA** list) {
  if (count == nullptr || list == nullptr) return kNullRecord;
  *count = 0;
  *list = nullptr;
  zo::ReplyBlock reply;
  auto result = static_cast<int>(ds::fetch(*this, ds::kSelectInput, reply));
  if (result != 0 || !reply) return result;
  if (auto section = ds::Section::at(reply.reader(), ds::kInputSection, ds::kInputItem)) {
    for (std::size_t i = 0; i < section->size(); ++i) {
      zo::ByteReader item = section->item(i);
      const std::uint8_t source = item.u8();
      const std::uint8_t condition = item.u8();
      const bool qualified = (item.u8() & 0x80) != 0;
      const unsigned state = condition & 0x07;
      if (state == 0 && qualified) {
        addActiveAlertData(list, kInputEmpty, source, count);
      } else {
        addActiveAlertData(list, kInputState, static_cast<unsigned short>(source << 8 | state),
                           count);
      }
      if ((condition & 0x08) != 0 && qualified)
        addActiveAlertData(list, kInputSecond, source, count);
    }
  }
  return result;
}

// Paper-jam items: byte 0 is the jam kind.
int ZoPrtObj::bidiQueryPaperJams(void* status) {
  return refreshFromSection(*this, status, ds::kSelectPaperJams, ds::kPaperJamSection,
                            ds::kPaperJamItem,
                            [](PRINTERSTATUS& flags, const ds::Section& section) {
                              for (unsigned flag = 2; flag <= 6; ++flag) set(flags, flag, false);
                              for (std::size_t i = 0; i < section.size(); ++i) {
                                switch (section.item(i).u8At(0)) {
                                  case 1:
                                    set(flags, 3, true);
                                    break;
                                  case 2:
                                    set(flags, 6, true);
                                    break;
                                  case 3:
                                    set(flags, 4, true);
                                    break;
                                  case 4:
                                    set(flags, 2, true);
                                    break;
                                  default:
                                    set(flags, 5, true);
                                    break;
                                }
                              }
                            });
}

int ZoPrtObj::bidiQueryOutputStatus(void* status) {
  return refreshFromSection(*this, status, ds::kSelectOutput, ds::kOutputSection, ds::kOutputItem,
                            [](PRINTERSTATUS& flags, const ds::Section& section) {
                              set(flags, 9, false);
                              for (std::size_t i = 0; i < section.size(); ++i)
                                if ((section.item(i).u8At(1) & 0x07) == 0x07) set(flags, 9, true);
                            });
}

// Unlike the alert-list form, this form does not look at the qualifier bit.
int ZoPrtObj::bidiQueryInputStatus(void* status) {
  return refreshFromSection(*this, status, ds::kSelectInput, ds::kInputSection, ds::kInputItem,
                            [](PRINTERSTATUS& flags, const ds::Section& section) {
                              set(flags, 7, false);
                              set(flags, 12, false);
                              for (std::size_t i = 0; i < section.size(); ++i) {
                                const std::uint8_t condition = section.item(i).u8At(1);
                                if ((condition & 0x07) == 0) {
                                  set(flags, 7, true);
                                } else if ((condition & 0x08) != 0) {
                                  set(flags, 7, true);
                                  set(flags, 12, true);
                                }
                              }
                            });
}

// The only status form that sends its query under query type 2.
int ZoPrtObj::bidiQueryServiceReq(void* status) {
  return refreshFromSection(
      *this, status, ds::kSelectServiceRequests, ds::kServiceRequestSection,
      ds::kServiceRequestItem,
      [](PRINTERSTATUS& flags, const ds::Section& section) {
        set(flags, 10, false);
        for (std::size_t i = 0; i < section.size(); ++i)
          if (section.item(i).u8At(0) != 0) set(flags, 10, true);
      },
      /*queryTypeTwo=*/true);
}

// Warnings and supplies share the supplies-warning flag: the form that ran last decides it.
int ZoPrtObj::bidiQueryWarnings(void* status) {
  return refreshFromSection(*this, status, ds::kSelectWarnings, ds::kWarningSection,
                            ds::kWarningItem, [](PRINTERSTATUS& flags, const ds::Section& section) {
                              set(flags, 11, false);
                              for (std::size_t i = 0; i < section.size(); ++i)
                                if (section.item(i).u8At(0) == 1) set(flags, 11, true);
                            });
}

// The supplies section holds a list of 4-byte items, which this form skips, and then the
// list of 6-byte items that it reads.
int ZoPrtObj::bidiQuerySupplies(void* status) {
  if (status == nullptr) return kNullRecord;
  zo::ReplyBlock reply;
  auto result = static_cast<int>(ds::fetch(*this, ds::kSelectSupplies, reply));
  if (result != 0 || !reply) return result;
  const zo::ByteReader reader = reply.reader();
  auto levels = ds::Section::at(reader, ds::kSuppliesSection, ds::kSupplyLevelItem);
  if (!levels) return result;
  auto& flags = *static_cast<PRINTERSTATUS*>(status);
  set(flags, 11, false);
  if (auto next = levels->next()) {
    if (auto flagged = ds::Section::at(reader, *next, ds::kSupplyFlagItem)) {
      for (std::size_t i = 0; i < flagged->size(); ++i)
        if (flagged->item(i).u8At(0) == 1) set(flags, 11, true);
    }
  }
  return result;
}

// The configuration-change section carries nothing that this form records: it asks for
// the section and returns the transport's result.
int ZoPrtObj::bidiQueryConfigChg(void* status) {
  if (status == nullptr) return kNullRecord;
  zo::ReplyBlock reply;
  return static_cast<int>(ds::fetch(*this, ds::kSelectConfigurationChanges, reply));
}

// Reads the operator-intervention alert list (0x9007). Each entry sets flag 13 and, when
// its code has a place in the bit table, clears flag 13 again and sets that place; flag
// 13 thus ends telling whether the last entry's code was unknown.
int ZoPrtObj::bidiQueryOperatorIV(void* status, void* ivFlags) {
  if (status == nullptr || ivFlags == nullptr) return kNullRecord;
  zo::ReplyBlock reply;
  auto result = static_cast<int>(
      bidiQuery(kOperatorInterventionList, nullptr, 0, reply.out(), reply.lengthOut()));
  if (result != 0 || !reply || reply.length() == 0) return result;

  auto& flags = *static_cast<PRINTERSTATUS*>(status);
  auto& bits = *static_cast<OPERATORIVFLAGS*>(ivFlags);
  set(flags, 0, false);
  set(flags, 1, false);
  set(flags, 13, false);
  for (auto& byte : bits.bytes) byte = 0;

  zo::ByteReader reader = reply.reader();
  const unsigned entryCount = reader.u8();
  for (unsigned i = 0; i < entryCount; ++i) {
    if (reader.remaining() < 4) break;
    const al::Code code{reader.u8(), reader.u8(), reader.u8()};
    if (!reader.skip(reader.u8())) break;  // the trailing bytes run past the end
    set(flags, 13, true);
    if (const al::IvBit* place = al::findIvBit(code)) {
      set(flags, 13, false);
      if (place->statusFlag) {
        set(flags, place->index, true);
      } else {
        bits.bytes[place->index] =
            static_cast<std::uint8_t>(bits.bytes[place->index] | place->mask);
      }
    }
  }
  return result;
}
