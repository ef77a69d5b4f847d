#include "session.hpp"

#include <printersim/state_file.hpp>

#include <iostream>
#include <stdexcept>

namespace zoprt {

Session::Session(const SessionOptions& options) : options_(options) {
  auto model = zosim::modelFromName(options.model);
  if (!model) throw std::runtime_error("unknown model '" + options.model + "'");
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
      throw std::runtime_error(error);
  }
  for (const auto& text : options.faults) {
    std::string error;
    auto fault = zosim::parseFault(text, &error);
    if (!fault) throw std::runtime_error("bad fault '" + text + "': " + error);
    auto lock = sim_->lock();
    sim_->faults().add(*fault);
  }
}

Session::~Session() {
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
    printer_ = std::make_unique<Printer>(IString(options_.server.c_str()),
                                         IString(options_.port.c_str()), ZoPrtObj::netAccessNone, 1);
  }
  return *printer_;
}

}  // namespace zoprt
