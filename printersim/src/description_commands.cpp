// The simulated printer's description commands.
// Placeholder until the description work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initDescriptionState(Model /*model*/, DescriptionState& /*state*/) {}

void registerDescriptionCommands(CommandTable& /*table*/) {}

nlohmann::json descriptionStateToJson(const DescriptionState& /*state*/) { return nlohmann::json::object(); }
void descriptionStateFromJson(const nlohmann::json& /*json*/, DescriptionState& /*state*/) {}

}  // namespace zosim
