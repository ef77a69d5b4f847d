// Fuzz target: the description extension reply (0xE002), which comes from a backend of any
// make.
//
// Input: the reply's bytes. Besides the sanitizers' checks: a reply that decodes encodes to
// bytes that decode to the same fields, and no decoded text is longer than a length byte
// allows.

#include <printersim/description_extension.hpp>
#include <span>

#include "description/description_extension.hpp"
#include "fuzz_support.hpp"

using zofuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = zo::decodeDescriptionExtension(std::span<const std::uint8_t>(data, size));
  if (!decoded) return 0;
  for (const auto& s : decoded->supplies)
    require(s.name.size() <= 255 && s.kind.size() <= 255 && s.unit.size() <= 255);
  for (const auto& a : decoded->alerts) require(a.text.size() <= 255);
  require(decoded->supplies.size() <= 255 && decoded->inputs.size() <= 255);
  const auto again = zo::decodeDescriptionExtension(zosim::encodeDescriptionExtension(*decoded));
  require(again.has_value());
  require(*again == *decoded);
  return 0;
}
