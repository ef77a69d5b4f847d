#pragma once
// What a setup file would do to a printer, and the send that tries every setting: shared
// by `zoprt setup` and the dashboard's quick-setup jobs.
//
// Before a send the tools compare the file with the target: its origin (the backend kind
// and model that the file's origin note names) against the target's, and each value
// against the target's current value and the target backend's form. A file from another
// kind of printer or another model is refused unless forced, because its values are in
// the other printer's encoding (an IPP converter's "1" is not the simulated printer's
// 00 01).
//
// Why a printer refused a value: the library's set reports only "failed" (1); the
// spooler keeps the backend's own code for the last failed exchange of each command, and
// refusalOf() reads it back for the variable.
//
// Threading: every function uses the printer object it is given on the calling thread.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "session.hpp"
#include "setup_file_view.hpp"

namespace zoprt::setupplan {

using Bytes = std::vector<std::uint8_t>;

// The printer a file is sent to (or received from).
struct Target {
  std::string server;
  std::string port;
  catalogue::Backend backend = catalogue::Backend::simulated;
  std::string model;  // the printer's model text; empty when it gives none
  std::string uri;    // the backend's URI, empty for a port without one
};

// The printer's model text (its device characteristics' first text), empty when it gives
// none.
std::string modelOf(Printer& printer);

// "an IPP printer", "an SNMP printer", "a simulated printer", with the model when known.
std::string printerDescription(const std::string& backend, const std::string& model);

// The origin note of a receive from `target`, with `variables` records.
setupfile::Origin originOf(const Target& target, std::uint32_t variables);

// Why the file of `origin` is not for `target` (another backend kind or another model),
// naming both; nothing when it is, or when the origin does not say.
std::optional<std::string> originMismatch(const setupfile::Origin& origin, const Target& target);

// One record of the file beside the target's value.
struct Entry {
  std::uint16_t id = 0;
  Bytes value;
  std::optional<Bytes> current;       // the target's value, when it could be read
  std::optional<std::string> misfit;  // why the value is not of the target's form
  bool unchanged() const { return current && *current == value; }
};

// Reads the target's value of every record (one variable read each) and checks each value
// against the target's form.
std::vector<Entry> compare(Printer& printer, const setupfile::Contents& file,
                           catalogue::Backend backend);

// Why the printer refused variable `id`: the backend's code (when the spooler saw one
// since `sequenceBefore`) with its meaning and the backend's own words.
struct Refusal {
  std::optional<std::uint32_t> code;
  std::string reason;
};
Refusal refusalOf(const Target& target, std::uint16_t id, std::uint64_t sequenceBefore,
                  std::uint32_t libraryResult);

// An IPP printer that offers no Set-Printer-Attributes accepts no setting at all. Asked
// by writing back one variable's current value, which changes nothing (an IPP converter
// answers it without a request when the printer can be set). The reason, when the printer
// accepts none; nothing otherwise (and for other backends, which are not asked).
std::optional<std::string> acceptsNoSettings(Printer& printer, const Target& target,
                                             const std::vector<Entry>& entries);

// The outcome of one setting in a send that tries them all.
struct Outcome {
  enum class Kind { set, refused, unchanged };
  std::uint16_t id = 0;
  Kind kind = Kind::set;
  std::optional<std::uint32_t> code;  // refused: the backend's code, when known
  std::string reason;                 // refused: why
};

// Tries every entry in file order: an unchanged one is left alone, one that does not fit
// the target's form is refused without being sent, every other one is set. `progress`
// (may be empty) is called after each entry with the number done.
// `stop` (may be empty) is asked before each entry; when it says so, the send ends there
// and the outcomes hold the entries tried so far.
std::vector<Outcome> sendEach(Printer& printer, const Target& target,
                              const std::vector<Entry>& entries,
                              const std::function<void(std::size_t)>& progress = {},
                              const std::function<bool()>& stop = {});

const char* kindName(Outcome::Kind kind);

// A value as text for `backend`, in quotes, or its hex when it has no text form (or
// `hex`); "(empty)" for none.
std::string shownValue(catalogue::Backend backend, std::uint16_t id, const Bytes& value, bool hex);
// "0x0030 copies (copies-default)" with the name that the backend gives the variable.
std::string variableLabel(catalogue::Backend backend, std::uint16_t id);

// The outcomes as JSON: each with id, name, outcome, and for a refusal its code (only
// when known) and reason; plus the counts of each kind.
nlohmann::json outcomesJson(catalogue::Backend backend, const std::vector<Outcome>& outcomes);

// What a send would change: {"changes": [{"id", "name", "current" (hex or null when it
// could not be read), "file" (hex), "currentText", "fileText" (the printers' text or
// null)}], "count", "total", "originMismatch" (the reason or null)}. `source` is the
// backend whose encoding the file's values are in.
nlohmann::json diffJson(catalogue::Backend target, catalogue::Backend source,
                        const std::vector<Entry>& entries,
                        const std::optional<std::string>& mismatch);

}  // namespace zoprt::setupplan
