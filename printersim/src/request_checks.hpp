#pragma once
// What the command handlers answer to a request they do not take, and the test that a
// request holds exactly the expected bytes.

#include <spooler/prtbidi.h>

#include <algorithm>
#include <cstdint>
#include <printersim/simulated_printer.hpp>
#include <span>

namespace zosim {

inline Answer refuse() { return Answer{PRT_ERROR_INVALID_PARAMETER, {}}; }

inline bool requestIs(const Exchange& exchange, std::span<const std::uint8_t> expected) {
  return std::equal(exchange.request.begin(), exchange.request.end(), expected.begin(),
                    expected.end());
}

}  // namespace zosim
