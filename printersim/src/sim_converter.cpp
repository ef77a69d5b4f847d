// The "sim:" converter, libzoconv-sim.so: a port of the ports file served by the simulated
// printer of a built-in model, with its lasting state.
//
//   sim:bidi | sim:augbidi | sim:foreign        the model
//   state-file=PATH                             the state file (default: the port's own,
//                                               see defaultStatePath)
//   state=none                                  keep no state: a fresh printer per process
//
// zoprtCheckPort reads the URI and the options as the opening does, without making the
// printer or touching its state file.
//
// With a state file the port is a PersistentPrinter: every exchange takes the file's lock,
// reads the state, answers, saves a change and releases the lock, so that several
// processes share the printer and none holds the lock between exchanges.

#include <printersim/persistent_printer.hpp>
#include <printersim/state_file.hpp>
#include <spooler/ports.hpp>
#include <string>

namespace zosim {

// The converter's refusal of a URI or an option; its other results are those of the
// lasting state (state_file.hpp).
inline constexpr std::uint32_t kSimBadUri = 21320;
inline constexpr std::uint32_t kSimFailed = 21321;  // the printer could not be made

namespace {

// How long an exchange waits for another holder of the state file's lock.
constexpr auto kLockTimeout = std::chrono::seconds(10);

std::uint32_t refuse(std::string* error, std::string message, std::uint32_t code) {
  if (error != nullptr) *error = std::move(message);
  return code;
}

// What a port's URI and options ask for.
struct SimPort {
  Model model = Model::Bidi;
  std::string path;  // the state file; empty: the port's own
  bool keep = true;  // false: state=none
};

// Reads the URI and the options without touching any file.
std::uint32_t parse(const spooler::PortEntry& entry, SimPort* port, std::string* error) {
  const std::string prefix = "sim:";
  if (entry.uri.compare(0, prefix.size(), prefix) != 0)
    return refuse(error, "not a sim: URI", kSimBadUri);
  const std::string name = entry.uri.substr(prefix.size());
  const auto model = modelFromName(name);
  if (!model)
    return refuse(error, "no simulated model '" + name + "' (known: bidi, augbidi, foreign)",
                  kSimBadUri);
  port->model = *model;
  for (const auto& [key, value] : entry.options) {
    if (key == "state-file" && !value.empty()) {
      port->path = value;
    } else if (key == "state" && value == "none") {
      port->keep = false;
    } else {
      return refuse(error,
                    "the option '" + key + "=" + value +
                        "' is not one of the simulated printer's (state-file=PATH, state=none)",
                    kSimBadUri);
    }
  }
  if (!port->keep && !port->path.empty())
    return refuse(error, "state=none and state-file= exclude each other", kSimBadUri);
  return 0;
}

std::uint32_t open(const spooler::PortEntry& entry, std::shared_ptr<spooler::Backend>* backend,
                   std::string* error) {
  SimPort port;
  if (const std::uint32_t code = parse(entry, &port, error); code != 0) return code;
  const Model model = port.model;
  std::string path = port.path;
  const bool keep = port.keep;
  if (!keep) {
    *backend = std::make_shared<SimulatedPrinter>(model);
    return 0;
  }
  if (path.empty()) path = defaultStatePath(entry.computer, entry.port);
  if (path.empty())
    return refuse(error,
                  "no home folder for the printer's state: set XDG_STATE_HOME or HOME, or give "
                  "state-file=PATH or state=none",
                  kStatePathRefused);
  // The state is checked now, so that a file of another model or a bad one is refused
  // when the port is opened, with its cause, rather than on every exchange.
  PersistenceOptions persistence;
  persistence.lockTimeout = kLockTimeout;
  auto printer = std::make_shared<PersistentPrinter>(model, path, persistence);
  const std::uint32_t checked =
      printer->transaction([](PrinterState&, std::string*) { return true; });
  if (checked != 0)
    return refuse(error, "cannot use the printer state " + path + ": " + printer->lastError(),
                  checked);
  *backend = std::move(printer);
  return 0;
}

}  // namespace

}  // namespace zosim

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtOpenBackend(
    const spooler::PortEntry* entry, std::shared_ptr<spooler::Backend>* backend,
    std::string* error) {
  try {
    if (entry == nullptr || backend == nullptr) return zosim::kSimBadUri;
    return zosim::open(*entry, backend, error);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("the simulated printer failed: ") + e.what();
    return zosim::kSimFailed;
  } catch (...) {
    return zosim::kSimFailed;
  }
}

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtCheckPort(
    const spooler::PortEntry* entry, std::string* error) {
  try {
    if (entry == nullptr) return zosim::kSimBadUri;
    zosim::SimPort port;
    return zosim::parse(*entry, &port, error);
  } catch (...) {
    return zosim::kSimFailed;
  }
}

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  if (code == zosim::kSimBadUri) return "no such simulated model or option";
  if (code == zosim::kSimFailed) return "the simulated printer could not be made";
  return zosim::stateResultText(code);
}
