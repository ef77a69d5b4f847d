#pragma once
// SimulatedPrinter: a spooler backend that behaves like one printer of a built-in model.
// It answers every command the library sends, in the reply formats the library decodes,
// keeps its state (PrinterState) and can inject faults per command.
//
// Commands are answered by handlers that each subsystem's source registers in the
// command table (see the register*Commands functions); a command without a handler is
// answered with kUnknownCommand.
//
// Threading: thread-safe. Every exchange runs under the printer's mutex, so the state
// is seen and changed by one exchange at a time. Code outside an exchange that reads or
// changes the state takes the same mutex through lock().

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <printersim/faults.hpp>
#include <printersim/model.hpp>
#include <printersim/sim_state.hpp>
#include <span>
#include <spooler/backend.hpp>
#include <string>

namespace zosim {

// The result with which the simulated printer refuses a command it does not know.
inline constexpr std::uint32_t kUnknownCommand = 50001;

using Answer = spooler::ReplyBackend::Answer;

struct Exchange {
  std::uint32_t type = 0;
  std::uint32_t command = 0;
  std::span<const std::uint8_t> request;
};

class SimulatedPrinter;
using CommandHandler = Answer (*)(SimulatedPrinter& printer, const Exchange& exchange);

class CommandTable {
 public:
  void add(std::uint32_t command, CommandHandler handler) { handlers_[command] = handler; }
  CommandHandler find(std::uint32_t command) const {
    auto it = handlers_.find(command);
    return it == handlers_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::uint32_t, CommandHandler> handlers_;
};

// Each subsystem's commands; all are registered by every SimulatedPrinter.
void registerCoreCommands(CommandTable& table);
void registerDescriptionCommands(CommandTable& table);
void registerStatusCommands(CommandTable& table);
void registerPanelCommands(CommandTable& table);
void registerFilesCommands(CommandTable& table);

class SimulatedPrinter : public spooler::ReplyBackend {
 public:
  explicit SimulatedPrinter(Model model);
  ~SimulatedPrinter() override;

  Answer answer(std::uint32_t type, std::uint32_t command,
                std::span<const std::uint8_t> request) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;

  Model model() const { return state_.core.model; }
  // Takes the printer's mutex, for code outside an exchange that uses state().
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // The state; inside a handler the exchange already holds the mutex.
  PrinterState& state() { return state_; }

  // The faults to inject; used under lock() from outside an exchange.
  FaultInjector& faults() { return faults_; }

  // Number of exchanges answered so far (queries and sets).
  std::uint64_t exchangeCount() const { return exchanges_.load(std::memory_order_relaxed); }

 protected:
  // Runs the command's handler under the printer's mutex, once the exchange's fault (if
  // any) has been taken and its delay waited out. A subclass that keeps the state
  // elsewhere wraps this, so that a delayed exchange holds nothing while it waits.
  virtual Answer runHandler(const Exchange& exchange);

 private:
  std::mutex mutex_;
  PrinterState state_;
  CommandTable commands_;
  FaultInjector faults_;
  std::atomic<std::uint64_t> exchanges_{0};
};

// Creates a simulated printer of `model` and routes (server, port) to it.
std::shared_ptr<SimulatedPrinter> attach(const std::string& server, const std::string& port,
                                         Model model);

}  // namespace zosim
