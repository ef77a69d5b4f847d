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
// The same list from a statusJson, which holds the supplies-status alerts with each
// supply's role and condition: no exchange.
Json suppliesJson(const Json& status);

// The catalogue's message for an alert number, as the card shows its condition.
inline std::string alertName(unsigned alert) { return catalogue::alertMessage(alert); }

// The backend kind as the card names it: "simulated", "ipp" or "snmp".
const char* backendName(catalogue::Backend backend);

// The panel actions a printer's backend carries out, by the names the page uses
// ("buttons", "continue", "reset", "lock", "files"): the simulated printer all of them (none
// for its foreign model, protocol kind 0, which has no panel); the IPP converter Continue
// (Resume-Printer) and Reset; the SNMP converter Reset and the lock. The others each
// converter refuses with a code of its own.
Json panelActions(catalogue::Backend backend, unsigned protocolKind);

// Devices by the names the API uses ("ram", "flash", "disk"); 0 for any other name.
std::uint32_t deviceFromName(const std::string& name);

}  // namespace zoprt::serve
