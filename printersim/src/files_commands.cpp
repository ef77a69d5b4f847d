// The simulated printer's files commands.
// Placeholder until the files work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initFilesState(Model /*model*/, FilesState& /*state*/) {}

void registerFilesCommands(CommandTable& /*table*/) {}

nlohmann::json filesStateToJson(const FilesState& /*state*/) { return nlohmann::json::object(); }
void filesStateFromJson(const nlohmann::json& /*json*/, FilesState& /*state*/) {}

}  // namespace zosim
