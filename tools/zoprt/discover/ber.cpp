/*
 * Encodes and decodes BER elements. Encoding works from the inside out: the content is built
 * first, because tlv needs its final size to write the length in front of it. Decoding runs the
 * other way: Reader::next cuts one element off a span, and the value functions turn its content
 * into a number or arcs, giving nullopt for content they cannot represent.
 */
#include "ber.hpp"

#include <cstdint>

namespace zoprt::discover::ber {

namespace {

// Lengths below 128 take one byte. Longer ones take 0x80 plus the count of length bytes, then the
// length with its high byte first: 300 becomes 82 01 2C.
void appendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  int count = 0;
  // Collects the low byte first, so the loop that writes them out runs backwards.
  for (std::size_t rest = length; rest != 0; rest >>= 8)
    bytes[count++] = static_cast<std::uint8_t>(rest & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(bytes[--count]);
}

}  // namespace

Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes integerTlv(std::int64_t value) {
  Bytes content;
  // Two's complement, shortest form.
  for (int shift = 56; shift >= 0; shift -= 8)
    content.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
  // A leading byte may go only while the next byte still carries the same sign. 128 stays 00 80,
  // since 80 alone would read as -128, while -1 shrinks to a single FF.
  while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                (content[0] == 0xFF && (content[1] & 0x80) != 0)))
    content.erase(content.begin());
  return tlv(kInteger, content);
}

Bytes octetsTlv(std::span<const std::uint8_t> bytes) {
  return tlv(kOctetString, Bytes(bytes.begin(), bytes.end()));
}

Bytes textTlv(const std::string& text) {
  return tlv(kOctetString, Bytes(text.begin(), text.end()));
}

Bytes oidTlv(const std::vector<std::uint32_t>& oid) {
  Bytes content;
  if (oid.size() >= 2) {
    std::vector<std::uint32_t> arcs{oid[0] * 40 + oid[1]};
    arcs.insert(arcs.end(), oid.begin() + 2, oid.end());
    for (std::uint32_t arc : arcs) {
      // Five groups of 7 bits cover a 32-bit arc. They are gathered low group first and written
      // high group first, with the top bit set on all but the last: 300 becomes 82 2C.
      std::uint8_t groups[5];
      int count = 0;
      do {
        groups[count++] = static_cast<std::uint8_t>(arc & 0x7F);
        arc >>= 7;
      } while (arc != 0);
      while (count > 1) content.push_back(static_cast<std::uint8_t>(0x80 | groups[--count]));
      content.push_back(groups[0]);
    }
  }
  return tlv(kObjectId, content);
}

void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// On false the position may already be past the tag or length, so a caller must not go on reading
// after a failure. The content is a view into the reader's bytes, not a copy.
bool Reader::next(std::uint8_t* tag, std::span<const std::uint8_t>* content) {
  // This subtraction cannot wrap, because position_ only advances after a check that the bytes are
  // there.
  if (bytes_.size() - position_ < 2) return false;
  *tag = bytes_[position_++];
  if ((*tag & 0x1F) == 0x1F) return false;  // multi-byte tags: none in SNMP
  std::size_t length = bytes_[position_++];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // A count of 0 is the indefinite form, which is refused.
    if (count == 0 || count > 4 || bytes_.size() - position_ < count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes_[position_++];
  }
  if (bytes_.size() - position_ < length) return false;
  *content = bytes_.subspan(position_, length);
  position_ += length;
  return true;
}

std::optional<std::int64_t> signedValue(std::span<const std::uint8_t> content) {
  if (content.empty() || content.size() > 8) return std::nullopt;
  // Starting from all ones extends the sign of a negative value: FF 7F gives -129.
  std::uint64_t value = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t byte : content) value = (value << 8) | byte;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> unsignedValue(std::span<const std::uint8_t> content) {
  if (content.empty() || content.size() > 9 || (content.size() == 9 && content[0] != 0))
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t byte : content) value = (value << 8) | byte;
  // The result type is signed, so values above INT64_MAX are refused instead of turning negative.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::vector<std::uint32_t>> oidValue(std::span<const std::uint8_t> content,
                                                   std::size_t maxArcs) {
  if (content.empty()) return std::nullopt;
  std::vector<std::uint32_t> out;
  std::uint64_t arc = 0;
  int groups = 0;
  for (std::uint8_t byte : content) {
    if (groups == 0 && byte == 0x80) return std::nullopt;  // not the shortest form
    arc = (arc << 7) | (byte & 0x7F);
    // Five groups hold up to 35 bits, so the 64-bit arc cannot overflow before this check refuses
    // it.
    if (++groups > 5 || arc > UINT32_MAX) return std::nullopt;
    if (byte & 0x80) continue;
    if (out.empty()) {
      // Undoes the joining of the first two arcs. 43 gives 1.3; from 80 up the first arc is always
      // 2, so 120 gives 2.40.
      const std::uint64_t first = arc < 80 ? arc / 40 : 2;
      out.push_back(static_cast<std::uint32_t>(first));
      out.push_back(static_cast<std::uint32_t>(arc - first * 40));
    } else {
      out.push_back(static_cast<std::uint32_t>(arc));
    }
    if (out.size() > maxArcs) return std::nullopt;
    arc = 0;
    groups = 0;
  }
  // A nonzero count means the final byte still had its continuation bit set.
  if (groups != 0) return std::nullopt;  // the last arc did not end
  return out;
}

}  // namespace zoprt::discover::ber
