// The simulated printer's status commands.
// Placeholder until the status work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initStatusState(Model /*model*/, StatusState& /*state*/) {}

void registerStatusCommands(CommandTable& /*table*/) {}

nlohmann::json statusStateToJson(const StatusState& /*state*/) { return nlohmann::json::object(); }
void statusStateFromJson(const nlohmann::json& /*json*/, StatusState& /*state*/) {}

bool applyStatusScenario(StatusState& /*state*/, std::string_view /*name*/, std::string* error) {
  if (error != nullptr) *error = "the simulated printer has no scenarios yet";
  return false;
}
std::vector<std::string> statusScenarioNames() { return {}; }
std::string statusPanelMessage(const StatusState& /*state*/) { return {}; }
bool continueStatusConditions(StatusState& /*state*/) { return false; }

}  // namespace zosim
