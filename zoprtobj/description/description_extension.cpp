// The description extension reply, read through the bounded reader.

#include "description/description_extension.hpp"

#include <string>

#include "transport/byte_reader.hpp"

namespace zo {

namespace {

// Decodes the extension reply front to back into a PrinterDescription. Fields holds the single
// read position, which the top-level reads and the list lambdas share, so the order of the calls
// is the wire format: swapping two of them shifts what is read after them. A failed read is not
// reported where it happens; the check after the last field discards the whole result.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> reply) : r_(reply) {}
  bool ok() const { return r_.ok(); }
  std::uint8_t u8() { return r_.u8(); }
  std::uint16_t u16() { return r_.u16le(); }
  // The length byte limits a text to 255 bytes; no terminator is looked for, and length 0 gives an
  // empty string.
  std::string text() {
    const std::uint8_t length = r_.u8();
    const auto bytes = r_.bytes(length);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A zero presence byte has no text after it. The bytes 01 00 give a present but empty text,
  // while 00 alone gives nullopt.
  std::optional<std::string> optionalText() {
    if (r_.u8() == 0 || !r_.ok()) return std::nullopt;
    std::string value = text();
    return r_.ok() ? std::optional<std::string>(std::move(value)) : std::nullopt;
  }
  std::optional<std::int32_t> optional32() {
    if (r_.u8() == 0 || !r_.ok()) return std::nullopt;
    const std::uint32_t value = r_.u32le();
    // The cast keeps the bit pattern, so FF FF FF FF reads as -1.
    return r_.ok() ? std::optional<std::int32_t>(static_cast<std::int32_t>(value)) : std::nullopt;
  }
  std::optional<std::uint64_t> optional64() {
    if (r_.u8() == 0 || !r_.ok()) return std::nullopt;
    // The low word comes first: 01 00 00 00 02 00 00 00 gives 0x200000001. Both halves are 64 bits
    // wide so that the shift by 32 keeps the high one.
    const std::uint64_t low = r_.u32le();
    const std::uint64_t high = r_.u32le();
    return r_.ok() ? std::optional<std::uint64_t>(high << 32 | low) : std::nullopt;
  }
  // Reads a count byte and then that many entries, stopping at the first failed read.
  template <typename T, typename Each>
  void list(std::vector<T>& out, Each each) {
    const std::uint8_t count = r_.u8();
    for (std::uint8_t k = 0; k < count && r_.ok(); ++k) {
      T item = each();
      // Checked again because the reply may end inside this entry, which must not be listed half
      // filled.
      if (r_.ok()) out.push_back(std::move(item));
    }
  }

 private:
  ByteReader r_;
};

SupplyClass classOfByte(std::uint8_t byte) {
  // Filled serves as the upper bound, so an enumerator added after it reads as Unknown until this
  // comparison changes.
  return byte <= static_cast<std::uint8_t>(SupplyClass::Filled) ? static_cast<SupplyClass>(byte)
                                                                : SupplyClass::Unknown;
}
SupplyState stateOfByte(std::uint8_t byte) {
  // Missing is the bound here in the same way.
  return byte <= static_cast<std::uint8_t>(SupplyState::Missing) ? static_cast<SupplyState>(byte)
                                                                 : SupplyState::None;
}

}  // namespace

std::optional<PrinterDescription> decodeDescriptionExtension(std::span<const std::uint8_t> reply) {
  Fields f(reply);
  const std::uint8_t layout = f.u8();
  // Every nonzero layout number is read with the same field sequence.
  if (!f.ok() || layout == 0) return std::nullopt;
  PrinterDescription d;
  f.list(d.supplies, [&] {
    SupplyInfo s;
    s.index = f.u16();
    s.name = f.text();
    s.kind = f.text();
    s.color = f.text();
    s.level = f.optional32();
    s.maximum = f.optional32();
    s.someRemains = f.u8() != 0;
    s.unit = f.text();
    s.supplyClass = classOfByte(f.u8());
    s.state = stateOfByte(f.u8());
    return s;
  });
  f.list(d.inputs, [&] {
    InputInfo in;
    in.name = f.text();
    in.mediaSize = f.text();
    in.mediaType = f.text();
    in.level = f.optional32();
    in.maximum = f.optional32();
    return in;
  });
  f.list(d.outputs, [&] {
    OutputInfo out;
    out.name = f.text();
    out.level = f.optional32();
    out.maximum = f.optional32();
    return out;
  });
  f.list(d.counters, [&] {
    CounterInfo c;
    c.name = f.text();
    c.unit = f.text();
    c.value = f.optional64();
    return c;
  });
  d.monoImpressions = f.optional64();
  d.colorImpressions = f.optional64();
  f.list(d.alerts, [&] {
    AlertText a;
    a.severity = f.text();
    a.text = f.text();
    return a;
  });
  f.list(d.firmware, [&] {
    FirmwareRow row;
    row.name = f.text();
    row.version = f.text();
    return row;
  });
  d.identity.makeAndModel = f.optionalText();
  d.identity.serial = f.optionalText();
  d.identity.location = f.optionalText();
  d.identity.contact = f.optionalText();
  d.identity.uri = f.optionalText();
  // Lists and optionals merely come out short or empty on failure, so only this check tells a
  // truncated reply from one that lacks those values.
  if (!f.ok()) return std::nullopt;
  return d;
}

}  // namespace zo
