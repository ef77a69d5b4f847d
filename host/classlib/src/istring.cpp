#include <algorithm>
#include <classlib/istring.hpp>
#include <vector>

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The [begin, end) byte ranges of the words of `text`.
std::vector<std::pair<std::size_t, std::size_t>> wordRanges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhite(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t begin = i;
    while (i < text.size() && !isWhite(text[i])) ++i;
    ranges.emplace_back(begin, i);
  }
  return ranges;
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
  if (position == 0 || position > bytes_.size()) return 0;
  return bytes_[position - 1];
}

std::size_t IString::numWords() const { return wordRanges(bytes_).size(); }

std::size_t IString::indexOfWord(const IString& phrase, std::size_t startWord) const {
  auto mine = wordRanges(bytes_);
  auto wanted = wordRanges(phrase.bytes_);
  if (wanted.empty() || mine.size() < wanted.size()) return 0;
  std::string_view text(bytes_);
  std::string_view pattern(phrase.bytes_);
  std::size_t first = std::max<std::size_t>(startWord, 1) - 1;
  for (std::size_t w = first; w + wanted.size() <= mine.size(); ++w) {
    bool match = true;
    for (std::size_t k = 0; k < wanted.size() && match; ++k) {
      auto [b, e] = mine[w + k];
      auto [pb, pe] = wanted[k];
      match = text.substr(b, e - b) == pattern.substr(pb, pe - pb);
    }
    if (match) return w + 1;
  }
  return 0;
}

IString IString::words(std::size_t first, std::size_t count) const {
  auto ranges = wordRanges(bytes_);
  if (first == 0 || first > ranges.size() || count == 0) return {};
  std::string out;
  // A count beyond the last word means "up to the last word"; never add it to `first`,
  // which could wrap around.
  std::size_t last = first - 1 + std::min(count, ranges.size() - (first - 1));
  for (std::size_t w = first - 1; w < last; ++w) {
    if (!out.empty()) out += ' ';
    out.append(bytes_, ranges[w].first, ranges[w].second - ranges[w].first);
  }
  return IString(std::string_view(out));
}

IString IString::word(std::size_t n) const { return words(n, 1); }

IString& IString::strip() {
  std::size_t b = 0;
  std::size_t e = bytes_.size();
  while (b < e && isWhite(bytes_[b])) ++b;
  while (e > b && isWhite(bytes_[e - 1])) --e;
  bytes_ = bytes_.substr(b, e - b);
  return *this;
}
