#pragma once
// PackedText: texts that a poll keeps for the rare reader of one printer (its identity,
// status, supplies and panel as JSON) held deflated, so that a large fleet does not keep
// every printer's texts at full size. The texts of one kind look alike from printer to
// printer (the same keys, the same words), so each is deflated against a dictionary shared
// by the whole fleet: the first text of that kind (see TextDictionary). A text that
// deflating would not make smaller is kept as it is.
//
// Ownership: a PackedText owns its bytes and shares its dictionary.
// Threading: a PackedText is immutable once made; TextDictionary is thread-safe; pack()
// and unpack() may run on any thread at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zoprt::serve {

class PackedText {
 public:
  static constexpr std::size_t kMostParts = 3;

  // Up to kMostParts texts, kept together (they are read together, and deflate better as
  // one). Throws std::bad_alloc when memory runs out.
  static PackedText pack(std::initializer_list<std::string_view> parts,
                         std::shared_ptr<const std::string> dictionary);

  // Part `part` as it was given. Throws std::runtime_error should the bytes not inflate
  // back (they always do unless memory is damaged).
  std::string unpack(std::size_t part = 0) const;
  // Every part, in order.
  std::array<std::string, kMostParts> unpackAll() const;

  // What the text holds in memory, and what it was.
  std::size_t packedSize() const { return bytes_.size(); }
  std::size_t size() const;

 private:
  std::string bytes_;  // a raw deflate stream, or the parts one after the other
  std::array<std::uint32_t, kMostParts> sizes_{};
  bool deflated_ = false;
  std::shared_ptr<const std::string> dictionary_;
};

// The dictionary of one kind of text: the first sample long enough to be worth it, kept for
// the life of the fleet (every text packed against it needs it to be read).
class TextDictionary {
 public:
  std::shared_ptr<const std::string> get(std::string_view sample);

 private:
  std::mutex mutex_;
  std::atomic<bool> set_{false};  // dictionary_ is set and no longer changes
  std::shared_ptr<const std::string> dictionary_;
};

}  // namespace zoprt::serve
