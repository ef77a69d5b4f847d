#pragma once
// The JSON that the dashboard's API returns: the builders of `zoprt --json`
// (json_shapes.hpp), so that both answer with the same shapes, plus the supply levels
// that the cards draw as gauges. docs/json.md documents the shapes.
//
// Each function runs the library's queries on the given object and throws
// zoprt::OperationFailed (or std::runtime_error with a reason) when one fails. Texts from
// the printer may hold markup; the page shows them as text.

#include <cstdint>
#include <string>

#include "../catalogue.hpp"
#include "../json_shapes.hpp"

namespace zoprt::serve {

using zoprt::Json;

// The supplies-status list (alert 6224): supply number and level in percent.
Json suppliesJson(Printer& printer);

// The catalogue's message for an alert number, as the card shows its condition.
inline std::string alertName(unsigned alert) { return catalogue::alertMessage(alert); }

// Devices by the names the API uses ("ram", "flash", "disk"); 0 for any other name.
std::uint32_t deviceFromName(const std::string& name);

}  // namespace zoprt::serve
