#include "packed_text.hpp"

#include <zlib.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace zoprt::serve {

namespace {

// A sample shorter than this does not make a useful dictionary; deflate keeps at most the
// last 32 KiB of one.
constexpr std::size_t kShortestDictionary = 256;
constexpr std::size_t kLongestDictionary = 32 * 1024;
// Texts shorter than this are kept as they are: deflating them gains nothing worth a call.
constexpr std::size_t kShortestPacked = 64;

// One deflate state per thread, reset for each text: setting one up allocates about
// 256 KiB, far more than a text.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  Deflater() {
    // Raw deflate (no header: the length is kept beside), level 1: a poll pays for this,
    // and against the dictionary the fastest level already does almost all the work.
    ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

PackedText PackedText::pack(std::initializer_list<std::string_view> parts,
                            std::shared_ptr<const std::string> dictionary) {
  if (parts.size() > kMostParts) throw std::invalid_argument("too many parts in one packed text");
  PackedText packed;
  std::size_t total = 0;
  std::size_t k = 0;
  for (std::string_view part : parts) {
    if (part.size() > std::numeric_limits<std::uint32_t>::max() - total)
      throw std::length_error("a packed text of 4 GiB or more");
    packed.sizes_[k++] = static_cast<std::uint32_t>(part.size());
    total += part.size();
  }
  // The worker's own buffers, kept from one text to the next; what is kept is copied out
  // at its size.
  thread_local std::string joined;
  thread_local std::string out;
  joined.clear();
  for (std::string_view part : parts) joined += part;

  thread_local Deflater deflater;
  if (total >= kShortestPacked && deflater.ready && deflateReset(&deflater.stream) == Z_OK &&
      (!dictionary ||
       deflateSetDictionary(&deflater.stream, reinterpret_cast<const Bytef*>(dictionary->data()),
                            static_cast<uInt>(dictionary->size())) == Z_OK)) {
    out.resize(deflateBound(&deflater.stream, static_cast<uLong>(total)));
    z_stream& z = deflater.stream;
    z.next_in = reinterpret_cast<Bytef*>(joined.data());
    z.avail_in = static_cast<uInt>(total);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < total) {
      packed.bytes_.assign(out.data(), z.total_out);
      packed.deflated_ = true;
      packed.dictionary_ = std::move(dictionary);
      return packed;
    }
  }
  // Not worth deflating, or deflate could not be set up: kept as it is.
  packed.bytes_ = joined;
  return packed;
}

std::size_t PackedText::size() const {
  std::size_t total = 0;
  for (std::uint32_t s : sizes_) total += s;
  return total;
}

std::array<std::string, PackedText::kMostParts> PackedText::unpackAll() const {
  std::string joined;
  if (!deflated_) {
    joined = bytes_;
  } else {
    joined.assign(size(), '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    if (dictionary_ && inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary_->data()),
                                            static_cast<uInt>(dictionary_->size())) != Z_OK)
      throw std::runtime_error("a packed text cannot be read back");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes_.data()));
    z.avail_in = static_cast<uInt>(bytes_.size());
    z.next_out = reinterpret_cast<Bytef*>(joined.data());
    z.avail_out = static_cast<uInt>(joined.size());
    // The stream must end exactly at the text's length: no more, no less.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != joined.size())
      throw std::runtime_error("a packed text cannot be read back");
  }
  std::array<std::string, kMostParts> parts;
  std::size_t at = 0;
  for (std::size_t k = 0; k < kMostParts; ++k) {
    parts[k] = joined.substr(at, sizes_[k]);
    at += sizes_[k];
  }
  return parts;
}

std::string PackedText::unpack(std::size_t part) const {
  if (part >= kMostParts) throw std::out_of_range("no such part of a packed text");
  return std::move(unpackAll()[part]);
}

std::shared_ptr<const std::string> TextDictionary::get(std::string_view sample) {
  if (set_.load(std::memory_order_acquire)) return dictionary_;
  std::lock_guard lock(mutex_);
  if (!dictionary_ && sample.size() >= kShortestDictionary) {
    dictionary_ = std::make_shared<const std::string>(
        sample.substr(sample.size() > kLongestDictionary ? sample.size() - kLongestDictionary : 0));
    set_.store(true, std::memory_order_release);
  }
  return dictionary_;
}

}  // namespace zoprt::serve
