#pragma once
// Encoders for the simulated printer's replies, the mirror image of the library's decoders.
//
// ReplyWriter appends numbers and bytes to a growing reply; `patchU32le` fills a field
// whose value is known only later (a text offset, a count). Spooler structures use the
// little-endian calls and `textPool`-style texts addressed by offsets from the start of
// the reply; the printer's packed streams use the big-endian calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zosim {

class ReplyWriter {
 public:
  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  ReplyWriter& u8(std::uint32_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  ReplyWriter& u16le(std::uint32_t v) { return u8(v).u8(v >> 8); }
  ReplyWriter& u32le(std::uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
  ReplyWriter& u16be(std::uint32_t v) { return u8(v >> 8).u8(v); }
  ReplyWriter& u32be(std::uint32_t v) { return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v); }
  ReplyWriter& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  ReplyWriter& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  ReplyWriter& raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // The text followed by its NUL terminator; returns the offset at which it starts.
  std::uint32_t cString(std::string_view text) {
    auto at = static_cast<std::uint32_t>(bytes_.size());
    raw(text);
    u8(0);
    return at;
  }
  void patchU32le(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void patchU8(std::size_t offset, std::uint32_t v) {
    bytes_.at(offset) = static_cast<std::uint8_t>(v);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zosim
