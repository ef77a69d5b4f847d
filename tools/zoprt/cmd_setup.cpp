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

#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kErrorEvent = 0x8001;
constexpr std::uint16_t kProgressEvent = 9;
constexpr std::uint16_t kEndEvent = 10;
constexpr int kCancelledStatus = 130;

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

// The progress bar on a terminal, plain "progress N/TOTAL" lines elsewhere. TOTAL is the
// number of progress events the transfer posts when it runs to its end.
class ProgressDisplay {
 public:
  ProgressDisplay(bool quiet, std::uint32_t total)
      : quiet_(quiet), bar_(!quiet && isatty(STDOUT_FILENO) == 1), total_(total) {}

  void update(unsigned events) {
    if (quiet_ || stopped_) return;
    if (!bar_) {
      std::cout << "progress " << events << "/" << total_ << std::endl;
      return;
    }
    draw(std::min<unsigned>(events, total_), total_);
  }
  void complete() {
    if (bar_ && !stopped_) draw(total_, total_);
    stop();
  }
  // Ends the bar's line, so that messages stand on lines of their own.
  void stop() {
    if (bar_ && drawn_ && !stopped_) std::cout << std::endl;
    stopped_ = true;
  }

 private:
  void draw(unsigned done, unsigned total) {
    constexpr unsigned kWidth = 40;
    const unsigned filled = total == 0 ? kWidth : done * kWidth / total;
    const unsigned percent = total == 0 ? 100 : done * 100 / total;
    std::cout << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << percent << "% (" << done << "/" << total << ")" << std::flush;
    drawn_ = true;
  }

  bool quiet_;
  bool bar_;
  std::uint32_t total_;
  bool drawn_ = false;
  bool stopped_ = false;
};

std::string hexId(std::uint32_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id & 0xFFFF));
  return text;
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
                         const std::string& file, const std::string& protocol) {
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
      return "the printer's variable " + hexId(detail) +
             " holds ':' inside its value, which a setup file cannot keep";
    case 0x20:
      return "the printer refused variable " + hexId(detail) + " (result 640)";
    case 0x21:
      return receive ? "the printer did not give its variable " + hexId(detail)
                     : "the printer refused the file's variable " + hexId(detail);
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

  // The announced count is the list length divided by the step, rounded down. A receive
  // posts after the variables at 0, step, 2 x step, ..., one event more when the step does
  // not divide the list, so its lines would otherwise end past their total ("24/23").
  std::uint32_t total = report.progressCount;
  if (receive) {
    const std::size_t listLength = printer.variables().size();
    const std::size_t perEvent = step == 0 ? 1 : step;  // the library counts 0 as 1
    total = static_cast<std::uint32_t>((listLength + perEvent - 1) / perEvent);
  }
  ProgressDisplay display(quiet, total);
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
  {
    Session session(options);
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
      std::cerr << "zoprt: " << direction << " cancelled: "
                << (receive ? fileState
                            : std::string("the variables set before the cancel stay set in the "
                                          "printer; ") +
                                  file + " is unchanged")
                << "\n";
      std::cout.flush();
      std::exit(kCancelledStatus);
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
          std::string(direction) +
          " failed: " + errorMessage(receive, *report.error, report.errorDetail, file, protocol) +
          "; " + consequence);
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
