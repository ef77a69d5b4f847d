#pragma once
// The data of each zoprt subcommand as JSON, built from an initialised printer object.
// `zoprt --json` prints these values and the text form is printed from them, so that both
// always show the same; `zoprt serve` answers with the same values. docs/json.md
// documents every shape.
//
// Conventions: numbers stay beside their names (an alert's "alert" and "message", a page
// counter's key and "name"); a value the printer left undetermined is null; flags are
// booleans; bytes are upper-case hex without blanks; texts from the printer are strings
// (bytes that are not UTF-8 become U+FFFD when dumped with error_handler_t::replace, and
// the hex stands beside every text that may hold any byte).
//
// Every builder throws OperationFailed (output.hpp) when a library operation fails, or
// std::runtime_error with a message for the user. None keeps state; each may be called
// from any thread that may use the printer object.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <printersim/status_extension.hpp>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "session.hpp"

namespace zo {
class Printer;
}

namespace zoprt {

using Json = nlohmann::json;

// zoprt info: identity (capabilities, converter, printer type, protocol, port
// description, interpreters) and the device description under "description".
// "uri" is the backend URI that --uri named, without its user part (an SNMP community is
// a password), or null.
Json infoJson(Printer& printer, const std::string& server, const std::string& port,
              const std::string& uri = "");
// A backend URI without the user part of its authority: "snmp://public@host" gives
// "snmp://host".
std::string uriWithoutUser(const std::string& uri);

// zoprt status: condition flags, alerts with their messages, input and output alerts and
// the page counters.
Json statusJson(Printer& printer);
// The same, reading what the printer reports by name through `view`, a zo::Printer over
// `printer` (one exchange for the description).
Json statusJson(Printer& printer, zo::Printer& view);

// Sets "supplies" (every supply by the printer's own name, kind, colour, level and
// maximum; null where the printer does not say), "inputs" (every input by name with its
// level and maximum) and "counters" (by name and unit) of `out`, through zo::Printer: from
// the description extension (one exchange), else from the library's own replies. All three
// are null when neither answers.
void namedInventoryJson(Printer& printer, Json& out);

// The page counters, {"pageCount1": {"name": ..., "value": N}, ...}, or null when the
// printer handed over no record.
Json pageCountsJson(Printer& printer);

// zoprt job-stats ALERT-ID.
Json jobStatsJson(Printer& printer, std::uint32_t alertId);

// zoprt panel: the display's geometry, its lines and text (with the hex beside it) and
// the lock (null when the printer does not report it).
Json panelJson(Printer& printer);

// One printer variable as read.
struct VariableRead {
  std::uint32_t result = 0;  // bidiReadOMVar's result
  std::vector<std::uint8_t> value;
};
VariableRead readVariable(Printer& printer, std::uint16_t id);

// One variable with its value: {"id": "0x0030", "name": ..., "value": "0001",
// "length": 2, "text": printable text or null, "valueText": the value as the printer's
// text (IPP, SNMP; variable_text.hpp) or null}.
// "name" is the variable's meaning on `backend` (catalogue.hpp).
Json variableJson(std::uint16_t id, const std::vector<std::uint8_t>& value,
                  catalogue::Backend backend = catalogue::Backend::simulated);
// zoprt var get ID: throws OperationFailed when the read fails.
Json varGetJson(Printer& printer, std::uint16_t id,
                catalogue::Backend backend = catalogue::Backend::simulated);
// zoprt var list: every variable of the printer's list; one that could not be read
// stands with its result and message. "failed" counts them.
Json varListJson(Printer& printer, catalogue::Backend backend = catalogue::Backend::simulated);

// zoprt files list DEVICE.
Json filesListJson(Printer& printer, ZoPrtObj::DEVICEID device);
// Throws std::runtime_error with the resource-management module's reason for its own
// codes, OperationFailed for the transport's.
void checkFilesResult(const std::string& operation, std::uint32_t code, const std::string& what);

// A 32-bit value that the library leaves all ones when it was not determined, as null.
Json determined(std::uint32_t value);

// What the printer's backend says beyond the library's replies (the status extension,
// command 0xE001): which counters it has and what they hold, each supply's role and
// condition, the printer's state message. Null when the backend does not answer it (a
// backend of another make), or answers with a reply that does not decode; the shapes then
// fall back to the catalogue's names.
std::optional<zosim::StatusExtension> statusExtension(Printer& printer);

// A supplies-status level byte as JSON: the percentage, or null for "unknown", "other" and
// "some remains", which levelWord names.
Json supplyLevel(std::uint8_t level);
const char* levelWord(std::uint8_t level);

}  // namespace zoprt
