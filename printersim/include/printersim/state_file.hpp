#pragma once
// The simulated printer's lasting state: one file per port, so that a value set in one
// run of the tool reads back in the next.
// Placeholder until the lasting-state work lands.

#include <printersim/simulated_printer.hpp>

#include <string>

namespace zosim {

// Loads the state in `path` into `printer`; a missing file leaves the model's initial
// state. Returns false with `error` set when the file exists but cannot be used.
bool loadState(SimulatedPrinter& printer, const std::string& path, std::string* error);
// Writes the printer's state to `path`. Returns false with `error` set on failure.
bool saveState(SimulatedPrinter& printer, const std::string& path, std::string* error);
// The default state file of a port: under $XDG_STATE_HOME (or ~/.local/state)/zoprt/.
std::string defaultStatePath(const std::string& server, const std::string& port);

}  // namespace zosim
