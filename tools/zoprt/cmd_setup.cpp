// zoprt setup receive FILE / zoprt setup send FILE: copy the printer's settings into a
// setup file or from one back into the printer, with a progress bar fed by the
// transfer's progress events. Ctrl-C cancels through the control object; a second
// Ctrl-C ends the tool at once (a receive still leaves the earlier file as it was).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <spooler/backend.hpp>
#include <stdexcept>
#include <string>

#include "catalogue.hpp"
#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kErrorEvent = 0x8001;
constexpr std::uint16_t kProgressEvent = 9;
constexpr std::uint16_t kEndEvent = 10;

// What identifies the file at a path, to tell afterwards whether a receive replaced it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identify(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino};
}

// Progress on standard error: a bar on a terminal, plain "progress N/TOTAL variables"
// lines elsewhere, counting the variables done. A receive posts its events after the
// variables at 0, step, 2 x step, ...; a send after every step records set. A receive
// that ran to its end read the whole list, so its last line (or the full bar) shows it; a
// send's file may hold another number of records, so its lines stop at its last event.
class ProgressDisplay {
 public:
  ProgressDisplay(bool quiet, bool receive, std::uint32_t variables, unsigned step)
      : quiet_(quiet),
        bar_(!quiet && isatty(STDERR_FILENO) == 1),
        receive_(receive),
        total_(variables),
        step_(step == 0 ? 1 : step) {}

  void update(unsigned events) {
    if (quiet_ || stopped_ || events == 0) return;
    const std::uint64_t done =
        receive_ ? std::uint64_t{events - 1} * step_ + 1 : std::uint64_t{events} * step_;
    show(static_cast<std::uint32_t>(std::min<std::uint64_t>(done, total_)));
  }
  void complete() {
    if (!quiet_ && !stopped_ && (bar_ || (receive_ && shown_ != total_))) show(total_);
    stop();
  }
  // Ends the bar's line, so that messages stand on lines of their own.
  void stop() {
    if (bar_ && drawn_ && !stopped_) std::cerr << std::endl;
    stopped_ = true;
  }

 private:
  void show(std::uint32_t done) {
    shown_ = done;
    if (!bar_) {
      std::cerr << "progress " << done << "/" << total_ << " variables" << std::endl;
      return;
    }
    constexpr unsigned kWidth = 40;
    const auto filled =
        static_cast<unsigned>(total_ == 0 ? kWidth : std::uint64_t{done} * kWidth / total_);
    const auto percent =
        static_cast<unsigned>(total_ == 0 ? 100 : std::uint64_t{done} * 100 / total_);
    std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << percent << "% (" << done << "/" << total_ << " variables)" << std::flush;
    drawn_ = true;
  }

  bool quiet_;
  bool bar_;
  bool receive_;
  std::uint32_t total_;
  std::uint32_t step_;
  std::uint32_t shown_ = 0;
  bool drawn_ = false;
  bool stopped_ = false;
};

std::string errorMessage(bool receive, std::uint16_t code, const std::string& file,
                         const std::string& protocol) {
  switch (code) {
    case 0x12:
      return receive ? "cannot make a new setup file beside " + file +
                           " (does its folder exist and may it be written?)"
                     : "cannot open " + file;
    case 0x14:
      return file + " is not a setup file for this printer: its header does not name the " +
             "printer's protocol " + protocol;
    case 0x15:
      return file + " could not be checked against the printer's protocol";
    case 0x01:
      return "not enough memory to read " + file;
    case 0x10:
      return file + " could not be read whole";
    case 0x11:
      return "a record could not be written to the new setup file, or a printer value holds ':' "
             "and cannot be kept in a setup file";
    case 0x20:
      return std::string("the printer refused a variable (result 640)");
    case 0x21:
      return receive ? std::string("the printer did not give one of its variables")
                     : std::string("the printer refused one of the file's variables");
    default:
      return "the transfer reported error " + std::to_string(code);
  }
}

// Stands in front of the port's backend during a send and remembers the last variable
// that the transfer asked the printer to set: the transfer's error event says only that
// a variable was refused, and the user needs to know which. Forwards every exchange
// unchanged. Thread-safe: the worker calls it while the main thread waits.
class SetRecorder : public spooler::Backend {
 public:
  explicit SetRecorder(std::shared_ptr<spooler::Backend> inner) : inner_(std::move(inner)) {}

  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) override {
    if (command == kSetVariableCommand && request.size() >= 2) {
      std::lock_guard lock(mutex_);
      last_ = static_cast<std::uint16_t>(request[0] << 8 | request[1]);
      ++sets_;
    }
    return inner_->query(type, command, request, buffer, length);
  }
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override {
    return inner_->set(type, command, data);
  }
  // The last variable sent and how many sets were sent; nothing before the first.
  std::optional<std::pair<std::uint16_t, unsigned>> last() const {
    std::lock_guard lock(mutex_);
    if (sets_ == 0) return std::nullopt;
    return std::pair{last_, sets_};
  }

 private:
  static constexpr std::uint32_t kSetVariableCommand = 0x904F;
  std::shared_ptr<spooler::Backend> inner_;
  mutable std::mutex mutex_;
  std::uint16_t last_ = 0;
  unsigned sets_ = 0;
};

// Puts a SetRecorder in front of the port's backend while it lives.
class RecordedPort {
 public:
  RecordedPort(const std::string& server, const std::string& port)
      : server_(server), port_(port), inner_(spooler::findBackend(server, port)) {
    if (!inner_) return;
    recorder_ = std::make_shared<SetRecorder>(inner_);
    spooler::registerBackend(server_, port_, recorder_);
  }
  ~RecordedPort() {
    if (recorder_) spooler::registerBackend(server_, port_, inner_);
  }
  RecordedPort(const RecordedPort&) = delete;
  RecordedPort& operator=(const RecordedPort&) = delete;

  std::optional<std::pair<std::uint16_t, unsigned>> last() const {
    return recorder_ ? recorder_->last() : std::nullopt;
  }

 private:
  std::string server_;
  std::string port_;
  std::shared_ptr<spooler::Backend> inner_;
  std::shared_ptr<SetRecorder> recorder_;
};

enum class Ending { complete, cancelled, failed };

struct Report {
  Ending ending = Ending::complete;
  std::optional<std::uint16_t> error;
  unsigned progressEvents = 0;
  std::uint32_t progressCount = 0;
};

// Runs one transfer and waits for its end: the control object is gone once the worker
// has posted its last event and let go of the printer object.
Report runTransfer(Printer& printer, bool receive, const std::string& file, unsigned step,
                   bool quiet) {
  IWindow window;
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  InterruptGuard interruptGuard;

  Report report;
  const IString name(file.c_str());
  const std::uint32_t result =
      receive
          ? printer.bidiQuickSetupReceive(name, window.handle(), &report.progressCount, control,
                                          step)
          : printer.bidiQuickSetupSend(name, window.handle(), &report.progressCount, control, step);
  if (result != 0) {
    delete control;  // the transfer never started; the object is still ours
    const std::string operation = receive ? "bidiQuickSetupReceive" : "bidiQuickSetupSend";
    if (result == 5)
      throw std::runtime_error(
          "the printer's type or protocol is not known, so it has no "
          "settings to transfer (" +
          operation + " result 5)");
    check(operation, result);
  }

  ProgressDisplay display(quiet, receive, static_cast<std::uint32_t>(printer.variables().size()),
                          step);
  bool cancelRequested = false;
  bool ended = false;
  auto handle = [&](const IWindowEvent& event) {
    if (event.kind == kProgressEvent) {
      report.progressEvents = event.code;
      display.update(event.code);
    } else if (event.kind == kErrorEvent) {
      if (!report.error) report.error = event.code;
    } else if (event.kind == kEndEvent) {
      ended = true;
    }
  };
  for (;;) {
    if (InterruptGuard::requested() && !cancelRequested) {
      cancelRequested = true;
      link.setAction(ZoThreadControl::cancel);
      display.stop();
      if (!quiet) std::cerr << "zoprt: cancelling at the next variable...\n";
    }
    if (std::optional<IWindowEvent> event = window.waitEvent(100ms)) {
      handle(*event);
    } else if (!link.isAlive()) {
      while (std::optional<IWindowEvent> rest = window.pollEvent()) handle(*rest);
      break;
    }
  }

  if (report.error)
    report.ending = Ending::failed;
  else if (cancelRequested)
    report.ending = Ending::cancelled;  // refined by the caller from the file
  if (report.ending == Ending::complete && ended)
    display.complete();
  else
    display.stop();
  return report;
}

void runSetup(const SessionOptions& options, bool receive, const std::string& file, unsigned step) {
  const FileIdentity before = identify(file);
  Report report;
  std::string protocol;
  std::optional<std::pair<std::uint16_t, unsigned>> lastSet;
  catalogue::Backend backend = catalogue::Backend::simulated;
  {
    Session session(options);
    backend = session.backend();
    Printer& printer = session.printer();
    protocol = printer.protocol().str();
    std::optional<RecordedPort> recorded;
    if (!receive) recorded.emplace(options.server, options.port);
    report = runTransfer(printer, receive, file, step, options.json);
    if (recorded) lastSet = recorded->last();
  }
  // A cancel that came after the worker's last check did not stop anything; a receive
  // that replaced the file shows it.
  if (report.ending == Ending::cancelled && receive && identify(file) != before)
    report.ending = Ending::complete;

  const char* direction = receive ? "receive" : "send";
  if (options.json) {
    nlohmann::json out = {{"direction", direction},
                          {"file", file},
                          {"progressEvents", report.progressEvents},
                          {"progressCount", report.progressCount}};
    out["result"] = report.ending == Ending::complete    ? "complete"
                    : report.ending == Ending::cancelled ? "cancelled"
                                                         : "failed";
    if (report.error) out["error"] = *report.error;
    std::cout << out.dump(2) << "\n";
  }

  const std::string fileState = before.exists ? file + " was left as it was" : "no file was made";
  switch (report.ending) {
    case Ending::complete:
      if (!options.json)
        std::cout << (receive ? "received the printer's settings into " + file
                              : "sent the settings of " + file + " to the printer")
                  << "\n";
      return;
    case Ending::cancelled:
      std::cout.flush();
      throw Interrupted(std::string(direction) + " cancelled: " +
                        (receive ? fileState
                                 : std::string("the variables set before the cancel stay set in "
                                               "the printer; ") +
                                       file + " is unchanged"));
    case Ending::failed: {
      // A send that failed before its first variable sent nothing.
      const bool variableFailed = *report.error == 0x20 || *report.error == 0x21;
      const std::string consequence =
          receive          ? fileState
          : variableFailed ? std::string(
                                 "the variables set before the failure stay set in the "
                                 "printer")
                           : std::string("nothing was sent to the printer");
      std::string what = errorMessage(receive, *report.error, file, protocol);
      // Which variable the printer refused: the last one the send asked it to set.
      if (!receive && variableFailed && lastSet) {
        const char* name = catalogue::variableName(lastSet->first, backend);
        what += ": variable " + hexNumber(lastSet->first, 4) +
                (name != nullptr ? std::string(" (") + name + ")" : std::string()) + ", record " +
                std::to_string(lastSet->second) + " of the file";
      }
      throw std::runtime_error(std::string(direction) + " failed: " + what + "; " + consequence);
    }
  }
}

}  // namespace

void addSetupCommands(CLI::App& app, SessionOptions& options) {
  CLI::App* setup =
      app.add_subcommand("setup", "copy the printer's settings to or from a setup file");
  setup->require_subcommand(1);

  struct Arguments {
    std::string file;
    unsigned step = 1;
  };
  for (bool receive : {true, false}) {
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = setup->add_subcommand(
        receive ? "receive" : "send",
        receive ? "copy the printer's settings into FILE" : "set the printer's settings from FILE");
    command->add_option("FILE", arguments->file, "the setup file")->required();
    command->add_option("--step", arguments->step, "variables per progress event (0 counts as 1)")
        ->capture_default_str();
    command->callback([&options, arguments, receive] {
      runSetup(options, receive, arguments->file, arguments->step);
    });
  }
}

}  // namespace zoprt
