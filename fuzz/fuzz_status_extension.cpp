// Fuzz target: the status extension reply (0xE001), which comes from a backend of any make.
//
// Input: the reply's bytes. Besides the sanitizers' checks: a reply that decodes encodes to
// bytes that decode to the same fields, and a decoded text never holds more than its length
// byte allowed.

#include <printersim/status_extension.hpp>
#include <span>

#include "fuzz_support.hpp"

using zofuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = zosim::decodeStatusExtension(std::span<const std::uint8_t>(data, size));
  if (!decoded) return 0;
  require(decoded->layout != 0);
  for (const auto& c : decoded->counters) require(c.name.size() <= 255 && c.unit.size() <= 255);
  for (const auto& s : decoded->supplies) require(s.role.size() <= 255);
  const auto again = zosim::decodeStatusExtension(zosim::encodeStatusExtension(*decoded));
  require(again.has_value());
  require(*again == *decoded);
  return 0;
}
