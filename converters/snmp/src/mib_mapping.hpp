#pragma once
// The mapping from what an agent reports (MibSnapshot) to the simulated printer's state
// records, whose encoders then answer the library's commands, and to the few replies
// that the converter builds itself (interpreters with their versions, page counts, the
// panel's display and alerts, the printer variables). The README tables this mapping
// command by command; the code below follows those tables.
//
// Threading: pure functions over plain data.

#include <array>
#include <cstdint>
#include <optional>
#include <printersim/sim_state.hpp>
#include <span>
#include <string>
#include <vector>
#include <zoprtobj/printer_description.hpp>

#include "mib_snapshot.hpp"

namespace zosnmp {

// The most alerts the panel shows, as alert ids kFirstPanelAlert onwards.
inline constexpr std::size_t kMaxPanelAlerts = 16;

// What the mapping needs beyond the agent's answers.
struct MappingContext {
  std::string agent;                // "HOST:PORT", for the port description (never a community)
  std::string version;              // "1", "2c" or "3"
  std::uint32_t hostCountBase = 0;  // the life count at the last host-count reset
};

struct InterpreterEntry {
  std::string name;
  std::uint16_t version = 0x0100;  // major, minor of prtInterpreterLangVersion
};

// One printer variable with a counterpart in the MIB.
struct MappedVariable {
  enum class Kind : std::uint8_t { Text, Integer, Lock };
  std::uint16_t id = 0;
  Kind kind = Kind::Text;
  Oid instance;                     // the object written by a set
  std::vector<std::uint8_t> value;  // the current value, as the variable reads
};

// The replies that the converter builds itself.
struct Extras {
  std::vector<InterpreterEntry> interpreters;
  std::array<std::uint32_t, 4> pageCounts{};  // kinds 1 to 4
  std::uint32_t lifeCount = 0;                // the count that the host count starts from
  std::string display;                        // 80 bytes, or empty: the engine's display
  std::vector<std::string> panelAlerts;       // 80 bytes each, alert ids kFirstPanelAlert..
  std::vector<MappedVariable> variables;
};

// Fills `state` (core, description, status, panel lock) from `snapshot` and returns the
// converter's own replies. Every field of the state that the agent does not feed is set
// to an empty or neutral value, never left at the simulator's model values.
Extras applySnapshot(const MibSnapshot& snapshot, const MappingContext& context,
                     zosim::PrinterState& state);

// The library's name for an interpreter family (prtInterpreterLangFamily), or empty when
// the family has none (the description is then used).
std::string interpreterName(std::int64_t family);

// The 16-bit version word for a prtInterpreterLangVersion text: the first two numbers
// of it as major and minor byte ("5e" gives 0x0500, "3010.108" 0xFF6C capped); 0x0100
// when it holds no number.
std::uint16_t interpreterVersionWord(const std::string& version);

// The interpreters reply (0x800E) for `entries`, in the layout of the simulated printer's
// own, with each entry's version word.
std::vector<std::uint8_t> encodeInterpretersWithVersions(std::span<const InterpreterEntry> entries);

// The device status reply carrying only the page-count section, as 0x8015 with selector
// 0x100 answers, for the summary `summary`.
std::vector<std::uint8_t> encodePageCountReply(const std::array<std::uint8_t, 3>& summary,
                                               const std::array<std::uint32_t, 4>& counts);

// The 80 display bytes laid out from display-buffer lines: each line fills as many
// 20-column rows as it needs, in order, the rest blank; control bytes become blanks.
std::string layDisplay(std::span<const std::string> lines);

// The variables of the bidi list with a counterpart, read from `snapshot`.
std::vector<MappedVariable> mapVariables(const MibSnapshot& snapshot);
// The identifiers of that table (whether or not this agent has the objects).
std::span<const std::uint16_t> mappedVariableIds();

// A value of a variable as the INTEGER to set: 1 to 4 bytes, most significant first.
std::optional<std::int32_t> integerFromValue(std::span<const std::uint8_t> value);

// The description extension: every supply, input, output and marker counter by the agent's
// own names, the alert texts, firmware rows and identity. applySnapshot stores it in the
// state's reportedDescription.
zo::PrinterDescription describeSnapshot(const MibSnapshot& snapshot, const MappingContext& context);
// The code-level text of the installed software, as the code levels reply carries it
// ("LABEL: level" lines); `engine` gets the engine level.
std::string codeLevelTextOf(const MibSnapshot& snapshot, std::string& engine);

}  // namespace zosnmp
