// zoprt setup receive FILE / zoprt setup send FILE: copy the printer's settings into a
// setup file or from one back into the printer, with a progress bar fed by the
// transfer's progress events. Ctrl-C cancels through the control object; a second
// Ctrl-C ends the tool at once (a receive still leaves the earlier file as it was).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "catalogue.hpp"
#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "setup_events.hpp"

namespace zoprt {

namespace {

using namespace std::chrono_literals;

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

std::string hexId(std::uint32_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id & 0xFFFF));
  return text;
}

// A variable as "0x0138 (location)", with its name where the port's backend gives one.
std::string variableLabel(std::uint32_t id, catalogue::Backend backend) {
  const char* name = catalogue::variableName(static_cast<std::uint16_t>(id & 0xFFFF), backend);
  return hexId(id) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

// Why a setup file could not be opened or made: the error event's detail is the errno
// value of the check or call that refused it.
std::string openCause(bool receive, const std::string& file, std::uint32_t error) {
  const int code = static_cast<int>(error);
  switch (code) {
    case EISDIR:
      return file + " is a folder, not a setup file";
    case EINVAL:
      return file + " is not a regular file (a device, a pipe or a socket?)";
    case ENOENT:
      return receive ? "the folder of " + file + " does not exist" : file + " does not exist";
    case EACCES:
    case EPERM:
    case EROFS: {
      struct stat info {};
      const bool exists = lstat(file.c_str(), &info) == 0;
      if (receive && exists && S_ISLNK(info.st_mode) && code == EACCES)
        return file +
               " is a symbolic link of another user in a shared sticky folder, which is "
               "not followed";
      if (receive && exists && access(file.c_str(), W_OK) != 0)
        return file + " may not be written (" + std::strerror(code) + "); it is not replaced";
      if (receive)
        return "the folder of " + file + " may not be written (" + std::strerror(code) + ")";
      return file + " may not be read (" + std::strerror(code) + ")";
    }
    case 0:
      return receive ? "cannot make a new setup file for " + file : "cannot open " + file;
    default:
      return (receive ? "cannot make a new setup file for " : "cannot open ") + file + " (" +
             std::strerror(code) + ")";
  }
}

std::string errorMessage(bool receive, std::uint16_t code, std::uint32_t detail,
                         const std::string& file, const std::string& protocol,
                         catalogue::Backend backend) {
  switch (code) {
    case 0x12:
      return openCause(receive, file, detail);
    case 0x14:
      return file + " is not a setup file for this printer: its header does not name the " +
             "printer's protocol " + protocol;
    case 0x15:
      return file + " could not be checked against the printer's protocol";
    case 0x16:
      return file + " is damaged at byte " + std::to_string(detail) +
             ": no whole record starts there (a record cut short, without its ':' terminator, "
             "or bytes that are no records)";
    case 0x17:
      return file + " is larger than a setup file can be (more than " + std::to_string(detail) +
             " bytes)";
    case 0x01:
      return "not enough memory to read " + file;
    case 0x10:
      return file + " could not be read whole";
    case 0x11:
      return std::string("the new setup file could not be written") +
             (detail != 0 ? std::string(" (") + std::strerror(static_cast<int>(detail)) + ")"
                          : std::string());
    case 0x18:
      return "the printer's variable " + variableLabel(detail, backend) +
             " holds ':' inside its value, which a setup file cannot keep";
    case 0x20:
      return "the printer refused variable " + variableLabel(detail, backend) + ", result 640";
    case 0x21:
      return receive ? "the printer did not give its variable " + variableLabel(detail, backend)
                     : "the printer refused the file's variable " + variableLabel(detail, backend);
    default:
      return "the transfer reported error " + std::to_string(code);
  }
}

enum class Ending { complete, cancelled, failed };

struct Report {
  Ending ending = Ending::complete;
  std::optional<std::uint16_t> error;
  std::uint32_t errorDetail = 0;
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
      if (!report.error) {
        report.error = event.code;
        report.errorDetail = event.extra;
      }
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
  catalogue::Backend backend = catalogue::Backend::simulated;
  {
    Session session(options);
    backend = session.backend();
    Printer& printer = session.printer();
    protocol = printer.protocol().str();
    report = runTransfer(printer, receive, file, step, options.json);
  }
  // A cancel that came after the worker's last check did not stop anything; a receive
  // that replaced the file shows it.
  if (report.ending == Ending::cancelled && receive && identify(file) != before)
    report.ending = Ending::complete;

  // A file of only a header holds no settings: a receive never writes one, so it is
  // taken for a damaged file, although nothing in it is wrong as such.
  struct stat sent {};
  const bool headerOnly = !receive && report.ending == Ending::complete &&
                          stat(file.c_str(), &sent) == 0 && S_ISREG(sent.st_mode) &&
                          static_cast<std::size_t>(sent.st_size) == protocol.size();
  if (headerOnly)
    throw std::runtime_error("send failed: " + file + " holds no settings (only the header " +
                             protocol + "); nothing was sent to the printer");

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
      throw std::runtime_error(
          std::string(direction) + " failed: " +
          errorMessage(receive, *report.error, report.errorDetail, file, protocol, backend) + "; " +
          consequence);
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
        receive ? "copy the printer's settings into FILE"
                : "set the printer's settings from FILE. A damaged file (a record cut short or "
                  "without its ':' terminator, bytes that are no records) is refused with the "
                  "byte where the damage begins, before anything is sent. A file that holds "
                  "only its header holds no settings: nothing is sent, and the send fails.");
    command->add_option("FILE", arguments->file, "the setup file")->required();
    command->add_option("--step", arguments->step, "variables per progress event (0 counts as 1)")
        ->capture_default_str();
    command->callback([&options, arguments, receive] {
      runSetup(options, receive, arguments->file, arguments->step);
    });
  }
}

}  // namespace zoprt
