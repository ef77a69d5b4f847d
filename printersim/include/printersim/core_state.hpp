#pragma once
// The simulated printer's identity: what its port and its converter report about
// themselves (0x800B, 0x8021, 0xA009), its printer family (0x9800), its interpreters
// (0x800E), and how often it was reset (0x9031).
//
// Models:
//   bidi     type 0, subtype 4; converter "VUDARE" at level 3
//   augbidi  type 1, subtype 7; converter "VUDARE" at level 3
//   foreign  type 3, subtype 1; converter "RAWBIDI" at level 3, so the library never takes
//            it as its own and never asks for the printer type
//
// Threading: a plain record; the printer's mutex guards it (see simulated_printer.hpp).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <printersim/model.hpp>
#include <string>
#include <vector>

namespace zosim {

// The three words of the capabilities reply, as the port reports them.
struct CapabilityWords {
  std::uint32_t validity = 0;  // bit 0: the rest is valid; bit 1: bidirectional
  std::uint32_t bits = 0;      // bits 0..3: capBit0, converter present, capBit2, capBit3
  std::uint32_t level = 0;     // low byte: the bidirectional level
  friend bool operator==(const CapabilityWords&, const CapabilityWords&) = default;
};

// The protocol converter's description; an empty text is sent as "no text" (offset 0).
struct ConverterInfo {
  std::uint32_t value = 0;
  std::uint32_t level = 0;
  std::string textA;
  std::string textB;
  std::string protocolName;
  std::string textD;
  friend bool operator==(const ConverterInfo&, const ConverterInfo&) = default;
};

struct CoreState {
  Model model = Model::Bidi;
  CapabilityWords capabilities;
  ConverterInfo converter;
  std::uint32_t printerType = 0;
  std::uint32_t printerSubtype = 0;
  std::string portDescription;
  std::vector<std::string> interpreters;
  std::uint32_t resetCount = 0;  // 0x9031 commands received
  friend bool operator==(const CoreState&, const CoreState&) = default;
};

void initCoreState(Model model, CoreState& state);
nlohmann::json coreStateToJson(const CoreState& state);
// Takes every field that `json` holds; the others keep their value. Throws
// std::runtime_error naming the field when `json` is not an object or a field holds a
// value of another type or outside its range; `state` is then unchanged.
void coreStateFromJson(const nlohmann::json& json, CoreState& state);

// The replies as the printer sends them, for the command handlers, tests and seeds.
std::vector<std::uint8_t> encodeCapabilities(const CapabilityWords& words);
std::vector<std::uint8_t> encodeConverterInfo(const ConverterInfo& info);
std::vector<std::uint8_t> encodePrinterType(std::uint32_t type, std::uint32_t subtype);
std::vector<std::uint8_t> encodePortDescription(const std::string& description);
std::vector<std::uint8_t> encodeInterpreters(const std::vector<std::string>& names);

}  // namespace zosim
