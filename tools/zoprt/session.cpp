#include "session.hpp"

#include <spooler/prtbidi.h>

#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <printersim/persistent_printer.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>

#include "interrupt.hpp"
#include "output.hpp"
#include "watchdog.hpp"

namespace zoprt {

namespace {

// Stands for "no printer" on the port, over anything the configuration says of it.
class AbsentPrinter : public spooler::Backend {
 public:
  std::uint32_t query(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>, std::uint8_t*,
                      std::uint32_t*) override {
    return PRT_ERROR_UNKNOWN_PORT;
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return PRT_ERROR_UNKNOWN_PORT;
  }
};

bool isConfigurationCode(std::uint32_t code) {
  return code == spooler::kPortConfigInvalid || code == spooler::kConverterMissing ||
         code == spooler::kConverterOpenFailed;
}

// The backend of --uri, opened through its converter.
std::shared_ptr<spooler::Backend> openUri(const SessionOptions& options) {
  spooler::PortEntry entry;
  entry.computer = options.server;
  entry.port = options.port;
  entry.uri = options.uri;
  for (const auto& word : options.uriOptions) {
    auto [key, value] = keyValue(word, "--option");
    entry.options[key] = std::move(value);
  }
  // A URI or option that the converter refuses is the command line's fault: nothing is sent.
  const spooler::PortCheck verdict = spooler::checkPortEntry(entry);
  if (verdict.code != 0)
    throw UsageError("--uri " + verdict.message + " [result " + std::to_string(verdict.code) + "]");
  std::shared_ptr<spooler::Backend> backend;
  std::string error;
  const std::uint32_t code = spooler::openPortBackend(entry, &backend, &error);
  if (code != 0) throw std::runtime_error(error + " [result " + std::to_string(code) + "]");
  return backend;
}

}  // namespace

void adoptConfiguredSimulator(SessionOptions& options) {
  if (!options.simulator || options.modelGiven || !options.uri.empty()) return;
  for (const spooler::PortEntry& entry : spooler::configuredPorts()) {
    if (entry.computer != options.server || entry.port != options.port) continue;
    if (entry.uri.rfind("sim:", 0) != 0) return;
    options.model = entry.uri.substr(4);
    if (options.stateFile.empty() && !options.noState) {
      if (auto it = entry.options.find("state-file"); it != entry.options.end())
        options.stateFile = it->second;
      if (auto it = entry.options.find("state"); it != entry.options.end() && it->second == "none")
        options.noState = true;
    }
    return;
  }
}

Session::Session(const SessionOptions& options) : options_(options) {
  if (!options.uri.empty()) {
    if (options.simulator)
      throw UsageError(
          "--uri drives the printer at the URI; it takes none of the simulated printer's "
          "options (--model, --state-file, --no-state, --scenario, --fault)");
    spooler::registerBackend(options.server, options.port, openUri(options));
    attached_ = true;
    return;
  }
  // Without simulator options the spooler's configuration serves the port.
  if (!options.simulator) return;
  // The "none" model stands for a port without a printer, whatever the configuration says.
  if (options.model == kNoPrinterModel) {
    spooler::registerBackend(options.server, options.port, std::make_shared<AbsentPrinter>());
    attached_ = true;
    return;
  }
  auto model = zosim::modelFromName(options.model);
  if (!model) throw UsageError("unknown model '" + options.model + "'");
  std::vector<zosim::Fault> faults;
  for (const auto& text : options.faults) {
    std::string error;
    auto fault = zosim::parseFault(text, &error);
    if (!fault) throw UsageError("bad fault '" + text + "': " + error);
    faults.push_back(*fault);
  }
  if (options.noState) {
    sim_ = std::make_shared<zosim::SimulatedPrinter>(*model);
    if (!options.scenario.empty()) {
      std::string error;
      auto lock = sim_->lock();
      if (!zosim::applyStatusScenario(sim_->state().status, options.scenario, &error))
        throw UsageError(error);
    }
  } else {
    const std::string path = options.stateFile.empty()
                                 ? zosim::defaultStatePath(options.server, options.port)
                                 : options.stateFile;
    if (path.empty())
      throw std::runtime_error(
          "no home directory for the printer state: set XDG_STATE_HOME or HOME, or use "
          "--state-file or --no-state");
    zosim::PersistenceOptions persistence;
    persistence.onWait = [path] {
      std::cerr << "zoprt: waiting for the printer state lock held by another run (" << path << ")"
                << std::endl;
    };
    persistent_ = std::make_shared<zosim::PersistentPrinter>(*model, path, persistence);
    sim_ = persistent_;
    // The file is checked (and the scenario applied) before anything is sent, so that a
    // file that cannot be used is reported as such.
    const std::string scenario = options.scenario;
    if (persistent_->transaction([&](zosim::PrinterState& state, std::string* error) {
          return scenario.empty() || zosim::applyStatusScenario(state.status, scenario, error);
        }) != 0)
      throw std::runtime_error(persistent_->lastError());
    // Every exchange saves the state itself: ended by a signal, zoprt only waits for the
    // exchange under way (an empty transaction runs after it).
    StopHandler::setSaver([printer = persistent_] {
      printer->transaction([](zosim::PrinterState&, std::string*) { return false; });
    });
    saverSet_ = true;
  }
  {
    auto lock = sim_->lock();
    for (const auto& fault : faults) sim_->faults().add(fault);
  }
  spooler::registerBackend(options.server, options.port, sim_);
  attached_ = true;
}

Session::~Session() noexcept(false) {
  Watchdog::disarm();
  if (saverSet_) StopHandler::setSaver({});
  printer_.reset();
  if (attached_) {
    // The backend of --uri goes with the session; what it knows of a failure that is on
    // its way to be reported is kept for the report. zoprt's own simulated printer tells
    // its failures below.
    if (!persistent_ && std::uncaught_exceptions() > 0)
      rememberBackendFailure(spooler::lastExchangeFailure(options_.server, options_.port));
    spooler::unregisterBackend(options_.server, options_.port);
  }
  if (persistent_ && persistent_->failureCount() != 0) {
    const std::string error = persistent_->lastError();
    if (std::uncaught_exceptions() == 0) throw std::runtime_error(error);
    std::cerr << "zoprt: " << error << "\n";
  }
}

catalogue::Backend Session::backend() const {
  if (!options_.uri.empty()) return catalogue::backendOfUri(options_.uri);
  if (sim_) return catalogue::Backend::simulated;
  for (const spooler::PortEntry& entry : spooler::configuredPorts())
    if (entry.computer == options_.server && entry.port == options_.port)
      return catalogue::backendOfUri(entry.uri);
  return catalogue::Backend::simulated;
}

namespace {

// Why the configuration gives no port: a ports file that cannot be used at all (too
// large, not a regular file, a refused link) is named with its cause.
std::string unconfiguredCause() {
  const std::string path = spooler::portsFilePath();
  const spooler::PortsFile file = spooler::readPortsFile(path);
  for (const auto& error : file.errors)
    if (error.line == 0) return "the ports file cannot be used: " + error.message;
  return "the ports file " + path + " does not configure it";
}

// Tells once what is unsafe about the ports file that serves the port.
void warnAboutPortsFile(bool json) {
  for (const std::string& warning : spooler::readPortsFile(spooler::portsFilePath()).warnings) {
    if (json)
      std::cerr << nlohmann::json{{"warning", warning}}.dump(
                       -1, ' ', false, nlohmann::json::error_handler_t::replace)
                << std::endl;
    else
      std::cerr << "zoprt: warning: " << warning << std::endl;
  }
}

}  // namespace

Printer& Session::printer() {
  if (!printer_) {
    if (!attached_) warnAboutPortsFile(options_.json);
    auto printer =
        std::make_unique<Printer>(IString(options_.server.c_str()), IString(options_.port.c_str()),
                                  ZoPrtObj::netAccessNone, 0);
    // A printer behind another maker's converter makes bidiInitialize ask it up to 20
    // times, 500 ms apart.
    Watchdog::activity(
        "the printer's protocol converter to answer (bidiInitialize asks up "
        "to 20 times, 500 ms apart)");
    const std::uint32_t result = printer->bidiInitialize(0);
    Watchdog::activity("");
    if (result == PRT_ERROR_UNKNOWN_PORT)
      throw OperationFailed("bidiInitialize", result,
                            "no printer is attached to port '" + options_.port + "' of server '" +
                                options_.server + "'" +
                                (attached_ ? std::string() : " (" + unconfiguredCause() + ")"));
    if (!attached_ && isConfigurationCode(result)) {
      // The configured backend could not be opened: say why, with its URI.
      const spooler::PortFailure failure = spooler::lastPortFailure(options_.server, options_.port);
      std::string cause =
          failure.message.empty() ? std::string("the port cannot be opened") : failure.message;
      if (failure.converterCode != 0)
        if (const char* text = spooler::portResultText(failure.converterCode))
          cause += ": " + std::string(text);
      throw OperationFailed("bidiInitialize", result, cause);
    }
    check("bidiInitialize", result);
    printer_ = std::move(printer);
  }
  return *printer_;
}

}  // namespace zoprt
