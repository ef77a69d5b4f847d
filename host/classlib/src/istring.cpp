/*
 * Implements the text value's constructors, 1-based byte access, word operations and trimming. The
 * word operations share WordCursor, which yields views into the text it walks, so that text must
 * stay alive and unchanged meanwhile. Words and positions out of range give an empty text or 0
 * instead of an error.
 */
#include <algorithm>
#include <classlib/istring.hpp>

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the words of a text one after the other, without allocating.
class WordCursor {
 public:
  explicit WordCursor(std::string_view text) : text_(text) {}
  // The next word, or nothing at the end.
  bool next(std::string_view& word) {
    while (at_ < text_.size() && isWhite(text_[at_])) ++at_;
    if (at_ == text_.size()) return false;
    std::size_t begin = at_;
    while (at_ < text_.size() && !isWhite(text_[at_])) ++at_;
    word = text_.substr(begin, at_ - begin);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// True when the words that `cursor` yields next begin with every word of `phrase`.
bool startsWithWords(WordCursor cursor, std::string_view phrase) {
  WordCursor wanted(phrase);
  std::string_view want;
  std::string_view have;
  while (wanted.next(want))
    if (!cursor.next(have) || have != want) return false;
  return true;
}

}  // namespace

IString::IString(const char* text) {
  if (text != nullptr) bytes_ = text;
}

IString::IString(const void* buffer, std::size_t length, char fill) {
  if (buffer != nullptr)
    bytes_.assign(static_cast<const char*>(buffer), length);
  else
    bytes_.assign(length, fill);
}

char IString::charAt(std::size_t position) const {
  // Position 0 is refused first, as position - 1 would wrap around. A result of 0 can also be a
  // stored zero byte.
  if (position == 0 || position > bytes_.size()) return 0;
  return bytes_[position - 1];
}

std::size_t IString::numWords() const {
  WordCursor cursor(bytes_);
  std::string_view word;
  std::size_t n = 0;
  while (cursor.next(word)) ++n;
  return n;
}

std::size_t IString::indexOfWord(const IString& phrase, std::size_t startWord) const {
  std::string_view first;
  if (!WordCursor(phrase.bytes_).next(first)) return 0;
  WordCursor cursor(bytes_);
  std::string_view word;
  for (std::size_t n = 1;; ++n) {
    // The copy is made before next() moves on, so the comparison starts with word n itself.
    // Searching "a b b c" for "b c" fails at word 2, where "b" follows, and returns 3.
    WordCursor here = cursor;  // positioned before word n
    if (!cursor.next(word)) return 0;
    if (n >= startWord && word == first && startsWithWords(here, phrase.bytes_)) return n;
  }
}

IString IString::words(std::size_t first, std::size_t count) const {
  if (first == 0 || count == 0) return {};
  WordCursor cursor(bytes_);
  std::string_view word;
  for (std::size_t n = 1; n < first; ++n)
    if (!cursor.next(word)) return {};
  std::string out;
  // Counting down never wraps around, whatever `count` is.
  for (std::size_t left = count; left > 0 && cursor.next(word); --left) {
    // A word is never empty, so an empty result means that this is the first word and needs no
    // blank.
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return IString(std::string_view(out));
}

IString IString::word(std::size_t n) const {
  if (n == 0) return {};
  WordCursor cursor(bytes_);
  std::string_view word;
  for (std::size_t i = 1; i <= n; ++i)
    if (!cursor.next(word)) return {};
  return IString(word);
}

IString& IString::strip() {
  std::size_t b = 0;
  std::size_t e = bytes_.size();
  while (b < e && isWhite(bytes_[b])) ++b;
  while (e > b && isWhite(bytes_[e - 1])) --e;
  bytes_ = bytes_.substr(b, e - b);
  return *this;
}
