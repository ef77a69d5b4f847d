#pragma once
// The simulated printer's files state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

namespace zosim {

struct FilesState {};

// The model's initial files state.
void initFilesState(Model model, FilesState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json filesStateToJson(const FilesState& state);
void filesStateFromJson(const nlohmann::json& json, FilesState& state);

}  // namespace zosim
