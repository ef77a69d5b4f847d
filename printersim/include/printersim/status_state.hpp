#pragma once
// The simulated printer's status state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

namespace zosim {

struct StatusState {};

// The model's initial status state.
void initStatusState(Model model, StatusState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json statusStateToJson(const StatusState& state);
void statusStateFromJson(const nlohmann::json& json, StatusState& state);

}  // namespace zosim
