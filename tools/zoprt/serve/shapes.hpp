#pragma once
// The JSON that the dashboard's API returns, in the shapes that `zoprt --json` prints:
// the identity of `zoprt info`, the status of `zoprt status`, the panel of `zoprt panel`,
// the variable list of `zoprt var list` and the directory of `zoprt files list`. The
// poller and the API handlers build them through these functions only.
//
// Each function runs the library's queries on the given object and throws
// zoprt::OperationFailed (or std::runtime_error with a reason) when one fails. Every text
// taken from the printer is passed through zoprt::visibleText, so it holds no control
// bytes; it may still hold markup, which the page shows as text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "../session.hpp"

namespace zoprt::serve {

using Json = nlohmann::ordered_json;

// `zoprt info --json`: identity and device description.
Json identityJson(Printer& printer, const std::string& server, const std::string& port);
// `zoprt status --json`: flags, alerts, input, output, page counts.
Json statusJson(Printer& printer);
// The supplies-status list (alert 6224): supply number and level in percent.
Json suppliesJson(Printer& printer);
// `zoprt panel --json`: columns, rows, lines, text (hex), locked.
Json panelJson(Printer& printer);
// `zoprt var list --json`: protocol and variables; a variable that cannot be read
// carries its result code.
Json variablesJson(Printer& printer);
// `zoprt var get --json` of a value just set or read.
Json variableJson(std::uint16_t id, const std::string& valueBytes);
// `zoprt files list --json`: device, capacity, free, files.
Json filesJson(Printer& printer, std::uint32_t device);

// The name of an alert number, for the condition a printer card shows. `category` is
// the alert-list category that produced it (3 to 9), 0 for the input and output lists.
std::string alertName(unsigned alert, unsigned category);

// Devices by the names the API uses ("ram", "flash", "disk"); 0 for any other name.
std::uint32_t deviceFromName(const std::string& name);

}  // namespace zoprt::serve
