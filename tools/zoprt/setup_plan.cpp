/*
 * Compares a setup file's records with what a printer holds now, sends the ones that differ one by
 * one, and renders the plan or the result as text or JSON. compare builds the entries that
 * acceptsNoSettings, sendEach and diffJson work on, so it has to run first. Both functions that
 * write to the printer note the spooler's failure sequence before a write and pass it to
 * refusalOf, which uses it to tell a fresh failure from an old one. The outcomes of sendEach then
 * feed outcomesJson.
 */
#include "setup_plan.hpp"

#include <array>
#include <memory>
#include <spooler/backend.hpp>

#include "json_shapes.hpp"
#include "output.hpp"
#include "variable_text.hpp"

namespace zoprt::setupplan {

namespace {

// The command under which refusalOf looks up the port's last failed exchange.
constexpr std::uint32_t kSetCommand = 0x904F;
// The IPP converter's code for a printer without Set-Printer-Attributes.
constexpr std::uint32_t kIppSetUnsupported = 21117;

// High byte first, as in the setup file: 0x1234 gives 12 34. refusalOf relies on the same order
// when it compares a failed request's first bytes.
std::array<unsigned char, 2> bytesOf(std::uint16_t id) {
  return {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xFF)};
}

}  // namespace

// The pointer gets its owner before the result is looked at, so the structure is released on the
// failure path too. A failed call or a null pointer gives an empty model, which originMismatch
// treats as unknown.
std::string modelOf(Printer& printer) {
  ZoPrtObj::DEVICECHARS* raw = nullptr;
  const std::uint32_t result = printer.bidiGetDeviceChars(&raw);
  std::unique_ptr<ZoPrtObj::DEVICECHARS> chars(raw);
  if (result != 0 || !chars) return {};
  return chars->firstText.str();
}

// "ipp" with model "LPrint" gives "an IPP printer (LPrint)"; an empty backend and model give "an
// unknown kind of printer".
std::string printerDescription(const std::string& backend, const std::string& model) {
  const std::string kind = backend == "ipp"    ? "an IPP"
                           : backend == "snmp" ? "an SNMP"
                           : backend.empty()   ? "an unknown kind of"
                                               : "a " + backend;
  return kind + " printer" + (model.empty() ? std::string() : " (" + model + ")");
}

// Credentials are removed here, before the URI can reach a note in a file. The time is that of
// this call, not of the reading of the variables.
setupfile::Origin originOf(const Target& target, std::uint32_t variables) {
  setupfile::Origin origin;
  origin.backend = vartext::backendName(target.backend);
  origin.model = target.model;
  origin.uri = setupfile::uriWithoutCredentials(target.uri);
  origin.time = setupfile::utcNow();
  origin.variables = variables;
  return origin;
}

// An unknown part never counts as a difference: the backend is compared only if the origin names
// one, the model only if both sides do. A different URI alone is no mismatch either. When both
// backend and model differ, the warning is about the encoding.
std::optional<std::string> originMismatch(const setupfile::Origin& origin, const Target& target) {
  const std::string backend = vartext::backendName(target.backend);
  const auto describe = printerDescription;
  const bool otherKind = !origin.backend.empty() && origin.backend != backend;
  const bool otherModel =
      !origin.model.empty() && !target.model.empty() && origin.model != target.model;
  if (!otherKind && !otherModel) return std::nullopt;
  return std::string("the file was received from ") + describe(origin.backend, origin.model) +
         (origin.uri.empty() ? std::string() : " at " + origin.uri) + ", and this printer is " +
         describe(backend, target.model) +
         (otherKind ? "; its values are in the other backend's encoding"
                    : "; its settings may not mean the same on this model");
}

// Reads the printer once per record and keeps the file's order, including repeated identifiers.
// All reads are finished before the caller can send anything, so each current value is the one
// from before the transfer.
std::vector<Entry> compare(Printer& printer, const setupfile::Contents& file,
                           catalogue::Backend backend) {
  std::vector<Entry> entries;
  entries.reserve(file.records.size());
  for (const setupfile::Record& record : file.records) {
    Entry entry;
    entry.id = record.id;
    entry.value = record.value;
    VariableRead read = readVariable(printer, record.id);
    // A failed read leaves current unset, which is distinct from a variable that was read and is
    // empty.
    if (read.result == 0) entry.current = std::move(read.value);
    entry.misfit = vartext::encodingProblem(backend, record.id, entry.value, entry.current);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Explains a write that has just failed. sequenceBefore must be taken immediately before that
// write: if it was 7, a recorded failure numbered 7 or lower belongs to an earlier exchange and is
// ignored.
Refusal refusalOf(const Target& target, std::uint16_t id, std::uint64_t sequenceBefore,
                  std::uint32_t libraryResult) {
  Refusal refusal;
  const auto failure = spooler::lastFailedExchange(target.server, target.port, kSetCommand);
  const auto head = bytesOf(id);
  // The request must also begin with this identifier, so that another variable's failure on the
  // same port is not reported for this one.
  if (failure && failure->sequence > sequenceBefore && failure->requestHead.size() == 2 &&
      failure->requestHead[0] == head[0] && failure->requestHead[1] == head[1]) {
    refusal.code = failure->code;
    const char* text = catalogue::resultText(failure->code);
    refusal.reason = text != nullptr
                         ? std::string(text)
                         : "the printer's backend gave result " + std::to_string(failure->code);
    // The cause is added only when the reason does not contain it already, to avoid saying it
    // twice.
    if (!failure->cause.empty() && refusal.reason.find(failure->cause) == std::string::npos)
      refusal.reason += " (" + failure->cause + ")";
    return refusal;
  }
  // The exchange itself succeeded: the printer answered, but without the identifier's
  // echo, which is how a printer says no.
  refusal.reason = libraryResult == 0xFFFFFFFF
                       ? std::string("no memory for the request")
                       : std::string(
                             "the printer refused the value (its answer did not echo "
                             "the variable)");
  return refusal;
}

// Finds out whether the printer takes settings at all by writing one of its own current values
// back to it, so an accepted write asks for no new value. The first usable entry decides, and at
// most one write is made. Without a usable entry, nothing is reported.
std::optional<std::string> acceptsNoSettings(Printer& printer, const Target& target,
                                             const std::vector<Entry>& entries) {
  if (target.backend != catalogue::Backend::ipp) return std::nullopt;
  for (const Entry& entry : entries) {
    // The probe needs a value that was read, is not empty and belongs to a known setting.
    if (!entry.current || entry.current->empty() ||
        vartext::findSetting(target.backend, entry.id) == nullptr)
      continue;
    auto id = bytesOf(entry.id);
    // A copy, because the entries are const and the call is given a writable buffer.
    Bytes same = *entry.current;
    const std::uint64_t before = spooler::failedExchangeSequence();
    const std::uint32_t result =
        printer.bidiSetOMVar(id.data(), same.data(), static_cast<std::uint32_t>(same.size()));
    if (result == 0) return std::nullopt;
    const Refusal refusal = refusalOf(target, entry.id, before, result);
    if (refusal.code == kIppSetUnsupported) return refusal.reason;
    // Any other refusal may concern this setting alone, so it says nothing about the rest.
    return std::nullopt;
  }
  return std::nullopt;
}

// Gives one outcome per entry handled, in the order of the entries. A refusal does not end the
// loop; only stop does, and then the list is shorter than the entries.
std::vector<Outcome> sendEach(Printer& printer, const Target& target,
                              const std::vector<Entry>& entries,
                              const std::function<void(std::size_t)>& progress,
                              const std::function<bool()>& stop) {
  std::vector<Outcome> outcomes;
  std::size_t done = 0;
  for (const Entry& entry : entries) {
    // Asked between entries, so a write under way is completed and its outcome recorded.
    if (stop && stop()) break;
    Outcome outcome;
    outcome.id = entry.id;
    // Tested before the misfit, so a value the printer already holds is not reported as refused.
    if (entry.unchanged()) {
      outcome.kind = Outcome::Kind::unchanged;
    } else if (entry.misfit) {
      outcome.kind = Outcome::Kind::refused;
      outcome.reason = "not sent: the value does not fit this printer (" + *entry.misfit + ")";
    } else {
      auto id = bytesOf(entry.id);
      Bytes value = entry.value;
      const std::uint64_t before = spooler::failedExchangeSequence();
      const std::uint32_t result =
          printer.bidiSetOMVar(id.data(), value.data(), static_cast<std::uint32_t>(value.size()));
      // On success the outcome keeps the kind it was constructed with; only a failure changes it
      // here.
      if (result != 0) {
        Refusal refusal = refusalOf(target, entry.id, before, result);
        outcome.kind = Outcome::Kind::refused;
        outcome.code = refusal.code;
        outcome.reason = std::move(refusal.reason);
      }
    }
    outcomes.push_back(std::move(outcome));
    // Counts entries handled, not values written: unchanged and refused ones advance it too, and
    // the first call passes 1.
    if (progress) progress(++done);
  }
  return outcomes;
}

const char* kindName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::set:
      return "set";
    case Outcome::Kind::refused:
      return "refused";
    case Outcome::Kind::unchanged:
      break;
  }
  return "unchanged";
}

// Falls back to hex when the value has no text form for this backend, even if hex was not asked
// for.
std::string shownValue(catalogue::Backend backend, std::uint16_t id, const Bytes& value, bool hex) {
  if (value.empty()) return "(empty)";
  if (!hex)
    if (auto text = vartext::toText(backend, id, value)) return "\"" + visibleText(*text) + "\"";
  return hexBytes(value.data(), value.size());
}

// A named setting takes precedence and brings its object along when it has one; otherwise the
// catalogue's name is used. With neither, the label is the number alone.
std::string variableLabel(catalogue::Backend backend, std::uint16_t id) {
  std::string label = hexNumber(id, 4);
  const vartext::Setting* s =
      vartext::speaksText(backend) ? vartext::findSetting(backend, id) : nullptr;
  if (s != nullptr) {
    label += std::string(" ") + s->name;
    if (s->object != nullptr) label += std::string(" (") + s->object + ")";
  } else if (const char* name = catalogue::variableName(id, backend)) {
    label += std::string(" (") + name + ")";
  }
  return label;
}

nlohmann::json outcomesJson(catalogue::Backend backend, const std::vector<Outcome>& outcomes) {
  nlohmann::json list = nlohmann::json::array();
  // Indexed by the numeric value of Kind, so the enumerators must stay within 0 to 2; another kind
  // needs a larger array and its own total below.
  std::size_t counts[3] = {0, 0, 0};
  for (const Outcome& o : outcomes) {
    const char* name = catalogue::variableName(o.id, backend);
    nlohmann::json item = {{"id", hexNumber(o.id, 4)},
                           {"name", name != nullptr ? nlohmann::json(name) : nlohmann::json()},
                           {"outcome", kindName(o.kind)}};
    if (o.kind == Outcome::Kind::refused) {
      // The code is present only when a failed exchange supplied one; a value that was not sent,
      // or was answered without an echo, has just the reason.
      if (o.code) item["code"] = *o.code;
      item["reason"] = o.reason;
    }
    ++counts[static_cast<int>(o.kind)];
    list.push_back(std::move(item));
  }
  return {{"settings", list},
          {"set", counts[static_cast<int>(Outcome::Kind::set)]},
          {"refused", counts[static_cast<int>(Outcome::Kind::refused)]},
          {"unchanged", counts[static_cast<int>(Outcome::Kind::unchanged)]}};
}

// Lists only the entries that would change: with five entries, three of them unchanged, count is 2
// and total is 5.
nlohmann::json diffJson(catalogue::Backend target, catalogue::Backend source,
                        const std::vector<Entry>& entries,
                        const std::optional<std::string>& mismatch) {
  nlohmann::json list = nlohmann::json::array();
  auto textOr = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
  };
  for (const Entry& e : entries) {
    if (e.unchanged()) continue;
    const char* name = catalogue::variableName(e.id, target);
    nlohmann::json item = {{"id", hexNumber(e.id, 4)},
                           {"name", name != nullptr ? nlohmann::json(name) : nlohmann::json()},
                           {"file", hexBytes(e.value.data(), e.value.size(), "")},
                           {"fileText", textOr(vartext::toText(source, e.id, e.value))}};
    // null marks a value that could not be read.
    item["current"] = e.current ? nlohmann::json(hexBytes(e.current->data(), e.current->size(), ""))
                                : nlohmann::json();
    item["currentText"] =
        e.current ? textOr(vartext::toText(target, e.id, *e.current)) : nlohmann::json();
    list.push_back(std::move(item));
  }
  return {{"changes", list},
          {"count", list.size()},
          {"total", entries.size()},
          {"originMismatch", mismatch ? nlohmann::json(*mismatch) : nlohmann::json()}};
}

}  // namespace zoprt::setupplan
