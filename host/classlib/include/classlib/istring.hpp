#pragma once
// IString: the platform's text value. A counted run of bytes that may hold any byte,
// zero bytes included; copied on assignment. Positions count from 1.
//
// Words: a word is a maximal run of bytes that are not white space. White space is
// blank, tab, line feed, carriage return, vertical tab and form feed.
//
// The one in-place operation that the printer object applies to its combined
// server-and-port name is strip(): it removes leading and trailing white space.
//
// Threading: a value type; distinct objects may be used on distinct threads, one object
// is not shared between threads without outside locking.

#include <classlib/classlib_export.hpp>
#include <cstddef>
#include <string>
#include <string_view>

class CLASSLIB_API IString {
 public:
  IString() = default;
  // The bytes up to the terminator; a null pointer gives the empty text.
  IString(const char* text);  // NOLINT(google-explicit-constructor): the platform converts
  // Exactly `length` bytes of `buffer`; where `buffer` is null the text is `length` fill bytes.
  IString(const void* buffer, std::size_t length, char fill = ' ');
  explicit IString(std::string_view bytes) : bytes_(bytes) {}

  std::size_t length() const { return bytes_.size(); }
  std::size_t size() const { return bytes_.size(); }
  bool isEmpty() const { return bytes_.empty(); }
  // The byte at a 1-based position; 0 outside 1..length().
  char charAt(std::size_t position) const;
  // The bytes, followed by a terminator that is not part of the text.
  const char* c_str() const { return bytes_.c_str(); }
  const char* data() const { return bytes_.data(); }
  std::string_view view() const { return bytes_; }
  const std::string& str() const { return bytes_; }

  friend bool operator==(const IString& a, const IString& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const IString& a, const char* b) {
    return a.bytes_ == std::string_view(b);
  }
  friend IString operator+(const IString& a, const IString& b) {
    return IString(a.bytes_ + b.bytes_);
  }
  IString& operator+=(const IString& other) {
    bytes_ += other.bytes_;
    return *this;
  }

  // Number of words.
  std::size_t numWords() const;
  // The word number of the first whole-word occurrence of `phrase` (one or more words,
  // compared word by word, letter case counting) that starts at or after word
  // `startWord`; 0 when there is none or `phrase` holds no word.
  std::size_t indexOfWord(const IString& phrase, std::size_t startWord = 1) const;
  // `count` words starting at word `first`, joined by single blanks; empty when there is none.
  IString words(std::size_t first, std::size_t count) const;
  // Word number `n`; empty when there is none.
  IString word(std::size_t n) const;

  // Removes leading and trailing white space.
  IString& strip();

 private:
  std::string bytes_;
};
