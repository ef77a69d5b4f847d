#pragma once
// The simulated printer's panel state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace zosim {

struct PanelState {};

// The model's initial panel state.
void initPanelState(Model model, PanelState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json panelStateToJson(const PanelState& state);
void panelStateFromJson(const nlohmann::json& json, PanelState& state);
// The reply to the alert query (0x801D) for `alertRef` when it names a panel alert
// (kind 0xD001), or nothing when it does not. The alert command's handler asks this first.
std::optional<std::vector<std::uint8_t>> panelAlertReply(const PanelState& state,
                                                          std::uint32_t alertRef);

}  // namespace zosim
