#pragma once
// The simulated printer's description state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

namespace zosim {

struct DescriptionState {};

// The model's initial description state.
void initDescriptionState(Model model, DescriptionState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json descriptionStateToJson(const DescriptionState& state);
void descriptionStateFromJson(const nlohmann::json& json, DescriptionState& state);

}  // namespace zosim
