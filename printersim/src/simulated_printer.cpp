/*
 * Answers an exchange in two separately locked steps: first it is counted and a planned fault for
 * its command is taken, then the handler registered for the command runs under the same mutex.
 * Construction fills the five parts of the state and the command table. A set takes the same path
 * as a query, and attach() makes a new printer and registers it as the backend of a port.
 */
#include <chrono>
#include <printersim/simulated_printer.hpp>
#include <thread>

namespace zosim {

SimulatedPrinter::SimulatedPrinter(Model model) {
  initCoreState(model, state_.core);
  initDescriptionState(model, state_.description);
  initStatusState(model, state_.status);
  initPanelState(model, state_.panel);
  initFilesState(model, state_.files);
  registerCoreCommands(commands_);
  registerDescriptionCommands(commands_);
  registerStatusCommands(commands_);
  registerPanelCommands(commands_);
  registerFilesCommands(commands_);
}

SimulatedPrinter::~SimulatedPrinter() = default;

Answer SimulatedPrinter::answer(std::uint32_t type, std::uint32_t command,
                                std::span<const std::uint8_t> request) {
  std::optional<Fault> fault;
  {
    std::lock_guard guard(mutex_);
    ++exchanges_;
    fault = faults_.take(command);
  }
  // The exchange has been counted by now, but no handler runs, so this fault changes nothing in
  // the state.
  if (fault && fault->kind == Fault::Kind::Result) return {fault->result, {}};
  // A slow line holds this exchange only: other threads' exchanges go on meanwhile.
  if (fault && fault->kind == Fault::Kind::Delay)
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->milliseconds));
  Answer a = runHandler(Exchange{type, command, request});
  // Only a successful reply is shaped; an error goes back as the handler gave it.
  if (fault && a.result == 0) FaultInjector::shape(*fault, a.reply);
  return a;
}

Answer SimulatedPrinter::runHandler(const Exchange& exchange) {
  std::lock_guard guard(mutex_);
  CommandHandler handler = commands_.find(exchange.command);
  return handler != nullptr ? handler(*this, exchange) : Answer{kUnknownCommand, {}};
}

std::uint32_t SimulatedPrinter::set(std::uint32_t type, std::uint32_t command,
                                    std::span<const std::uint8_t> data) {
  // A set is answered like a query whose reply is dropped.
  return answer(type, command, data).result;
}

std::shared_ptr<SimulatedPrinter> attach(const std::string& server, const std::string& port,
                                         Model model) {
  auto printer = std::make_shared<SimulatedPrinter>(model);
  spooler::registerBackend(server, port, printer);
  return printer;
}

}  // namespace zosim
