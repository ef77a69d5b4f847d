#pragma once
// Small pieces that the status tests share: a printer object on a scripted port whose
// protected state a test may set, alert lists as vectors, and the raw bytes of the
// flag records.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/alert_values.hpp"
#include "support/scripted_backend.hpp"

namespace zostatus_test {

using zotest::Bytes;
using Alert = ZoPrtObj::ZOPALERTDATA;

class TestPrinter : public ZoPrtObj {
 public:
  explicit TestPrinter(zotest::ScriptedPort& port)
      : ZoPrtObj(IString(port.server().c_str()), IString(port.port().c_str()), netAccessNone, 0) {}
  TestPrinter() = default;
  using ZoPrtObj::deviceCodeLevel;
  using ZoPrtObj::printerType;
};

using zotest::AlertValue;
using zotest::AlertValues;

// Names the cases of a table by their `name` member (other characters than letters and
// digits become "_", as gtest wants).
struct ByName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    std::string name = param.param.name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

// Shows a named case by its name in test listings instead of its bytes.
template <typename Case>
requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The records of a list, which the call then releases.
inline AlertValues takeList(Alert*& list, unsigned int& count) {
  AlertValues out;
  for (unsigned i = 0; i < count; ++i) out.push_back({list[i].alertNumber, list[i].alertParam});
  ::operator delete(list);
  list = nullptr;
  count = 0;
  return out;
}

// The two bytes of a PRINTERSTATUS record, flag n at bit n % 8 of byte n / 8.
inline std::uint16_t flagBits(const ZoPrtObj::PRINTERSTATUS& status) {
  std::uint8_t bytes[2];
  static_assert(sizeof(ZoPrtObj::PRINTERSTATUS) == sizeof bytes);
  std::memcpy(bytes, &status, sizeof bytes);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
inline ZoPrtObj::PRINTERSTATUS statusWithBits(std::uint16_t bits) {
  ZoPrtObj::PRINTERSTATUS status;
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
  std::memcpy(&status, bytes, sizeof bytes);
  return status;
}
inline std::uint16_t flagsMask(std::initializer_list<unsigned> flags) {
  std::uint16_t mask = 0;
  for (unsigned f : flags) mask = static_cast<std::uint16_t>(mask | 1u << f);
  return mask;
}

// A device status reply that carries one section: the three summary bytes, the count
// bytes of the sections before it (all 0), then `section` at its place.
inline Bytes deviceStatusReply(std::size_t sectionOffset, const Bytes& section,
                               std::initializer_list<std::uint8_t> summary = {0, 0, 0}) {
  Bytes reply(summary);
  reply.resize(sectionOffset, 0);
  reply.insert(reply.end(), section.begin(), section.end());
  return reply;
}

}  // namespace zostatus_test
