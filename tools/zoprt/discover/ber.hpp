#pragma once
// The BER pieces that discovery's SNMP messages are made of: an encoder of the few element
// kinds a request needs, and a bounds-checked reader of elements over bytes it does not
// own. Shared by the v1/v2c probe and the SNMPv3 (USM) messages.
//
// The reader never reads past the span it was given, accepts only definite lengths of at
// most four length bytes and single-byte tags, and gives false for anything else.
//
// Threading: plain functions and a reader object owned by one caller.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoprt::discover::ber {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
// SNMP's PDUs (context-specific, constructed).
inline constexpr std::uint8_t kGetRequest = 0xA0;
inline constexpr std::uint8_t kGetNextRequest = 0xA1;
inline constexpr std::uint8_t kGetResponse = 0xA2;
inline constexpr std::uint8_t kReport = 0xA8;

using Bytes = std::vector<std::uint8_t>;

Bytes tlv(std::uint8_t tag, const Bytes& content);
Bytes integerTlv(std::int64_t value);
Bytes octetsTlv(std::span<const std::uint8_t> bytes);
Bytes textTlv(const std::string& text);
Bytes oidTlv(const std::vector<std::uint32_t>& oid);
void append(Bytes& out, const Bytes& part);

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool atEnd() const { return position_ == bytes_.size(); }
  // The bytes not read yet (a message's PDU, say, once the fields before it are read).
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

  // The next element's tag and content; false when it does not fit in what is left.
  bool next(std::uint8_t* tag, std::span<const std::uint8_t>* content);
  bool expect(std::uint8_t wanted, std::span<const std::uint8_t>* content) {
    std::uint8_t tag = 0;
    return next(&tag, content) && tag == wanted;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// An INTEGER's value (at most 8 content bytes); nullopt for an empty or longer one.
std::optional<std::int64_t> signedValue(std::span<const std::uint8_t> content);
// An unsigned application type's value (Counter64 may take a ninth, leading zero byte).
std::optional<std::int64_t> unsignedValue(std::span<const std::uint8_t> content);
// An OBJECT IDENTIFIER's arcs, at most `maxArcs` of them.
std::optional<std::vector<std::uint32_t>> oidValue(std::span<const std::uint8_t> content,
                                                   std::size_t maxArcs);

}  // namespace zoprt::discover::ber
