// The simulated printer's core commands.
// Placeholder until the core work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initCoreState(Model model, CoreState& state) {
  state.model = model;
  state.printerType = model == Model::AugBidi ? 1 : 0;
}

void registerCoreCommands(CommandTable& /*table*/) {}

nlohmann::json coreStateToJson(const CoreState& /*state*/) { return nlohmann::json::object(); }
void coreStateFromJson(const nlohmann::json& /*json*/, CoreState& /*state*/) {}

}  // namespace zosim
