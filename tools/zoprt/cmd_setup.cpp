// zoprt setup receive FILE / zoprt setup send FILE: copy the printer's settings into a
// setup file or from one back into the printer, with a progress bar fed by the
// transfer's progress events. Ctrl-C cancels through the control object; a second
// Ctrl-C ends the tool at once (a receive still leaves the earlier file as it was).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>
#include <string>

#include "catalogue.hpp"
#include "commands.hpp"
#include "interrupt.hpp"
#include "json_shapes.hpp"
#include "output.hpp"
#include "setup_events.hpp"
#include "setup_file_view.hpp"
#include "setup_plan.hpp"
#include "variable_text.hpp"

namespace zoprt {

namespace {

using namespace std::chrono_literals;

// The largest file a send reads, as the library takes it.
constexpr std::size_t kMaxSetupFile = std::size_t{1} << 20;

// Progress on standard error: a bar on a terminal; elsewhere one line when the transfer
// starts and one when it ends ("progress N/TOTAL variables"), and with --verbose a line
// at every tenth of the list. A receive posts its events after the variables at 0, step,
// 2 x step, ...; a send after every step records set. The total is the printer's list
// for a receive and the file's records for a send, and a transfer that ran to its end
// did them all, so its last line (or the full bar) shows the total.
class ProgressDisplay {
 public:
  // The flags choose between three modes: quiet writes nothing, a terminal on standard error gets
  // the bar, and anything else gets lines, the first of which ("progress 0/N variables") is
  // written here. A step of 0 becomes 1, or update() would never get past the first variable.
  ProgressDisplay(bool quiet, bool verbose, bool receive, std::uint32_t variables, unsigned step)
      : quiet_(quiet),
        verbose_(verbose),
        bar_(!quiet && isatty(STDERR_FILENO) == 1),
        receive_(receive),
        total_(variables),
        step_(step == 0 ? 1 : step) {
    if (!quiet_ && !bar_) line(0);
  }

  // The transfer's progress event number `events`.
  void update(unsigned events) {
    // Events count from 1; with 0, events - 1 would wrap round to the largest unsigned value.
    if (events == 0) return;
    // With a step of 10, event 3 stands for variable 21 of a receive and for 30 records of a send.
    // The product is formed in 64 bits and then capped at the total, so that event 10 of a send
    // with 95 records shows 95 and not 100.
    const std::uint64_t done =
        receive_ ? std::uint64_t{events - 1} * step_ + 1 : std::uint64_t{events} * step_;
    show(static_cast<std::uint32_t>(std::min<std::uint64_t>(done, total_)));
  }
  // `done` variables of the total.
  void show(std::uint32_t done) {
    // Events still arrive after a cancel has stopped the display; drawing them would break into
    // the messages that follow.
    if (quiet_ || stopped_) return;
    // Kept even when nothing is printed for it, because stop() needs the last count for its
    // closing line.
    done_ = done;
    // Tenths are compared as whole numbers. With 50 variables and 0 shown last, 4 gives 40 / 50 =
    // 0 and prints nothing, while 5 gives 1 and prints. The total itself is left to stop().
    if (!bar_) {
      // Every tenth of the list, with --verbose.
      if (verbose_ && total_ != 0 &&
          std::uint64_t{done} * 10 / total_ > std::uint64_t{shown_} * 10 / total_ && done != total_)
        line(done);
      return;
    }
    constexpr unsigned kWidth = 40;
    // Of 50 variables, 25 fill 20 of the 40 places and show 50%. An empty list counts as full,
    // which also avoids a division by zero.
    const auto filled =
        static_cast<unsigned>(total_ == 0 ? kWidth : std::uint64_t{done} * kWidth / total_);
    const auto percent =
        static_cast<unsigned>(total_ == 0 ? 100 : std::uint64_t{done} * 100 / total_);
    // The carriage return draws each state over the one before. The line stays open until stop()
    // ends it.
    std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << percent << "% (" << done << "/" << total_ << " variables)" << std::flush;
    drawn_ = true;
  }
  void complete() {
    if (!quiet_ && !stopped_) {
      done_ = total_;  // a complete transfer did every variable of its total
      // The bar has to be redrawn at the total before stop() ends its line; without a bar, stop()
      // writes the total itself.
      if (bar_) show(done_);
    }
    stop();
  }
  // Ends the bar's line, or writes the closing line, so that messages stand on lines of
  // their own.
  void stop() {
    // A second call does nothing. runTransfer relies on this: it stops the display when a cancel
    // is requested and again when the transfer has ended.
    if (stopped_) return;
    if (bar_ && drawn_) std::cerr << std::endl;
    // A transfer that ended before its first variable has both counts at 0, so the opening line is
    // not repeated.
    if (!quiet_ && !bar_ && done_ != shown_) line(done_);
    stopped_ = true;
  }

 private:
  void line(std::uint32_t done) {
    shown_ = done;
    std::cerr << "progress " << done << "/" << total_ << " variables" << std::endl;
  }

  bool quiet_;
  bool verbose_;
  bool bar_;
  bool receive_;
  std::uint32_t total_;
  std::uint32_t step_;
  // The count on the last progress line written, whereas done_ is the last count reported. When
  // they differ, stop() owes a closing line.
  std::uint32_t shown_ = 0;
  std::uint32_t done_ = 0;
  // Set once a bar has been drawn, so that stop() does not end a line that was never begun.
  bool drawn_ = false;
  bool stopped_ = false;
};

// The mask keeps the text to six characters, which with the closing zero fit the 8 bytes: 0x10138
// becomes "0x0138".
std::string hexId(std::uint32_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id & 0xFFFF));
  return text;
}

// A variable as "0x0138 (location)", with its name where the port's backend gives one.
std::string variableLabel(std::uint32_t id, catalogue::Backend backend) {
  // Without a name in the backend's catalogue the label is the bare number.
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
      // These three codes do not tell whether the file or its folder refused, so the path is
      // examined again. lstat describes a symbolic link itself, where stat would describe its
      // target.
      struct stat info {};
      const bool exists = lstat(file.c_str(), &info) == 0;
      // This must come before the access() test, which follows a link and would answer for its
      // target.
      if (receive && exists && S_ISLNK(info.st_mode) && code == EACCES)
        return file +
               " is a symbolic link of another user in a shared sticky folder, which is "
               "not followed";
      if (receive && exists && access(file.c_str(), W_OK) != 0)
        return file + " may not be written (" + std::strerror(code) + "); it is not replaced";
      // For a receive only the folder is left to blame here: the file either does not exist or may
      // be written.
      if (receive)
        return "the folder of " + file + " may not be written (" + std::strerror(code) + ")";
      return file + " may not be read (" + std::strerror(code) + ")";
    }
    // The event carried no errno value, so the message gives no cause; strerror(0) would read like
    // a success.
    case 0:
      return receive ? "cannot make a new setup file for " + file : "cannot open " + file;
    default:
      return (receive ? "cannot make a new setup file for " : "cannot open ") + file + " (" +
             std::strerror(code) + ")";
  }
}

// The meaning of detail depends on the code: an errno value for 0x11 and 0x12, a byte offset for
// 0x16, the size limit for 0x17, and a variable's number for 0x18, 0x20 and 0x21. The text is the
// middle of a sentence: callers put the operation before it and the consequence after it. The
// checks in runSend and runDiff use it with 0x14 as well, so that a wrong protocol reads the same
// wherever it is found.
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

// What the events of one transfer add up to. progressEvents is the number of the last progress
// event and not a separate count, and progressCount is the variable whose address the library is
// given. The ending starts as complete and changes only for an error or a cancel.
struct Report {
  Ending ending = Ending::complete;
  std::optional<std::uint16_t> error;
  std::uint32_t errorDetail = 0;
  unsigned progressEvents = 0;
  std::uint32_t progressCount = 0;
};

// How much progress to show; quiet is set with --json.
struct Display {
  bool quiet = false;
  bool verbose = false;
};

// Runs one transfer and waits for its end: the control object is gone once the worker
// has posted its last event and let go of the printer object.
Report runTransfer(Printer& printer, bool receive, const std::string& file, unsigned step,
                   Display shown, std::uint32_t total) {
  // The worker is given this window and the address of report.progressCount, so neither may go out
  // of scope before it has ended. That is why the loop below waits for the worker even after a
  // cancel.
  IWindow window;
  auto* control = new ZoThreadControl;
  // The link has to be taken before the transfer starts: from then on the control object is no
  // longer ours and may already be gone when the call returns. The link can still be asked whether
  // it is alive.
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

  ProgressDisplay display(shown.quiet, shown.verbose, receive, total, step);
  bool cancelRequested = false;
  bool ended = false;
  // Called on this thread only, from the loop and from the final emptying of the queue, so it
  // needs no lock for report and display.
  auto handle = [&](const IWindowEvent& event) {
    if (event.kind == kProgressEvent) {
      report.progressEvents = event.code;
      display.update(event.code);
    } else if (event.kind == kErrorEvent) {
      // The first error is kept and later ones are dropped, so that code and detail come from the
      // same event.
      if (!report.error) {
        report.error = event.code;
        report.errorDetail = event.extra;
      }
    } else if (event.kind == kEndEvent) {
      ended = true;
    }
  };
  // Waiting at most 100 ms at a time lets the loop notice Ctrl-C even while a slow printer
  // produces no events. A cancel does not leave the loop: the worker stops at its next check and
  // still uses the window and the printer until then.
  for (;;) {
    if (InterruptGuard::requested() && !cancelRequested) {
      // The request is passed on once; otherwise the message would be repeated on every turn until
      // the worker ends.
      cancelRequested = true;
      link.setAction(ZoThreadControl::cancel);
      // Ends the bar's line first, so that the message does not land behind the bar.
      display.stop();
      if (!shown.quiet) std::cerr << "zoprt: cancelling at the next variable...\n";
    }
    // Silence for 100 ms does not prove the end; the control object must be gone as well. Events
    // can still arrive between the time-out and that test, so the queue is emptied once more.
    // Without that, a late error would be lost and a failed transfer would pass for a complete
    // one.
    if (std::optional<IWindowEvent> event = window.waitEvent(100ms)) {
      handle(*event);
    } else if (!link.isAlive()) {
      while (std::optional<IWindowEvent> rest = window.pollEvent()) handle(*rest);
      break;
    }
  }

  // An error outranks a cancel: a transfer that failed after Ctrl-C is reported as failed, with
  // its cause.
  if (report.error)
    report.ending = Ending::failed;
  else if (cancelRequested)
    report.ending = Ending::cancelled;  // refined by the caller from the file
  // The total is shown only if the end event was seen as well; otherwise the display stays at the
  // last count it was given.
  if (report.ending == Ending::complete && ended)
    display.complete();
  else
    display.stop();
  return report;
}

// The URI that serves the session's port: --uri, else the ports file's line; empty for
// zoprt's own simulated printer.
std::string portUri(const SessionOptions& options, const Session& session) {
  if (!options.uri.empty()) return options.uri;
  if (session.hasSimulator()) return {};
  // The first entry that matches both names decides. The rfind call with position 0 tests for a
  // prefix, so a "sim:" entry gives the empty string just as zoprt's own simulator does.
  for (const spooler::PortEntry& entry : spooler::configuredPorts())
    if (entry.computer == options.server && entry.port == options.port)
      return entry.uri.rfind("sim:", 0) == 0 ? std::string() : entry.uri;
  // A port without an entry gives the empty string too, so an empty result does not prove that the
  // printer is simulated.
  return {};
}

setupplan::Target targetOf(const SessionOptions& options, Session& session, Printer& printer) {
  setupplan::Target target;
  target.server = options.server;
  target.port = options.port;
  target.backend = session.backend();
  target.model = setupplan::modelOf(printer);
  target.uri = portUri(options, session);
  return target;
}

// After a receive: the origin note, appended after the last record. A file without it is
// still a whole setup file, so a failed append is a warning, not a failed receive.
void appendOrigin(const std::string& file, const setupplan::Target& target,
                  std::uint32_t variables) {
  const std::string note = setupfile::originNote(setupplan::originOf(target, variables));
  // Without O_CREAT, a file that has disappeared since the receive is not made again with nothing
  // but the note in it. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  bool written = false;
  if (fd >= 0) {
    struct stat info {};
    // The type is checked on the open descriptor and not on the name, so it is the file written to
    // that is tested. The note must go out in one write; a short count is a failure.
    written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              write(fd, note.data(), note.size()) == static_cast<ssize_t>(note.size());
    // close() stands on the left so that it runs even when the write failed. Its own failure
    // counts too, as an earlier write error may be reported only there.
    written = close(fd) == 0 && written;
  }
  if (!written)
    std::cerr << "zoprt: warning: the note on the file's origin could not be added to " << file
              << "; the file holds the settings, but a send cannot tell where they came from\n";
}

// What a transfer left for its report.
struct Transferred {
  Report report;
  std::string protocol;
  catalogue::Backend backend = catalogue::Backend::simulated;
};

// One transfer on the session's printer: `path` is what the library opens, `file` the name
// the messages give. A variable that the printer refused during a send is reported here,
// with the backend's reason, while the port's backend is still there to be asked.
Transferred transferIn(Session& session, const SessionOptions& options, bool receive,
                       const std::string& path, const std::string& file, unsigned step,
                       Display shown, std::optional<setupplan::Target> target,
                       std::uint32_t records = 0) {
  Transferred out;
  out.backend = session.backend();
  Printer& printer = session.printer();
  out.protocol = printer.protocol().str();
  // Read before the transfer starts and handed to refusalOf, as the mark from which this
  // transfer's failed exchanges count.
  const std::uint64_t sequenceBefore = spooler::failedExchangeSequence();
  // A receive counts the printer's list, a send the records of its file.
  const std::uint32_t total =
      receive ? static_cast<std::uint32_t>(printer.variables().size()) : records;
  out.report = runTransfer(printer, receive, path, step, shown, total);
  const Report& report = out.report;
  // This happens here and not in finishTransfer because the model, the backend and the variable
  // count come from the session's printer, which runSetup has let go by then.
  if (receive && report.ending == Ending::complete) {
    // runSetup passes no target, so it is worked out here, when it is needed; runSend has already
    // made one for its own checks.
    if (!target) target = targetOf(options, session, printer);
    appendOrigin(path, *target, static_cast<std::uint32_t>(printer.variables().size()));
  }
  // Only a send is reported here. A receive with the error 0x21 goes on to finishTransfer, which
  // also says what became of the file.
  if (!receive && report.error && (*report.error == 0x20 || *report.error == 0x21)) {
    if (!target) target = targetOf(options, session, printer);
    const auto id = static_cast<std::uint16_t>(report.errorDetail & 0xFFFF);
    const setupplan::Refusal refusal = setupplan::refusalOf(*target, id, sequenceBefore, 1);
    const std::string message =
        "the printer refused the file's variable " + setupplan::variableLabel(out.backend, id) +
        ": " + refusal.reason +
        "; the variables set before it stay set in the printer, the ones after it were not "
        "tried (--keep-going tries every one)";
    // The exception below bypasses finishTransfer, so the JSON object for this failure has to be
    // printed here.
    if (options.json) {
      nlohmann::json json = {{"direction", "send"},
                             {"file", file},
                             {"progressEvents", report.progressEvents},
                             {"progressCount", report.progressCount},
                             {"result", "failed"},
                             {"error", *report.error},
                             {"refused", {{"id", hexNumber(id, 4)}, {"reason", refusal.reason}}}};
      // The key is left out when the backend gave no code; the exception then carries 1.
      if (refusal.code) json["refused"]["code"] = *refusal.code;
      std::cout << json.dump(2) << "\n";
    }
    std::cout.flush();
    throw OperationFailed("setup send", refusal.code.value_or(1), message);
  }
  return out;
}

// Reports a transfer that ended; throws for one that did not complete.
void finishTransfer(const SessionOptions& options, bool receive, const std::string& path,
                    const std::string& file, const FileIdentity& before, Transferred done) {
  Report& report = done.report;
  // A cancel that came after the worker's last check did not stop anything; a receive
  // that replaced the file shows it.
  if (report.ending == Ending::cancelled && receive && identify(path) != before)
    report.ending = Ending::complete;

  // A file of only a header holds no settings: a receive never writes one, so it is
  // taken for a damaged file, although nothing in it is wrong as such.
  struct stat sent {};
  const bool headerOnly = !receive && report.ending == Ending::complete &&
                          stat(path.c_str(), &sent) == 0 && S_ISREG(sent.st_mode) &&
                          static_cast<std::size_t>(sent.st_size) == done.protocol.size();
  if (headerOnly)
    throw std::runtime_error("send failed: " + file + " holds no settings (only the header " +
                             done.protocol + "); nothing was sent to the printer");

  const char* direction = receive ? "receive" : "send";
  // Printed for every ending that gets this far and before the switch, so that a cancelled or
  // failed transfer has its JSON object out before the exception is thrown.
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

  // Used for a receive that was cancelled or failed. It rests on what stood at the path before the
  // transfer, since a cancelled receive that did replace the file has been turned into a complete
  // one above.
  const std::string fileState = before.exists ? file + " was left as it was" : "no file was made";
  switch (report.ending) {
    case Ending::complete:
      if (!options.json)
        std::cout << (receive ? "received the printer's settings into " + file
                              : "sent the settings of " + file + " to the printer")
                  << "\n";
      return;
    case Ending::cancelled:
      // Output already written goes out before the exception, so that it comes ahead of the
      // message.
      std::cout.flush();
      throw Interrupted(std::string(direction) + " cancelled: " +
                        (receive ? fileState
                                 : std::string("the variables set before the cancel stay set in "
                                               "the printer; ") +
                                       file + " is unchanged"));
    // The error is present here: runTransfer sets this ending only when it has recorded one, so it
    // can be read without a test.
    case Ending::failed: {
      // A send that failed before its first variable sent nothing.
      const bool variableFailed = *report.error == 0x20 || *report.error == 0x21;
      const std::string consequence =
          receive          ? fileState
          : variableFailed ? std::string(
                                 "the variables set before the failure stay set in the "
                                 "printer")
                           : std::string("nothing was sent to the printer");
      throw std::runtime_error(std::string(direction) + " failed: " +
                               errorMessage(receive, *report.error, report.errorDetail, file,
                                            done.protocol, done.backend) +
                               "; " + consequence);
    }
  }
}

void runSetup(const SessionOptions& options, bool receive, const std::string& file, unsigned step,
              Display shown) {
  // This must be taken before the transfer. finishTransfer compares it with the file afterwards to
  // see whether a receive replaced it, and a later look would miss the change.
  const FileIdentity before = identify(file);
  Transferred done;
  {
    // The session lives only for the transfer. Transferred carries the protocol and the backend
    // out of this block, so that finishTransfer can word its messages without a printer.
    Session session(options);
    done = transferIn(session, options, receive, file, file, step, shown, std::nullopt);
  }
  finishTransfer(options, receive, file, file, before, std::move(done));
}

// Used by receive and by send; only the options of send set force and keepGoing. With keepGoing
// the step has no effect, since progress then follows each setting.
struct SendArguments {
  std::string file;
  unsigned step = 1;
  bool force = false;
  bool keepGoing = false;
  bool verbose = false;
};

// A setup file read and checked by the tools' rules; throws with the cause when it cannot
// be read, and with the offset of the damage when it is damaged.
setupfile::Contents checkedFile(const std::string& file, const char* what, std::string* bytes) {
  // Filled by readSetupFile when it returns nothing. EFBIG gets a message of its own with the
  // limit of 1,048,576 bytes; other values go through openCause, in the wording for a file to be
  // read.
  int error = 0;
  std::optional<std::string> read = setupfile::readSetupFile(file, kMaxSetupFile, &error);
  if (!read) {
    const std::string consequence =
        std::string_view(what) == "send" ? "; nothing was sent to the printer" : "";
    if (error == EFBIG)
      throw std::runtime_error(std::string(what) + " failed: " + file +
                               " is larger than a setup file can be (more than " +
                               std::to_string(kMaxSetupFile) + " bytes)" + consequence);
    throw std::runtime_error(
        std::string(what) +
        " failed: " + openCause(false, file, static_cast<std::uint32_t>(error)) + consequence);
  }
  try {
    setupfile::Contents contents = setupfile::parse(*read);
    // The bytes are handed over only once they have parsed, so a caller never gets those of a
    // damaged file. runShow and runDiff pass null because they need only the contents.
    if (bytes != nullptr) *bytes = std::move(*read);
    return contents;
  } catch (const setupfile::DamagedFile& damage) {
    throw std::runtime_error(
        std::string(what) + " failed: " + file + " is damaged at byte " +
        std::to_string(damage.offset()) + ": " + damage.what() +
        (std::string_view(what) == "send" ? "; nothing was sent to the printer" : ""));
  }
}

// The notice goes to standard error, so it does not mix with JSON on standard output.
void noticeIgnored(const std::string& file, const setupfile::Contents& contents) {
  if (!contents.ignored.empty())
    std::cerr << "zoprt: notice: " << file
              << ": ignored after the last record: " << contents.ignored << "\n";
}

// A private copy of the checked bytes, so that the file the library sends is the file that
// was checked, whatever happens to FILE meanwhile. Removed when it goes.
class CheckedCopy {
 public:
  explicit CheckedCopy(const std::string& bytes) {
    // A TMPDIR that is set but empty counts as not set; the path would otherwise begin at the root
    // folder.
    const char* folder = std::getenv("TMPDIR");
    path_ =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zoprt-send-XXXXXX";
    // mkstemp creates the file and writes its unique name over the six X's in path_ itself, so
    // path_ names the copy from here on.
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary copy of the setup file");
    // One write has to take all the bytes. A short count is a failure, because the library would
    // otherwise be given a cut-off file.
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close() comes first, so that it runs whatever the write returned. The file is removed by
    // hand here, because the destructor does not run for an object whose constructor throws.
    if (close(fd) != 0 || !ok) {
      unlink(path_.c_str());
      throw std::runtime_error("cannot make a temporary copy of the setup file");
    }
  }
  ~CheckedCopy() { unlink(path_.c_str()); }
  // A second object with the same path would remove the file while the first still needs it.
  CheckedCopy(const CheckedCopy&) = delete;
  CheckedCopy& operator=(const CheckedCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// outcomes[i] must belong to entries[i], as the value shown for a variable that was set is taken
// from the entry at the same index. There may be fewer outcomes than entries, but not more.
void printOutcomes(catalogue::Backend backend, const std::vector<setupplan::Entry>& entries,
                   const std::vector<setupplan::Outcome>& outcomes) {
  std::string unchanged;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const setupplan::Outcome& o = outcomes[i];
    if (o.kind == setupplan::Outcome::Kind::unchanged) {
      // Unchanged variables are gathered by number into one last line, so that the lines above it
      // show only what was set or refused.
      unchanged += (unchanged.empty() ? "" : ", ") + hexNumber(o.id, 4);
      continue;
    }
    std::cout << setupplan::kindName(o.kind) << " " << setupplan::variableLabel(backend, o.id);
    if (o.kind == setupplan::Outcome::Kind::set)
      std::cout << ": " << setupplan::shownValue(backend, o.id, entries[i].value, false);
    if (o.kind == setupplan::Outcome::Kind::refused)
      std::cout << ": " << (o.code ? "result " + std::to_string(*o.code) + ", " : std::string())
                << o.reason;
    std::cout << "\n";
  }
  if (!unchanged.empty()) std::cout << "unchanged (already so): " << unchanged << "\n";
}

void runSend(const SessionOptions& options, const SendArguments& args) {
  std::string bytes;
  // The file is read and parsed before a session is opened, so a damaged or empty one is refused
  // without any contact with the printer. The bytes are kept for the private copy made further
  // down.
  const setupfile::Contents contents = checkedFile(args.file, "send", &bytes);
  if (contents.records.empty())
    throw std::runtime_error("send failed: " + args.file + " holds no settings (only the header " +
                             contents.protocol + "); nothing was sent to the printer");

  Session session(options);
  Printer& printer = session.printer();
  const catalogue::Backend backend = session.backend();
  const std::string protocol = printer.protocol().str();
  if (protocol.empty())
    throw std::runtime_error(
        "send failed: the printer's type or protocol is not known, so it has no settings to "
        "transfer; nothing was sent to the printer");
  // --force does not lift this check: a file with another protocol in its header is refused in any
  // case.
  if (contents.protocol != protocol)
    throw std::runtime_error(
        "send failed: " + errorMessage(false, 0x14, 0, args.file, protocol, backend) +
        "; nothing was sent to the printer");
  const setupplan::Target target = targetOf(options, session, printer);

  // A file without an origin note has nothing to compare. It counts as no mismatch and is treated
  // like a file from the same kind of printer.
  const std::optional<std::string> mismatch =
      contents.origin ? setupplan::originMismatch(*contents.origin, target) : std::nullopt;
  // --force lifts only this refusal. The mismatch itself is remembered, and it decides below
  // whether the values are held to this printer's form.
  if (mismatch && !args.force)
    throw std::runtime_error("send refused: " + *mismatch +
                             ". Nothing was sent; --force sends it after checking every value "
                             "against this printer's encoding");

  noticeIgnored(args.file, contents);
  std::vector<setupplan::Entry> entries = setupplan::compare(printer, contents, backend);
  // Values are held to the target's form only where the file comes from another kind of
  // printer: a file of the same kind holds what such a printer gave.
  if (!mismatch)
    for (auto& entry : entries) entry.misfit.reset();
  // One misfit refuses the whole send before the first variable is set, because a transfer that
  // stops half-way leaves the earlier settings changed. With --keep-going the misfits stay in the
  // entries, and sendEach deals with each one.
  if (mismatch && !args.keepGoing) {
    std::string misfits;
    std::size_t count = 0;
    constexpr std::size_t kListed = 10;
    // A value the printer already holds is not counted, even if it does not fit. The count goes on
    // past the tenth misfit while the list does not: 13 misfits give ten lines and "and 3 more".
    for (const auto& entry : entries)
      if (entry.misfit && !entry.unchanged() && ++count <= kListed) {
        misfits += "\n  " + setupplan::variableLabel(backend, entry.id) + " " +
                   setupplan::shownValue(backend, entry.id, entry.value, true) + ": " +
                   *entry.misfit;
      }
    if (count > kListed) misfits += "\n  and " + std::to_string(count - kListed) + " more";
    if (count != 0)
      throw std::runtime_error("send refused: " + std::to_string(count) + " values of " +
                               args.file +
                               " do not fit this printer, so nothing was sent:" + misfits);
  }
  if (std::optional<std::string> none = setupplan::acceptsNoSettings(printer, target, entries))
    throw std::runtime_error("send refused: the printer accepts no settings at all (" + *none +
                             "); nothing was sent");

  if (!args.keepGoing) {
    // The copy has to outlive both calls below: the library opens it by its path, and
    // finishTransfer looks at that path again.
    CheckedCopy copy(bytes);
    // The library gets the path of the copy, while messages and JSON name the file the user gave.
    // The number of records is the total for the progress display.
    Transferred done = transferIn(session, options, false, copy.path(), args.file, args.step,
                                  {options.json, args.verbose}, target,
                                  static_cast<std::uint32_t>(contents.records.size()));
    finishTransfer(options, false, copy.path(), args.file, identify(args.file), std::move(done));
    return;
  }

  // Ctrl-C stops before the next setting; the ones set so far stay set.
  InterruptGuard interruptGuard;
  // Here progress counts entries and not events, so the display is fed through show() and --step
  // is not used.
  ProgressDisplay display(options.json, args.verbose, false,
                          static_cast<std::uint32_t>(entries.size()), 1);
  // The first callback passes on the number of entries done so far, and the second tells sendEach
  // whether to stop. What comes back are the outcomes of the entries it got to.
  const std::vector<setupplan::Outcome> outcomes = setupplan::sendEach(
      printer, target, entries,
      [&](std::size_t done) { display.show(static_cast<std::uint32_t>(done)); },
      [] { return InterruptGuard::requested(); });
  // Fewer outcomes than entries mean that the sending was stopped. A Ctrl-C that comes after the
  // last setting leaves the sizes equal, and the run is reported as a normal one.
  if (outcomes.size() < entries.size()) {
    display.stop();
    // Only variables that were really set are counted; those refused or unchanged are no part of
    // what stays behind in the printer.
    std::size_t set = 0;
    for (const auto& o : outcomes) set += o.kind == setupplan::Outcome::Kind::set ? 1 : 0;
    throw Interrupted("send cancelled: the " + std::to_string(set) +
                      " settings set before the cancel stay set in the printer; " + args.file +
                      " is unchanged");
  }
  display.complete();
  // The same summary supplies the counts for the JSON and the text output, so the two cannot
  // disagree.
  nlohmann::json summary = setupplan::outcomesJson(backend, outcomes);
  const auto refused = summary["refused"].get<std::size_t>();
  if (options.json) {
    summary["direction"] = "send";
    summary["file"] = args.file;
    summary["result"] = refused == 0 ? "complete" : "failed";
    printJson(summary);
  } else {
    printOutcomes(backend, entries, outcomes);
    std::cout << summary["set"] << " set, " << refused << " refused, " << summary["unchanged"]
              << " unchanged\n";
  }
  // This comes after the outcomes are printed, so the full list is out even though the command
  // then fails.
  if (refused != 0) {
    // The error carries the backend's code of the first refusal that has one.
    std::uint32_t code = 1;
    // Refusals without a code are passed over: with the codes none, 640 and 5 in this order the
    // error carries 640. If no refusal has one, it stays at 1.
    for (const auto& o : outcomes)
      if (o.kind == setupplan::Outcome::Kind::refused && o.code) {
        code = *o.code;
        break;
      }
    throw OperationFailed("setup send", code,
                          "the printer refused " + std::to_string(refused) + " of " +
                              std::to_string(outcomes.size()) + " settings");
  }
}

// The backend whose encoding a file's values are in: its origin's, else `fallback`.
catalogue::Backend fileBackend(const setupfile::Contents& contents, catalogue::Backend fallback) {
  // A backend name that backendFromName does not know leads to the fallback as well, just like a
  // missing note.
  if (contents.origin)
    if (auto backend = vartext::backendFromName(contents.origin->backend)) return *backend;
  return fallback;
}

nlohmann::json originJson(const std::optional<setupfile::Origin>& origin) {
  // A file without a note gives null for the whole origin; a note with an empty field gives null
  // for that field only.
  if (!origin) return nullptr;
  auto orNull = [](const std::string& s) {
    return s.empty() ? nlohmann::json() : nlohmann::json(s);
  };
  return {{"backend", orNull(origin->backend)},
          {"model", orNull(origin->model)},
          {"uri", orNull(origin->uri)},
          {"time", orNull(origin->time)},
          {"variables", origin->variables ? nlohmann::json(*origin->variables) : nlohmann::json()}};
}

// Lists a file without opening a session, so no printer is needed. The hex choice affects the text
// listing only.
void runShow(const SessionOptions& options, const std::string& file, bool hex) {
  const setupfile::Contents contents = checkedFile(file, "show", nullptr);
  noticeIgnored(file, contents);
  // Without an origin note the header tells the variable list but not what the values
  // mean: they are shown as bytes.
  const std::optional<catalogue::Backend> origin =
      contents.origin ? vartext::backendFromName(contents.origin->backend) : std::nullopt;
  // This is also false when there is a note but its backend name is not recognised. The text
  // listing then names the source and still shows the values as bytes.
  const bool known = origin.has_value();
  // The simulated backend is only there so that variableJson has one to work with when the origin
  // is not known; the name it would give is replaced by null below.
  const catalogue::Backend names = origin.value_or(catalogue::Backend::simulated);
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : contents.records) {
      nlohmann::json item = variableJson(r.id, r.value, names);
      if (!known) item["name"] = nullptr;
      // valueText is null in two cases: the encoding is not known, or toText has no text for this
      // value.
      const auto text = known ? vartext::toText(names, r.id, r.value) : std::nullopt;
      item["valueText"] = text ? nlohmann::json(*text) : nlohmann::json();
      list.push_back(std::move(item));
    }
    printJson({{"file", file},
               {"protocol", contents.protocol},
               {"origin", originJson(contents.origin)},
               {"count", contents.records.size()},
               {"settings", list}});
    return;
  }
  std::cout << file << ": " << contents.protocol << " setup file, " << contents.records.size()
            << " settings\n";
  if (contents.origin) {
    const setupfile::Origin& o = *contents.origin;
    std::cout << "received from: " << setupplan::printerDescription(o.backend, o.model)
              << (o.uri.empty() ? "" : " at " + o.uri) << (o.time.empty() ? "" : ", " + o.time)
              << "\n";
  } else {
    std::cout << "received from: not recorded (no origin note); values shown as bytes\n";
  }
  for (const auto& r : contents.records) {
    std::cout << (known ? setupplan::variableLabel(names, r.id) : hexNumber(r.id, 4)) << ": ";
    if (known) {
      std::cout << setupplan::shownValue(names, r.id, r.value, hex);
    } else {
      // An empty value gets a word of its own, since its hex form would leave nothing after the
      // colon.
      std::cout << (r.value.empty() ? std::string("(empty)")
                                    : hexBytes(r.value.data(), r.value.size()));
    }
    std::cout << "\n";
  }
}

// Sets nothing itself. It puts the printer's present values beside those of the file, using the
// same compare step as runSend, and shows the entries that differ.
void runDiff(const SessionOptions& options, const std::string& file, bool hex) {
  const setupfile::Contents contents = checkedFile(file, "diff", nullptr);
  noticeIgnored(file, contents);
  Session session(options);
  Printer& printer = session.printer();
  const catalogue::Backend backend = session.backend();
  const std::string protocol = printer.protocol().str();
  if (contents.protocol != protocol)
    throw std::runtime_error(
        "diff failed: " + errorMessage(false, 0x14, 0, file, protocol, backend) +
        " (the file is for a " + contents.protocol + " printer)");
  const setupplan::Target target = targetOf(options, session, printer);
  // A mismatch does not stop a comparison as it stops a send. It is passed on in the JSON output
  // and noted after the text.
  const std::optional<std::string> mismatch =
      contents.origin ? setupplan::originMismatch(*contents.origin, target) : std::nullopt;
  // The two sides may be encoded differently: a file from another backend is shown in its own
  // encoding, and the printer's current value in that of the printer.
  const catalogue::Backend source = fileBackend(contents, backend);
  const std::vector<setupplan::Entry> entries = setupplan::compare(printer, contents, backend);

  if (options.json) {
    nlohmann::json out = setupplan::diffJson(backend, source, entries, mismatch);
    out["file"] = file;
    printJson(out);
    return;
  }
  std::size_t changes = 0;
  for (const auto& e : entries) {
    // Skipped entries still count in the closing line: 3 differences in a file of 120 settings
    // give "3 of 120 settings would change".
    if (e.unchanged()) continue;
    ++changes;
    std::cout << setupplan::variableLabel(backend, e.id) << ": "
              << (e.current ? setupplan::shownValue(backend, e.id, *e.current, hex)
                            : std::string("(could not be read)"))
              << " -> " << setupplan::shownValue(source, e.id, e.value, hex) << "\n";
  }
  std::cout << changes << " of " << entries.size() << " settings would change\n";
  if (mismatch) std::cout << "note: " << *mismatch << "; a send needs --force\n";
}

}  // namespace

// Only sets up the commands; the work starts when CLI11 runs a callback. The callbacks hold
// options by reference, so it must outlive the parsing and is read only after its values are
// filled in.
void addSetupCommands(CLI::App& app, SessionOptions& options) {
  CLI::App* setup =
      app.add_subcommand("setup", "copy the printer's settings to or from a setup file");
  // Exactly one of the four subcommands has to be given.
  setup->require_subcommand(1);

  // CLI11 stores references to these fields, which are filled after this function has returned.
  // The shared pointer captured by the callback keeps them alive until then.
  auto receiveArgs = std::make_shared<SendArguments>();
  CLI::App* receive = setup->add_subcommand(
      "receive",
      "copy the printer's settings into FILE; a line after the last record notes the backend, "
      "model and URI (without credentials) of the printer, the time and the variable count");
  receive->add_option("FILE", receiveArgs->file, "the setup file")->required();
  receive->add_option("--step", receiveArgs->step, "variables per progress event (0 counts as 1)")
      ->capture_default_str();
  receive->add_flag("--verbose", receiveArgs->verbose,
                    "without a terminal, a progress line at every tenth of the list");
  receive->callback([&options, receiveArgs] {
    // --json turns the progress display off as well, through the first member of Display.
    runSetup(options, true, receiveArgs->file, receiveArgs->step,
             {options.json, receiveArgs->verbose});
  });

  auto sendArgs = std::make_shared<SendArguments>();
  CLI::App* send = setup->add_subcommand(
      "send",
      "set the printer's settings from FILE. A damaged file (a record cut short or without its "
      "':' terminator, bytes that are no records) is refused with the byte where the damage "
      "begins, before anything is sent; blanks and the origin note after the last record are "
      "ignored with a notice. A file from another backend kind or model is refused unless "
      "--force. A file that holds only its header holds no settings: nothing is sent, and the "
      "send fails.");
  send->add_option("FILE", sendArgs->file, "the setup file")->required();
  send->add_option("--step", sendArgs->step, "variables per progress event (0 counts as 1)")
      ->capture_default_str();
  send->add_flag("--force", sendArgs->force,
                 "send a file of another backend kind or model, once every value fits this "
                 "printer's encoding");
  send->add_flag("--keep-going", sendArgs->keepGoing,
                 "try every setting and report each as set, refused (with the reason) or "
                 "unchanged; exit status 1 when any was refused");
  send->add_flag("--verbose", sendArgs->verbose,
                 "without a terminal, a progress line at every tenth of the list");
  send->callback([&options, sendArgs] { runSend(options, *sendArgs); });

  // A single string and a flag are enough here, so each has its own shared pointer. Both are bound
  // by reference and kept alive by the callback, as with the arguments above.
  auto showFile = std::make_shared<std::string>();
  auto showHex = std::make_shared<bool>(false);
  CLI::App* show = setup->add_subcommand(
      "show",
      "list FILE's settings by name and value, in the encoding of the printer it came from");
  show->add_option("FILE", *showFile, "the setup file")->required();
  show->add_flag("--hex", *showHex, "show every value as hex bytes");
  show->callback([&options, showFile, showHex] { runShow(options, *showFile, *showHex); });

  auto diffFile = std::make_shared<std::string>();
  auto diffHex = std::make_shared<bool>(false);
  CLI::App* diff = setup->add_subcommand(
      "diff", "compare FILE with the printer's settings: only what a send would change");
  diff->add_option("FILE", *diffFile, "the setup file")->required();
  diff->add_flag("--hex", *diffHex, "show every value as hex bytes");
  diff->callback([&options, diffFile, diffHex] { runDiff(options, *diffFile, *diffHex); });
}

}  // namespace zoprt
