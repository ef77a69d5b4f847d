#pragma once
// The simulated printer's identity: capabilities, converter, printer type, port
// description, interpreters.

#include <printersim/model.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zosim {

struct CoreState {
  Model model = Model::Bidi;
  std::uint32_t printerType = 0;
  std::uint32_t printerSubtype = 0;
};

void initCoreState(Model model, CoreState& state);
nlohmann::json coreStateToJson(const CoreState& state);
void coreStateFromJson(const nlohmann::json& json, CoreState& state);

}  // namespace zosim
