// The "sim:" converter, libzoconv-sim.so: a port of the ports file served by the simulated
// printer of a built-in model, with its lasting state.
//
//   sim:bidi | sim:augbidi | sim:foreign        the model
//   state-file=PATH                             the state file (default: the port's own,
//                                               see defaultStatePath)
//   state=none                                  keep no state: a fresh printer per process
//
// With a state file, every exchange takes the file's lock, loads the state, answers and
// saves the state when the exchange changed it, then releases the lock; so several
// processes can share the printer, each seeing the others' changes, and none holds the
// lock between exchanges.

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <printersim/state_file.hpp>
#include <spooler/ports.hpp>
#include <string>

namespace zosim {

// The simulated printer's results as a converter (the range of the lasting state).
inline constexpr std::uint32_t kSimStateUnavailable = 21301;  // the state cannot be loaded
inline constexpr std::uint32_t kSimStateNotSaved = 21302;     // a change could not be saved
inline constexpr std::uint32_t kSimBadUri = 21303;            // no such model or option

namespace {

// How long an exchange waits for another holder of the state file's lock.
constexpr auto kLockTimeout = std::chrono::seconds(10);

nlohmann::json fingerprint(const PrinterState& state) {
  return nlohmann::json::array({coreStateToJson(state.core),
                                descriptionStateToJson(state.description),
                                statusStateToJson(state.status), panelStateToJson(state.panel),
                                filesStateToJson(state.files)});
}

// A simulated printer whose state lives in its state file between exchanges.
// Threading: thread-safe; exchanges are serialised by the printer's own mutex and, across
// processes, by the state file's lock.
class LastingPrinter : public spooler::Backend {
 public:
  LastingPrinter(Model model, std::string path)
      : printer_(std::make_shared<SimulatedPrinter>(model)), path_(std::move(path)) {}

  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) override {
    return exchange([&] { return printer_->query(type, command, request, buffer, length); });
  }
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override {
    return exchange([&] { return printer_->set(type, command, data); });
  }

 private:
  template <typename Call>
  std::uint32_t exchange(Call call) {
    std::lock_guard guard(mutex_);
    StateFile file(path_, kLockTimeout);
    std::string error;
    if (!file.load(*printer_, &error)) return kSimStateUnavailable;
    nlohmann::json before;
    {
      auto lock = printer_->lock();
      before = fingerprint(printer_->state());
    }
    const std::uint32_t result = call();
    bool changed = false;
    {
      auto lock = printer_->lock();
      changed = fingerprint(printer_->state()) != before;
    }
    if (changed && !file.save(*printer_, &error)) return kSimStateNotSaved;
    return result;
  }

  std::mutex mutex_;
  std::shared_ptr<SimulatedPrinter> printer_;
  std::string path_;
};

std::uint32_t refuse(std::string* error, std::string message, std::uint32_t code) {
  if (error != nullptr) *error = std::move(message);
  return code;
}

std::uint32_t open(const spooler::PortEntry& entry, std::shared_ptr<spooler::Backend>* backend,
                   std::string* error) {
  const std::string prefix = "sim:";
  if (entry.uri.compare(0, prefix.size(), prefix) != 0)
    return refuse(error, "not a sim: URI", kSimBadUri);
  const std::string name = entry.uri.substr(prefix.size());
  const auto model = modelFromName(name);
  if (!model)
    return refuse(error, "no simulated model '" + name + "' (known: bidi, augbidi, foreign)",
                  kSimBadUri);
  std::string path;
  bool keep = true;
  for (const auto& [key, value] : entry.options) {
    if (key == "state-file" && !value.empty()) {
      path = value;
    } else if (key == "state" && value == "none") {
      keep = false;
    } else {
      return refuse(error,
                    "the option '" + key + "=" + value +
                        "' is not one of the simulated printer's (state-file=PATH, state=none)",
                    kSimBadUri);
    }
  }
  if (!keep && !path.empty())
    return refuse(error, "state=none and state-file= exclude each other", kSimBadUri);
  if (!keep) {
    *backend = std::make_shared<SimulatedPrinter>(*model);
    return 0;
  }
  if (path.empty()) path = defaultStatePath(entry.computer, entry.port);
  if (path.empty())
    return refuse(error,
                  "no home folder for the printer's state: set XDG_STATE_HOME or HOME, or give "
                  "state-file=PATH or state=none",
                  kSimStateUnavailable);
  // The state is checked now, so that a file of another model or a bad one is refused
  // when the port is opened rather than on every exchange.
  SimulatedPrinter probe(*model);
  StateFile file(path, kLockTimeout);
  std::string why;
  if (!file.load(probe, &why))
    return refuse(error, "cannot use the printer state " + path + ": " + why, kSimStateUnavailable);
  *backend = std::make_shared<LastingPrinter>(*model, path);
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
    return zosim::kSimStateUnavailable;
  } catch (...) {
    return zosim::kSimStateUnavailable;
  }
}

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  switch (code) {
    case zosim::kSimStateUnavailable:
      return "the simulated printer's state file cannot be used (held by another run, or bad)";
    case zosim::kSimStateNotSaved:
      return "the simulated printer's state file could not be saved";
    case zosim::kSimBadUri:
      return "no such simulated model or option";
    default:
      return nullptr;
  }
}
