#pragma once
// The simulated printer's description: its input sources, output bins, storage options,
// device characteristics and firmware code levels, and the encoders that turn them into
// the replies of 0x800F, 0x8010, 0x9013, 0x800D, 0x8023 and 0x9056.
//
// The description is the model's hardware and firmware: no command changes it, so none of
// it lasts between runs (the state file carries an empty object for it).
//
// Threading: plain data; the printer's mutex guards it (see simulated_printer.hpp).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <printersim/model.hpp>
#include <string>
#include <vector>

namespace zosim {

// One input source. A source without a name is reported with name offset 0, which makes
// the library classify it by its kind code.
struct SimInputSource {
  std::uint8_t kind = 0;  // 1 manual paper, 2 manual envelope, 3 tray, 4 tray or feeder, 5 feeder
  std::uint8_t sizeCode = 0;
  std::uint32_t capacity = 0;
  std::optional<std::string> name;
  std::uint8_t attrA = 0;
  std::uint8_t attrB = 0;
  friend bool operator==(const SimInputSource&, const SimInputSource&) = default;
};

// One output bin; the flag bytes and the bin code decide its identifier in the library.
struct SimOutputBin {
  std::uint8_t binType = 0;
  std::uint8_t binCode = 0;
  std::uint32_t capacity = 0;
  std::uint8_t flagsA = 0;
  std::uint8_t flagsB = 0;
  std::string name;  // at most 255 bytes are sent
  friend bool operator==(const SimOutputBin&, const SimOutputBin&) = default;
};

// One storage option: type 1 carries two texts, types 2 and 4 two values (0xFFFFFFFF for
// "no value"); other types are reported and ignored by the library.
struct SimStorageOption {
  std::uint32_t type = 0;
  std::uint32_t valueA = 0;
  std::uint32_t valueB = 0;
  std::optional<std::string> textA = std::nullopt;
  std::optional<std::string> textB = std::nullopt;
  friend bool operator==(const SimStorageOption&, const SimStorageOption&) = default;
};

struct SimDeviceCharacteristics {
  std::uint8_t byteValue = 0;
  std::uint16_t shortValue = 0;
  std::uint32_t longValue = 0;
  std::optional<std::string> firstText;
  std::optional<std::string> codeLevel;  // none: the reply carries no code level
  std::optional<std::string> thirdText;
  friend bool operator==(const SimDeviceCharacteristics&,
                         const SimDeviceCharacteristics&) = default;
};

struct DescriptionState {
  std::vector<SimInputSource> inputs;
  std::vector<SimOutputBin> outputs;
  std::vector<SimStorageOption> storage;
  SimDeviceCharacteristics device;
  // The code-level text of 0x9056: component labels, each followed by its level.
  std::string codeLevels;
  friend bool operator==(const DescriptionState&, const DescriptionState&) = default;
};

// The model's initial description state.
void initDescriptionState(Model model, DescriptionState& state);
// The parts of the state that last between runs (none), and their restoration; FromJson
// throws std::runtime_error when `json` is not an object.
nlohmann::json descriptionStateToJson(const DescriptionState& state);
void descriptionStateFromJson(const nlohmann::json& json, DescriptionState& state);

// The replies, exactly as the printer sends them.
std::vector<std::uint8_t> encodeInputSources(const DescriptionState& state);    // 0x800F
std::vector<std::uint8_t> encodeOutputSummary(const DescriptionState& state);   // 0x8010
std::vector<std::uint8_t> encodeOutputBins(const DescriptionState& state);      // 0x9013
std::vector<std::uint8_t> encodeDeviceChars(const DescriptionState& state);     // 0x800D
std::vector<std::uint8_t> encodeStorageOptions(const DescriptionState& state);  // 0x8023
std::vector<std::uint8_t> encodeCodeLevels(const DescriptionState& state);      // 0x9056

}  // namespace zosim
