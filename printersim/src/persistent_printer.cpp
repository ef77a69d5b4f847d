/*
 * Wraps each command and each transaction of a simulated printer in a round on its state file:
 * begin() locks the file and refreshes the state, the change runs, and end() saves it if needed
 * and unlocks. fileMutex_ is held for the whole round, the state's own lock only for short steps.
 * committed_ and lastText_ mirror the last state loaded or saved, and a failed save or an
 * exception puts committed_ back.
 */
#include <printersim/persistent_printer.hpp>

namespace zosim {

PersistentPrinter::PersistentPrinter(Model model, std::string path, PersistenceOptions options)
    : SimulatedPrinter(model), file_(std::move(path), options.lockTimeout) {
  file_.setWaitNotice(options.waitNotice, std::move(options.onWait));
  auto guard = lock();
  // The model's initial state is the first snapshot; the file is first read in begin().
  committed_ = state();
  lastText_ = encodePrinterState(committed_);
}

PersistentPrinter::~PersistentPrinter() = default;

std::string PersistentPrinter::lastError() const {
  std::lock_guard guard(errorMutex_);
  return lastError_;
}

std::uint64_t PersistentPrinter::failureCount() const {
  std::lock_guard guard(errorMutex_);
  return failures_;
}

std::string PersistentPrinter::resolvedPath() const {
  std::lock_guard guard(fileMutex_);
  return file_.resolvedPath();
}

// Records the error and hands the code back, so callers can return it directly.
std::uint32_t PersistentPrinter::failed(std::uint32_t code, const std::string& message) {
  std::lock_guard guard(errorMutex_);
  lastError_ = message;
  ++failures_;
  return code;
}

// Requires fileMutex_. After a return of 0 the file stays locked until end() or an error path
// unlocks it.
std::uint32_t PersistentPrinter::begin() {
  std::string error;
  if (std::uint32_t code = file_.acquire(&error))
    return failed(code, std::string(code == kStateLockFailed ? "cannot lock" : "cannot use") +
                            " the printer state " + file_.path() + ": " + error);
  std::uint32_t code = 0;
  {
    auto guard = lock();
    bool read = false;
    code = file_.refresh(model(), state(), &read, &error);
    // Without a fresh read the earlier snapshot still holds.
    if (code == 0 && read) {
      committed_ = state();
      lastText_ = encodePrinterState(committed_);
    }
  }
  if (code != 0) {
    file_.unlock();
    return failed(code, "cannot load the printer state " + file_.path() + ": " + error);
  }
  return 0;
}

std::uint32_t PersistentPrinter::end() {
  // Most exchanges change nothing: a comparison is far cheaper than encoding the state.
  std::string text;
  {
    auto guard = lock();
    if (state() != committed_) {
      text = encodePrinterState(state());
      // A change that the file does not keep (a listing prepared) needs no save.
      if (text == lastText_) committed_ = state();
    }
  }
  std::uint32_t code = 0;
  // An empty text means that the state did not change.
  if (!text.empty() && text != lastText_) {
    std::string error;
    code = file_.write(text, &error);
    auto guard = lock();
    if (code == 0) {
      lastText_ = std::move(text);
      committed_ = state();
    } else {
      // What could not be saved did not happen: the state stays as the file holds it.
      state() = committed_;
      // Released first so that failed() does not take errorMutex_ while the state is locked.
      guard.unlock();
      failed(code, "cannot save the printer state " + file_.path() + ": " + error);
    }
  }
  file_.unlock();
  return code;
}

Answer PersistentPrinter::runHandler(const Exchange& exchange) {
  std::lock_guard files(fileMutex_);
  try {
    if (std::uint32_t code = begin()) return {code, {}};
    Answer answer = SimulatedPrinter::runHandler(exchange);
    // If the save fails, the handler's answer is dropped and the error code goes out alone.
    if (std::uint32_t code = end()) return {code, {}};
    return answer;
  } catch (const std::exception& e) {
    {
      auto guard = lock();
      state() = committed_;
    }
    file_.unlock();
    return {failed(kStateWriteFailed, std::string("the printer state failed: ") + e.what()), {}};
  }
}

std::uint32_t PersistentPrinter::transaction(
    const std::function<bool(PrinterState&, std::string*)>& change) {
  std::lock_guard files(fileMutex_);
  try {
    if (std::uint32_t code = begin()) return code;
    std::string message;
    bool accepted = false;
    {
      auto guard = lock();
      // The change works on a copy, so a refused one leaves no trace in the state.
      PrinterState next = state();
      accepted = change(next, &message);
      if (accepted) state() = std::move(next);
    }
    if (!accepted) {
      file_.unlock();
      return failed(kStateChangeRefused, message);
    }
    return end();
  } catch (const std::exception& e) {
    {
      auto guard = lock();
      state() = committed_;
    }
    file_.unlock();
    return failed(kStateWriteFailed, std::string("the printer state failed: ") + e.what());
  }
}

}  // namespace zosim
