#pragma once
// An alert record as a comparable value, so that a test can compare a printer's alert
// lists with the expected ones and show the records of a failure readably.

#include <cstdint>
#include <ostream>
#include <vector>

namespace zotest {

struct AlertValue {
  std::uint16_t number = 0;
  std::uint16_t param = 0;
  friend bool operator==(const AlertValue&, const AlertValue&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AlertValue& a) {
    return out << a.number << "(0x" << std::hex << a.param << std::dec << ")";
  }
};
using AlertValues = std::vector<AlertValue>;

}  // namespace zotest
