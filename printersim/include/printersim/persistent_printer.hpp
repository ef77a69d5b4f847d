#pragma once
// PersistentPrinter: a simulated printer whose state lives in a state file, so that
// several processes (or several objects of one process) on the same file share one
// printer.
//
// Every exchange (query or set) runs as one step on the file: it takes the file's lock,
// reads the file when it changed since this object last saw it, answers, writes the
// file when the answer changed the state, and releases the lock. No lock is held between
// exchanges, so another run on the same file sees each change as soon as it is made.
// transaction() runs a function on the state in the same way, for changes made outside
// an exchange (a scenario, for example).
//
// When the file cannot be locked, read or written, the exchange fails with one of the
// result codes of state_file.hpp (21301-21307), the state stays as the file holds it, and
// lastError() tells why. A refused file is never written over.
//
// Faults are not part of the state: they are this object's own, as for any
// SimulatedPrinter. A delayed exchange waits before it takes the lock.
//
// Threading: thread-safe. Exchanges and transactions of one object run one at a time;
// the file's lock serialises them with those of other objects and processes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <printersim/simulated_printer.hpp>
#include <printersim/state_file.hpp>
#include <string>

namespace zosim {

struct PersistenceOptions {
  // How long an exchange waits for a lock that another run holds before it fails.
  std::chrono::milliseconds lockTimeout = std::chrono::seconds(30);
  // How long a wait lasts before onWait is told (once per wait): short waits for another
  // run's exchange are normal and not worth a word.
  std::chrono::milliseconds waitNotice = std::chrono::milliseconds(200);
  // Called, on the thread of the waiting exchange, when a wait outlasts waitNotice.
  std::function<void()> onWait;
};

class PersistentPrinter : public SimulatedPrinter {
 public:
  PersistentPrinter(Model model, std::string path, PersistenceOptions options = {});
  ~PersistentPrinter() override;

  // Locks the file, reads it when it changed, runs `change` on a copy of the state and,
  // when `change` returns true, makes that copy the state and saves it; then unlocks.
  // `change` runs under the printer's mutex and must not exchange with the printer. It
  // refuses by returning false with a message in its argument (kStateChangeRefused).
  // Returns 0 or a result code; lastError() then has the message.
  std::uint32_t transaction(const std::function<bool(PrinterState&, std::string*)>& change);

  // The message of the last failure (of an exchange or a transaction), empty when none
  // failed, and how many have failed so far.
  std::string lastError() const;
  std::uint64_t failureCount() const;
  // The spooler's view of lastError(), for tools that reach the printer through a port.
  std::string lastFailure() const override { return lastError(); }

  // The state file as given and as resolved (empty until first use).
  const std::string& path() const { return file_.path(); }
  std::string resolvedPath() const;

 protected:
  Answer runHandler(const Exchange& exchange) override;

 private:
  // Lock taken, file read: 0 or a code. Needs fileMutex_.
  std::uint32_t begin();
  // Saves when the state changed since it was last read or written, and releases the
  // lock. Needs fileMutex_ and the lock.
  std::uint32_t end();
  std::uint32_t failed(std::uint32_t code, const std::string& message);

  mutable std::mutex fileMutex_;  // taken before the printer's mutex, never after
  StateFile file_;
  std::string lastText_;           // the file's text for the state as last read or written
  PrinterState committed_;         // that state itself, to return to when a save fails
  mutable std::mutex errorMutex_;  // guards the two below, never held with another
  std::string lastError_;
  std::uint64_t failures_ = 0;
};

}  // namespace zosim
