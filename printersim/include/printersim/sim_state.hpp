#pragma once
// The simulated printer's whole state, one part per subsystem. Each part is defined in
// its own header beside this one, together with the functions that give it its model's
// initial content and carry it to and from the lasting state file.

#include <printersim/core_state.hpp>
#include <printersim/description_state.hpp>
#include <printersim/files_state.hpp>
#include <printersim/panel_state.hpp>
#include <printersim/status_state.hpp>
#include <optional>
#include <zoprtobj/printer_description.hpp>

namespace zosim {

// Compared as a whole to find out whether an exchange changed anything.
struct PrinterState {
  CoreState core;
  DescriptionState description;
  StatusState status;
  PanelState panel;
  FilesState files;
  // What a converter's backend reports of itself by name (the description extension reply);
  // empty for the simulated printer, which describes its own state. Not kept between runs.
  std::optional<zo::PrinterDescription> reportedDescription;
  friend bool operator==(const PrinterState&, const PrinterState&) = default;
};

}  // namespace zosim
