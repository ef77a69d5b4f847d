#include "output.hpp"

#include <cstdio>

namespace zoprt {

namespace {
std::string describe(const std::string& operation, std::uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%X)", code, code);
  return operation + " failed with result " + text;
}
}  // namespace

OperationFailed::OperationFailed(std::string operation, std::uint32_t code)
    : std::runtime_error(describe(operation, code)), code_(code) {}

void check(std::string_view operation, std::uint32_t code) {
  if (code != 0) throw OperationFailed(std::string(operation), code);
}

std::string hexBytes(const void* data, std::size_t size, std::string_view separator) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i != 0) out += separator;
    out += two;
  }
  return out;
}

std::string visibleText(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace zoprt
