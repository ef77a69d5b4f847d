// Job-statistics alerts (0x801D, kind 0xD002).
//
// Alert query reply:
//
//   offset  width  content
//   0       4      alert kind, least significant byte first: 0xD002
//   4       4      must be 0
//   8       ...    job-statistics data
//
// Job-statistics data, big-endian numbers (n entries, texts of L1 and L2 bytes):
//
//   offset         width  content
//   0              1      not read
//   1              1      entry count n
//   2              1      header byte
//   3              2      first header word
//   5              2      second header word
//   7              12n    n entries of three 32-bit counters
//   7 + 12n        2      not read
//   9 + 12n        1      trailer byte
//   10 + 12n       1      L1
//   11 + 12n       L1     user-defined data (no terminator)
//   11 + 12n + L1  1      L2
//   12 + 12n + L1  L2     second text (no terminator)

#include <array>
#include <string>
#include <string_view>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "status/reply_bound.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kAlertQuery = 0x801D;
constexpr std::uint32_t kJobStatisticsKind = 0xD002;
constexpr int kNullRecord = 234;
constexpr int kOtherAlertKind = 211;

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kEntryBytes = 12;
constexpr std::size_t kHeldEntries = 9;
// The longest job-statistics data that the counts and lengths inside can describe.
constexpr std::size_t kLargestData = 7 + kEntryBytes * 255 + 2 + 1 + 1 + 255 + 1 + 255;

// Older firmware of printer type 1 reports the first two counters of an entry in another
// form; these levels need them converted.
bool needsCounterAdjustment(std::uint32_t printerType, const IString& codeLevel) {
  if (printerType != 1) return false;
  IString level = codeLevel;
  const std::int32_t number = StrCodeLevelToLong(level);
  return number == 3100 || number < 3030;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// A reply of 0 bytes leaves the record untouched and gives 0; a reply too short to show
// its kind (1 to 7 bytes) is not a job-statistics alert and gives 211.
int ZoPrtObj::bidiJSQueryAlert(std::uint32_t alertRef, void* js) {
  if (js == nullptr) return kNullRecord;
  std::array<std::uint8_t, 4> request{
      static_cast<std::uint8_t>(alertRef), static_cast<std::uint8_t>(alertRef >> 8),
      static_cast<std::uint8_t>(alertRef >> 16), static_cast<std::uint8_t>(alertRef >> 24)};
  zo::ReplyBlock reply;
  auto result = static_cast<int>(
      bidiQuery(kAlertQuery, request.data(), request.size(), reply.out(), reply.lengthOut()));
  if (result != 0 || !reply || reply.length() == 0) return result;
  zo::ByteReader reader = reply.reader();
  const std::uint32_t kind = reader.u32le();
  const std::uint32_t second = reader.u32le();
  if (!reader.ok() || kind != kJobStatisticsKind || second != 0) return kOtherAlertKind;
  zo::ScopedReplyBound bound(reply.get(), reply.length());
  parseJSData(static_cast<unsigned char*>(reply.get()) + kHeaderBytes,
              static_cast<JSALERTDATA*>(js));
  return result;
}

// The data is read up to the end of the reply that holds it (recorded by
// bidiJSQueryAlert); an application that calls this operation on a buffer of its own
// vouches that the buffer holds the data whole. Short data: each field is stored from
// the data when the data holds it whole; from the first field that the data lacks on,
// every field gets its empty value (0, or the empty text), so the record never mixes this
// alert with an earlier one. Of the first n entries (at most nine), an entry that the
// data does not hold whole is stored as zeros; entries beyond the ninth are read past and
// never stored; the elements of `entries` after the first n are not touched.
void ZoPrtObj::parseJSData(void* data, JSALERTDATA* js) {
  if (data == nullptr || js == nullptr) return;
  const std::size_t available = zo::ScopedReplyBound::boundedBytesFrom(data).value_or(kLargestData);
  const bool adjust = needsCounterAdjustment(printerType, deviceCodeLevel);

  // Every read past the end fails the reader for good and gives 0 or nothing.
  zo::ByteReader reader(data, available);
  reader.skip(1);
  const std::uint8_t entryCount = reader.u8();
  js->entryCount = entryCount;
  js->headerByte = reader.u8();
  js->headerWord1 = reader.u16be();
  js->headerWord2 = reader.u16be();

  for (std::size_t i = 0; i < entryCount; ++i) {
    if (reader.remaining() < kEntryBytes) reader.skip(kEntryBytes);  // an entry cut short
    if (i >= kHeldEntries) {
      reader.skip(kEntryBytes);
      continue;
    }
    std::uint32_t first = reader.u32be();
    std::uint32_t second = reader.u32be();
    std::uint32_t third = reader.u32be();
    if (adjust) {
      const std::uint32_t halfDifference = (second - first) / 2;
      second = first;
      first = first - halfDifference;
    }
    if (third == 0xFFFFFFFF) third = 0;
    js->entries[i] = JSENTRY{first, second, third};
  }

  reader.skip(2);
  js->trailerByte = reader.u8();
  const auto userDefined = reader.bytes(reader.u8());
  parseJSUserDefinedData(IString(std::string_view(reinterpret_cast<const char*>(userDefined.data()),
                                                  userDefined.size())),
                         js);
  const auto secondText = reader.bytes(reader.u8());
  js->secondText = IString(
      std::string_view(reinterpret_cast<const char*>(secondText.data()), secondText.size()));
}

// Items are separated by ";"; an item's first three characters are its key. The five
// known keys take the rest of their item as value (a later item replaces an earlier
// one); every other item goes to the remainder followed by ";".
void ZoPrtObj::parseJSUserDefinedData(const IString text, JSALERTDATA* js) {
  if (js == nullptr) return;
  std::string_view all = text.view();
  all = all.substr(0, all.find('\0'));

  constexpr std::array<std::string_view, 5> kKeys{"HT:", "UR:", "SC:", "JN:", "QU:"};
  std::array<std::string_view, 5> values{};
  std::string remainder;
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t semicolon = all.find(';', start);
    const std::string_view item = all.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
    if (!item.empty()) {
      const std::string_view key = item.substr(0, 3);
      bool known = false;
      for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (equalsIgnoringCase(key, kKeys[k])) {
          values[k] = item.substr(key.size());
          known = true;
          break;
        }
      }
      if (!known) {
        remainder.append(item);
        remainder.push_back(';');
      }
    }
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }

  js->htText = IString(values[0]);
  js->urText = IString(values[1]);
  js->scText = IString(values[2]);
  js->jnText = IString(values[3]);
  js->quText = IString(values[4]);
  js->otherText = IString(std::string_view(remainder));
}
