#include "session.hpp"

#include <spooler/prtbidi.h>

#include <exception>
#include <iostream>
#include <printersim/persistent_printer.hpp>
#include <stdexcept>

#include "output.hpp"

namespace zoprt {

Session::Session(const SessionOptions& options) : options_(options) {
  // Nothing is attached for the "none" model: the spooler knows no such port.
  if (options.model == kNoPrinterModel) return;
  auto model = zosim::modelFromName(options.model);
  if (!model) throw std::runtime_error("unknown model '" + options.model + "'");
  std::vector<zosim::Fault> faults;
  for (const auto& text : options.faults) {
    std::string error;
    auto fault = zosim::parseFault(text, &error);
    if (!fault) throw std::runtime_error("bad fault '" + text + "': " + error);
    faults.push_back(*fault);
  }
  if (options.noState) {
    sim_ = std::make_shared<zosim::SimulatedPrinter>(*model);
    if (!options.scenario.empty()) {
      std::string error;
      auto lock = sim_->lock();
      if (!zosim::applyStatusScenario(sim_->state().status, options.scenario, &error))
        throw std::runtime_error(error);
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
      std::cerr << "zoprt: waiting for the printer state lock held by another run (" << path
                << ".lock)" << std::endl;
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
  }
  {
    auto lock = sim_->lock();
    for (const auto& fault : faults) sim_->faults().add(fault);
  }
  spooler::registerBackend(options.server, options.port, sim_);
}

Session::~Session() noexcept(false) {
  printer_.reset();
  if (sim_) spooler::unregisterBackend(options_.server, options_.port);
  if (persistent_ && persistent_->failureCount() != 0) {
    const std::string error = persistent_->lastError();
    if (std::uncaught_exceptions() == 0) throw std::runtime_error(error);
    std::cerr << "zoprt: " << error << "\n";
  }
}

Printer& Session::printer() {
  if (!printer_) {
    auto printer =
        std::make_unique<Printer>(IString(options_.server.c_str()), IString(options_.port.c_str()),
                                  ZoPrtObj::netAccessNone, 0);
    const std::uint32_t result = printer->bidiInitialize(0);
    if (result == PRT_ERROR_UNKNOWN_PORT)
      throw std::runtime_error(std::string(OperationFailed("bidiInitialize", result).what()) +
                               ": no printer is attached to port '" + options_.port +
                               "' of server '" + options_.server + "'");
    check("bidiInitialize", result);
    printer_ = std::move(printer);
  }
  return *printer_;
}

}  // namespace zoprt
