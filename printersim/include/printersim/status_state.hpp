#pragma once
// The simulated printer's status state.

#include <printersim/model.hpp>

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zosim {

struct StatusState {};

// The model's initial status state.
void initStatusState(Model model, StatusState& state);
// The parts of the state that last between runs, and their restoration.
nlohmann::json statusStateToJson(const StatusState& state);
void statusStateFromJson(const nlohmann::json& json, StatusState& state);
// Replaces the current conditions by those of the named built-in scenario. Returns false
// with `error` set (naming the scenarios there are) when there is no such scenario.
bool applyStatusScenario(StatusState& state, std::string_view name, std::string* error);
// The text that the operator panel shows for the most pressing current condition, or
// empty when the printer is ready.
std::string statusPanelMessage(const StatusState& state);
// The operator's Continue: clears the conditions that wait for the operator. Returns
// true when one was cleared.
bool continueStatusConditions(StatusState& state);
// The names of the built-in scenarios.
std::vector<std::string> statusScenarioNames();

}  // namespace zosim
