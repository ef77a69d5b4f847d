// Fuzz target: the description decoders fed with arbitrary reply bytes.
// Placeholder until the description work lands.

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zofuzz::FuzzPort::instance().answerWith(std::span<const std::uint8_t>(data, size));
  return 0;
}
