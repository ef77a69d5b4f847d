// The simulated printer's status commands.
// Placeholder until the status work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initStatusState(Model /*model*/, StatusState& /*state*/) {}

void registerStatusCommands(CommandTable& /*table*/) {}

nlohmann::json statusStateToJson(const StatusState& /*state*/) { return nlohmann::json::object(); }
void statusStateFromJson(const nlohmann::json& /*json*/, StatusState& /*state*/) {}

}  // namespace zosim
