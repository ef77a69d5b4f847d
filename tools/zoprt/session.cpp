#include "session.hpp"

#include <spooler/prtbidi.h>

#include <iostream>
#include <printersim/state_file.hpp>
#include <stdexcept>

#include "output.hpp"
#include "watchdog.hpp"

namespace zoprt {

Session::Session(const SessionOptions& options) : options_(options) {
  // Nothing is attached for the "none" model: the spooler knows no such port.
  if (options.model == kNoPrinterModel) return;
  auto model = zosim::modelFromName(options.model);
  if (!model) throw UsageError("unknown model '" + options.model + "'");
  sim_ = zosim::attach(options.server, options.port, *model);
  if (!options.noState) {
    const std::string path = options.stateFile.empty()
                                 ? zosim::defaultStatePath(options.server, options.port)
                                 : options.stateFile;
    if (path.empty())
      throw std::runtime_error(
          "no home directory for the printer state: set XDG_STATE_HOME or HOME, or use "
          "--state-file or --no-state");
    auto file = std::make_unique<zosim::StateFile>(path);
    std::string error;
    if (!file->load(*sim_, &error))
      throw std::runtime_error("cannot load the printer state " + path + ": " + error);
    stateFile_ = std::move(file);
  }
  if (!options.scenario.empty()) {
    std::string error;
    auto lock = sim_->lock();
    if (!zosim::applyStatusScenario(sim_->state().status, options.scenario, &error))
      throw UsageError(error);
  }
  for (const auto& text : options.faults) {
    std::string error;
    auto fault = zosim::parseFault(text, &error);
    if (!fault) throw UsageError("bad fault '" + text + "': " + error);
    auto lock = sim_->lock();
    sim_->faults().add(*fault);
  }
}

Session::~Session() {
  Watchdog::disarm();
  printer_.reset();
  if (stateFile_) {
    std::string error;
    if (!stateFile_->save(*sim_, &error))
      std::cerr << "zoprt: cannot save the printer state " << stateFile_->path() << ": " << error
                << "\n";
    stateFile_.reset();
  }
  spooler::unregisterBackend(options_.server, options_.port);
}

Printer& Session::printer() {
  if (!printer_) {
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
      throw std::runtime_error(std::string(OperationFailed("bidiInitialize", result).what()) +
                               ": no printer is attached to port '" + options_.port +
                               "' of server '" + options_.server + "'");
    check("bidiInitialize", result);
    printer_ = std::move(printer);
  }
  return *printer_;
}

}  // namespace zoprt
