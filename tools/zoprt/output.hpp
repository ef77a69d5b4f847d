#pragma once
// Helpers that every subcommand uses to report.

#include <classlib/istring.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zoprt {

// A failed library operation: the tool prints "zoprt: OPERATION failed with result CODE"
// on standard error and exits with status 1.
class OperationFailed : public std::runtime_error {
 public:
  OperationFailed(std::string operation, std::uint32_t code);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// Throws OperationFailed when `code` is not 0.
void check(std::string_view operation, std::uint32_t code);

// "0x00 0x30"-style and "0030"-style hex of bytes; text with non-printable bytes shown
// as \xNN.
std::string hexBytes(const void* data, std::size_t size, std::string_view separator = " ");
std::string visibleText(std::string_view bytes);
std::string visibleText(const IString& text);

// A number as "0x" and `digits` upper-case hex digits (more where it needs them).
std::string hexNumber(std::uint32_t value, int digits);

// A size with thousands separators, as SizeToString writes it but without its padding,
// and grouped the same way beyond SizeToString's signed 32-bit range.
std::string sizeText(std::uint32_t size);

}  // namespace zoprt
