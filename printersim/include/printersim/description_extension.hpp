#pragma once
// The description extension reply (command 0xE002): the printer's supplies, inputs, outputs
// and counters by name, its alert texts, firmware rows and identity (printersim/README.md
// gives the layout). The encoder lives here once; the simulated printer answers from its
// own state, and a converter that fills PrinterState::reportedDescription with what its backend
// reports is answered from that. The library's decoder is zo::decodeDescriptionExtension.
//
// Threading: pure functions over plain data.

#include <cstdint>
#include <printersim/sim_state.hpp>
#include <string>
#include <string_view>
#include <vector>
#include <zoprtobj/printer_description.hpp>

namespace zosim {

// The simulated printer's own description, made from its status and description state.
zo::PrinterDescription descriptionOfSimState(const PrinterState& state);
// What the reply carries: the backend's reported description when there is one, else the
// simulated printer's own.
zo::PrinterDescription descriptionOf(const PrinterState& state);
// The reply's bytes. Lists beyond 255 entries and texts beyond 255 bytes are cut (a text at
// a character boundary, so that it stays valid UTF-8).
std::vector<std::uint8_t> encodeDescriptionExtension(const zo::PrinterDescription& description);

// The "LABEL: level" pairs of a code-level text (blank- or line-separated) as firmware rows;
// a label with nothing after it has an empty version.
std::vector<zo::FirmwareRow> firmwareOfCodeLevels(std::string_view levels);

// The word a kind byte of the supplies-status entries stands for.
std::string supplyKindWord(std::uint8_t kind);

}  // namespace zosim
