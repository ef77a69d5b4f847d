#pragma once
// The bounded decoder of the description extension reply (0xE002).
//
// The layout grows at its end: the decoder takes the fields it knows and ignores what
// follows them. A reply that ends inside a field, or names layout 0, decodes to nothing.
// A supply class or state byte beyond those known reads as Unknown or None. No read leaves
// the bytes given.
//
// Threading: a pure function.

#include <cstdint>
#include <optional>
#include <span>
#include <zoprtobj/printer_description.hpp>

namespace zo {

std::optional<PrinterDescription> decodeDescriptionExtension(std::span<const std::uint8_t> reply);

}  // namespace zo
