#pragma once
// The simulated printer's panel state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

namespace zosim {

struct PanelState {};

// The model's initial panel state.
void initPanelState(Model model, PanelState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json panelStateToJson(const PanelState& state);
void panelStateFromJson(const nlohmann::json& json, PanelState& state);

}  // namespace zosim
