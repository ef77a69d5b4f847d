// The simulated printer's panel commands.
// Placeholder until the panel work lands.

#include <printersim/simulated_printer.hpp>

#include <nlohmann/json.hpp>

namespace zosim {

void initPanelState(Model /*model*/, PanelState& /*state*/) {}

void registerPanelCommands(CommandTable& /*table*/) {}

nlohmann::json panelStateToJson(const PanelState& /*state*/) { return nlohmann::json::object(); }
void panelStateFromJson(const nlohmann::json& /*json*/, PanelState& /*state*/) {}

std::optional<std::vector<std::uint8_t>> panelAlertReply(const PanelState& /*state*/,
                                                          std::uint32_t /*alertRef*/) {
  return std::nullopt;
}

}  // namespace zosim
