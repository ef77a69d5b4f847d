#pragma once
// ByteReader: a bounds-checked cursor over one untrusted block of bytes.
//
// Sequential reads advance the cursor; a read that would pass the end returns 0 (or an
// empty value), leaves the cursor where it was and marks the reader failed. The failure
// is sticky, so a run of reads is checked once, at the end, with ok(). The *At reads
// look at an absolute offset and never move the cursor; they fail the same way.
// Little-endian reads serve the spooler's structures, big-endian reads the printer's
// packed streams. No read ever touches a byte outside [data, data + size).
//
// Threading: a value type over borrowed bytes; one reader per thread.

#include <classlib/istring.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zo {

class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(data != nullptr ? size : 0) {}
  explicit ByteReader(std::span<const std::uint8_t> bytes)
      : ByteReader(bytes.data(), bytes.size()) {}

  std::size_t size() const { return size_; }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return size_ - offset_; }
  bool ok() const { return !failed_; }
  bool atEnd() const { return offset_ == size_; }
  const std::uint8_t* data() const { return data_; }

  // True when `length` bytes from `offset` lie inside the block (no overflow).
  bool fits(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1, false)); }
  std::uint16_t u16le() { return static_cast<std::uint16_t>(take(2, false)); }
  std::uint32_t u32le() { return static_cast<std::uint32_t>(take(4, false)); }
  std::uint16_t u16be() { return static_cast<std::uint16_t>(take(2, true)); }
  std::uint32_t u32be() { return static_cast<std::uint32_t>(take(4, true)); }

  // The next `length` bytes, or an empty span (and failure) when fewer remain.
  std::span<const std::uint8_t> bytes(std::size_t length) {
    if (failed_ || length > remaining()) return fail<std::span<const std::uint8_t>>();
    std::span<const std::uint8_t> out(data_ + offset_, length);
    offset_ += length;
    return out;
  }
  bool skip(std::size_t length) {
    if (failed_ || length > remaining()) return fail<bool>();
    offset_ += length;
    return true;
  }
  bool seek(std::size_t offset) {
    if (failed_ || offset > size_) return fail<bool>();
    offset_ = offset;
    return true;
  }

  std::uint8_t u8At(std::size_t offset) {
    return static_cast<std::uint8_t>(takeAt(offset, 1, false));
  }
  std::uint16_t u16leAt(std::size_t offset) {
    return static_cast<std::uint16_t>(takeAt(offset, 2, false));
  }
  std::uint32_t u32leAt(std::size_t offset) {
    return static_cast<std::uint32_t>(takeAt(offset, 4, false));
  }
  std::uint16_t u16beAt(std::size_t offset) {
    return static_cast<std::uint16_t>(takeAt(offset, 2, true));
  }
  std::uint32_t u32beAt(std::size_t offset) {
    return static_cast<std::uint32_t>(takeAt(offset, 4, true));
  }

  // The NUL-terminated text that starts at `offset`, without its terminator. Nothing
  // (and no failure mark: callers decide) when `offset` lies outside the block or no NUL
  // follows it inside the block.
  std::optional<std::string_view> cStringAt(std::size_t offset) const {
    if (offset >= size_) return std::nullopt;
    for (std::size_t i = offset; i < size_; ++i)
      if (data_[i] == 0)
        return std::string_view(reinterpret_cast<const char*>(data_ + offset), i - offset);
    return std::nullopt;
  }

  // The bytes from `offset` up to the first NUL or the end of the block, whichever
  // comes first; empty when `offset` lies outside.
  std::string_view textUpToNulAt(std::size_t offset) const {
    if (offset >= size_) return {};
    std::size_t i = offset;
    while (i < size_ && data_[i] != 0) ++i;
    return std::string_view(reinterpret_cast<const char*>(data_ + offset), i - offset);
  }

 private:
  template <typename T>
  T fail() {
    failed_ = true;
    return T{};
  }
  std::uint64_t assemble(std::size_t offset, std::size_t width, bool bigEndian) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::uint64_t byte = data_[offset + i];
      value |= bigEndian ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return value;
  }
  std::uint64_t take(std::size_t width, bool bigEndian) {
    if (failed_ || width > remaining()) return fail<std::uint64_t>();
    std::uint64_t value = assemble(offset_, width, bigEndian);
    offset_ += width;
    return value;
  }
  std::uint64_t takeAt(std::size_t offset, std::size_t width, bool bigEndian) {
    if (failed_ || !fits(offset, width)) return fail<std::uint64_t>();
    return assemble(offset, width, bigEndian);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

// True when the bytes begin with `first`, `second`; fewer than two bytes do not.
inline bool beginsWith(ByteReader reader, std::uint8_t first, std::uint8_t second) {
  const std::uint8_t a = reader.u8();
  const std::uint8_t b = reader.u8();
  return reader.ok() && a == first && b == second;
}

// Reply blocks from bidiQuery are released with ::operator delete; this owns one for the
// length of an operation so that every path releases it.
class ReplyBlock {
 public:
  ReplyBlock() = default;
  ReplyBlock(const ReplyBlock&) = delete;
  ReplyBlock& operator=(const ReplyBlock&) = delete;
  ~ReplyBlock() { reset(); }

  void** out() { return &data_; }
  std::uint32_t* lengthOut() { return &length_; }
  void* get() const { return data_; }
  std::uint32_t length() const { return length_; }
  explicit operator bool() const { return data_ != nullptr; }
  ByteReader reader() const { return ByteReader(data_, data_ != nullptr ? length_ : 0); }
  // Hands the block to the caller, who now releases it.
  void* release() {
    void* d = data_;
    data_ = nullptr;
    return d;
  }
  void reset() {
    if (data_ != nullptr) ::operator delete(data_);
    data_ = nullptr;
  }

 private:
  void* data_ = nullptr;
  std::uint32_t length_ = 0;
};

}  // namespace zo
