/*
 * Runs quick-setup transfers as background jobs, each on a thread of its own, and reports them as
 * JSON. receive(), send() and clone() go through start(), which marks the printers in busy_,
 * stores the Job and launches run(); the last locked step of run() records the result and frees
 * the printers. Readers and job threads share the jobs under mutex_, and fleet_.changed() is
 * called once that lock is released. preview() and previewClone() make no job: they open the
 * printer and compare in the caller's thread. The files live in a temporary folder that the
 * constructor makes and the destructor removes after joining the threads.
 */
#include "setup_jobs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>

#include "../output.hpp"
#include "../setup_events.hpp"
#include "../setup_file_view.hpp"
#include "../variable_text.hpp"

namespace zoprt::serve {

namespace {

using namespace std::chrono_literals;

// What the transfer's error event says; `detail` is the event's extra word (a variable's
// identifier, a byte offset or a size, by the code).
std::string transferError(bool receive, std::uint16_t code, std::uint32_t detail) {
  // The detail is formatted as a variable's identifier for every code, but only the variable
  // errors use that text. Code 0x16 reads the same number as an offset: a detail of 300 gives
  // "damaged at byte 300". Codes 0x12 and 0x21 also need the direction, because they word a
  // receive and a send differently.
  const std::string variable = hexNumber(detail, 4);
  switch (code) {
    case 0x12:
      return receive ? "the setup file could not be made" : "the setup file could not be opened";
    case 0x14:
      return "the setup file is not for this printer's protocol";
    case 0x15:
      return "the setup file could not be checked against the printer's protocol";
    case 0x16:
      return "the setup file is damaged at byte " + std::to_string(detail);
    case 0x17:
      return "the setup file is larger than a setup file can be";
    case 0x01:
      return "not enough memory to read the setup file";
    case 0x10:
      return "the setup file could not be read whole";
    case 0x11:
      return "the new setup file could not be written";
    case 0x18:
      return "the printer's variable " + variable +
             " holds ':' inside its value, which a setup file cannot keep";
    case 0x20:
      return "the printer refused variable " + variable + " (result 640)";
    case 0x21:
      return receive ? "the printer did not give its variable " + variable
                     : "the printer refused the file's variable " + variable;
    default:
      return "the transfer reported error " + std::to_string(code);
  }
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, not an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port's line in the ports file, for its URI.
std::optional<spooler::PortEntry> configuredEntry(const PortRef& ref) {
  // Both the computer and the port must match, and the first match wins. No match is an ordinary
  // result: backendOf() then falls back to simulated and targetOf() leaves the URI unset.
  for (const spooler::PortEntry& entry : spooler::configuredPorts())
    if (entry.computer == ref.server && entry.port == ref.port) return entry;
  return std::nullopt;
}

// After a receive: the note on the file's origin, after its last record. A file without
// it is still whole, so a failed append leaves the receive complete.
bool appendOrigin(const std::string& path, const setupplan::Target& target,
                  std::uint32_t variables) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string note = setupfile::originNote(setupplan::originOf(target, variables));
  out.write(note.data(), static_cast<std::streamsize>(note.size()));
  // A stream keeps its failed state, so this one test covers the open, the write and the flush.
  return static_cast<bool>(out.flush());
}

// A refused send names the cause: the printer's object, or the content of the file.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Shared by preview() and run(), so that a damaged file is reported in the same words whether it
// is only compared or about to be sent.
std::string damageMessage(const setupfile::DamagedFile& damage) {
  return "the setup file is damaged at byte " + std::to_string(damage.offset()) + ": " +
         damage.what();
}

// The checks before a send to `printer` (initialised): the file's protocol, its origin
// against the printer's (unless forced), every value's form when the origin differs, and
// whether the printer accepts settings at all. Throws Refused with the reason.
std::vector<setupplan::Entry> prepareSend(Printer& printer, const setupplan::Target& target,
                                          const setupfile::Contents& contents, bool force) {
  // The protocol is compared first and "force" has no say in it: a file for another protocol is
  // refused whatever the caller asks.
  if (contents.protocol != printer.protocol().str())
    throw Refused("the setup file is not for this printer's protocol (the file is for a " +
                  contents.protocol + " printer, this one speaks " + printer.protocol().str() +
                  ")");
  // A file without an origin note counts as matching, since there is nothing to compare. It
  // therefore needs no "force", and its misfits are cleared below as for a file from the same kind
  // of printer.
  const std::optional<std::string> mismatch =
      contents.origin ? setupplan::originMismatch(*contents.origin, target) : std::nullopt;
  // "force" lifts only this refusal. The check of the values below still applies, so a forced file
  // with a value that does not fit is refused all the same.
  if (mismatch && !force)
    throw Refused(*mismatch +
                  "; send it anyway with \"force\", once every value fits this printer");
  std::vector<setupplan::Entry> entries = setupplan::compare(printer, contents, target.backend);
  // Without a mismatch of origin the form of the values is not held against the file, so the marks
  // are removed before the count.
  if (!mismatch)
    for (auto& entry : entries) entry.misfit.reset();
  std::string misfits;
  std::size_t count = 0;
  // Entries that the printer already holds are skipped, as they change nothing. Every other misfit
  // is counted but only the first five are named: with 7 misfits the message lists five and ends
  // with "and 2 more".
  for (const auto& entry : entries)
    if (entry.misfit && !entry.unchanged() && ++count <= 5)
      misfits += " " + hexNumber(entry.id, 4) + " (" + *entry.misfit + ");";
  if (count != 0)
    throw Refused(std::to_string(count) + " values do not fit this printer:" + misfits +
                  (count > 5 ? " and " + std::to_string(count - 5) + " more" : std::string()));
  if (std::optional<std::string> none = setupplan::acceptsNoSettings(printer, target, entries))
    throw Refused("the printer accepts no settings at all (" + *none + ")");
  return entries;
}

}  // namespace

// In a PortRef the value simulated can also mean that no kind was named, so it is not taken at its
// word: the simulator flag is asked next, then the URI in the ports file. Simulated is the answer
// only when these give nothing else.
catalogue::Backend backendOf(const PortRef& ref) {
  // The kind that the port's URI names, where the ref was made with it.
  if (ref.backend != catalogue::Backend::simulated) return ref.backend;
  if (ref.simulator) return catalogue::Backend::simulated;
  if (auto entry = configuredEntry(ref)) return catalogue::backendOfUri(entry->uri);
  return catalogue::Backend::simulated;
}

// The printer must be initialised already, as its model is read from it. The URI is filled in only
// for a port found in the ports file whose URI does not begin with "sim:"; otherwise it keeps its
// default.
setupplan::Target targetOf(const PortRef& ref, Printer& printer) {
  setupplan::Target target;
  target.server = ref.server;
  target.port = ref.port;
  target.backend = backendOf(ref);
  target.model = setupplan::modelOf(printer);
  if (!ref.simulator)
    if (auto entry = configuredEntry(ref); entry && entry->uri.rfind("sim:", 0) != 0)
      target.uri = entry->uri;
  return target;
}

// Lists the identifiers of a file's records in file order, so that a count of records done can be
// turned into names. A header longer than the file gives an empty list, and bytes after the last
// ':' are ignored.
std::vector<std::uint16_t> setupFileIds(const std::string& bytes, std::size_t headerLength) {
  std::vector<std::uint16_t> ids;
  if (headerLength > bytes.size()) return ids;
  std::size_t at = headerLength;
  while (at < bytes.size()) {
    std::size_t end = bytes.find(':', at);
    if (end == std::string::npos) break;
    // Two colons in a row end one record together, so the second is skipped too; otherwise the
    // next record would seem to start at a colon.
    if (end + 1 < bytes.size() && bytes[end + 1] == ':') ++end;
    // The first two bytes are the identifier, high byte first. With a header of 3 bytes and then
    // 01 02 'x' ':', the colon is found at 6, 6 - 3 is at least 2, 0x0102 is added and the scan
    // goes on at 7. A shorter piece has no identifier and adds nothing.
    if (end - at >= 2)
      ids.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                               static_cast<unsigned char>(bytes[at + 1])));
    at = end + 1;
  }
  return ids;
}

// The kind, printers, upload and force flag are set before the thread starts. What changes while
// it runs and is shown to readers is written under mutex_; cancelRequested is atomic because the
// job's thread reads it without the lock.
struct SetupJobs::Job {
  std::uint64_t id = 0;
  std::string kind;  // "receive", "send", "clone"
  std::size_t printer = 0;
  std::optional<std::size_t> target;
  std::string upload;
  std::string state = "running";  // then "complete", "cancelled" or "failed"
  std::string phase;              // "receive" or "send" while running
  unsigned progress = 0;
  unsigned total = 0;
  std::string message;
  std::vector<std::string> variablesSet;
  std::optional<std::uint16_t> error;
  bool force = false;  // send a file of another backend kind or model
  Json outcomes;       // a clone's report of every setting, null until it has one
  std::atomic<bool> cancelRequested{false};
  std::thread monitor;
};

// mkdtemp() replaces the XXXXXX in place, so afterwards base holds the real name of a new folder
// that only this user can enter. Without the folder no job could store its file, so a failure ends
// the construction.
SetupJobs::SetupJobs(Fleet& fleet) : fleet_(fleet) {
  std::string base = std::filesystem::temp_directory_path().string() + "/zoprt-serve-XXXXXX";
  if (mkdtemp(base.data()) == nullptr)
    throw std::runtime_error("cannot make a folder for setup files under " +
                             std::filesystem::temp_directory_path().string());
  folder_ = base;
}

// Asks every job to cancel, then waits for all threads. Ended jobs are included, because their
// threads still have to be joined; the flag means nothing to them any more.
SetupJobs::~SetupJobs() {
  std::vector<Job*> running;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) {
      job->cancelRequested = true;
      running.push_back(job.get());
    }
  }
  // Joined without the lock: run() takes mutex_ for its progress and its result, so a join under
  // the lock would wait for a thread that waits for the lock.
  for (Job* job : running)
    if (job->monitor.joinable()) job->monitor.join();
  // The folder goes only after the threads have ended, since they write into it. The error code
  // form is used because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// One fixed name per printer, so a later receive from the same printer takes the place of the
// earlier file. The files of sends and clones carry the job's number instead and are deleted at
// the job's end.
std::string SetupJobs::receivedPath(std::size_t printer) const {
  return folder_ + "/printer-" + std::to_string(printer) + ".qs";
}

std::optional<std::string> SetupJobs::receivedFile(std::size_t printer) const {
  const std::string path = receivedPath(printer);
  if (!identify(path).exists) return std::nullopt;
  return path;
}

std::uint64_t SetupJobs::receive(std::size_t printer) {
  return start("receive", printer, {}, {}, false);
}

// The size is checked before a job exists, so an oversized upload is refused with an exception and
// leaves no entry in the list. A file of exactly kMaxFileSize bytes is accepted.
std::uint64_t SetupJobs::send(std::size_t printer, const std::string& fileBytes, bool force) {
  if (fileBytes.size() > kMaxFileSize) throw std::runtime_error("the setup file is too large");
  return start("send", printer, {}, fileBytes, force);
}

// Compares the protocols from the last snapshots for an early refusal. When either printer has no
// identity yet the check is skipped, and prepareSend() still refuses another protocol before
// anything is sent.
std::uint64_t SetupJobs::clone(std::size_t from, std::size_t to, bool force) {
  if (from == to) throw std::runtime_error("a printer cannot be cloned onto itself");
  const Json a = fleet_.at(from).snapshot().identity;
  const Json b = fleet_.at(to).snapshot().identity;
  if (a.is_object() && b.is_object() && a["protocol"] != b["protocol"])
    throw std::runtime_error(
        "the two printers speak different protocols (" + a["protocol"].get<std::string>() +
        " and " + b["protocol"].get<std::string>() + "), so one's settings do not fit the other");
  return start("clone", from, to, {}, force);
}

namespace {

// A printer object of its own for a watched port, initialised; throws Refused when it
// cannot be.
std::unique_ptr<Printer> openPrinter(const PortRef& ref) {
  auto printer = std::make_unique<Printer>(IString(ref.server.c_str()), IString(ref.port.c_str()),
                                           ZoPrtObj::netAccessNone, 0);
  if (const std::uint32_t init = printer->bidiInitialize(0); init != 0)
    throw Refused(OperationFailed("bidiInitialize", init).what());
  return printer;
}

// Follows the checks of a send but sends nothing. Another protocol is still refused, while a
// different origin is only passed on in the result, so that the caller can show it before asking
// for "force".
Json previewOn(const PortRef& ref, const setupfile::Contents& contents) {
  std::unique_ptr<Printer> printer = openPrinter(ref);
  if (contents.protocol != printer->protocol().str())
    throw Refused("the setup file is not for this printer's protocol (the file is for a " +
                  contents.protocol + " printer, this one speaks " + printer->protocol().str() +
                  ")");
  const setupplan::Target target = targetOf(ref, *printer);
  const std::optional<std::string> mismatch =
      contents.origin ? setupplan::originMismatch(*contents.origin, target) : std::nullopt;
  // The file's values are described by the backend kind that its origin names. A file without an
  // origin, or with a name that is not recognised, is taken to be of the target's kind.
  catalogue::Backend source = target.backend;
  if (contents.origin)
    if (auto named = vartext::backendFromName(contents.origin->backend)) source = *named;
  const auto entries = setupplan::compare(*printer, contents, target.backend);
  return setupplan::diffJson(target.backend, source, entries, mismatch);
}

}  // namespace

// Damage is rethrown as a std::runtime_error with the byte offset in its text, so callers need not
// know the parser's own exception type.
Json SetupJobs::preview(std::size_t printer, const std::string& fileBytes) {
  if (printer >= fleet_.size()) throw std::out_of_range("no such printer");
  setupfile::Contents contents;
  try {
    contents = setupfile::parse(fileBytes);
  } catch (const setupfile::DamagedFile& damage) {
    throw std::runtime_error(damageMessage(damage));
  }
  return previewOn(fleet_.at(printer).ref(), contents);
}

// Builds in memory what a receive would write to a file, origin included, then compares it like an
// uploaded file. A single variable that cannot be read ends the preview, so it never shows a
// partial list.
Json SetupJobs::previewClone(std::size_t from, std::size_t to) {
  if (from >= fleet_.size() || to >= fleet_.size()) throw std::out_of_range("no such printer");
  if (from == to) throw std::runtime_error("a printer cannot be cloned onto itself");
  // The first printer's settings as its receive would write them.
  const PortRef& source = fleet_.at(from).ref();
  std::unique_ptr<Printer> a = openPrinter(source);
  setupfile::Contents contents;
  contents.protocol = a->protocol().str();
  for (const auto& v : a->variables()) {
    // The identifier is two bytes, high byte first: 0x01 and 0x2C give 0x012C.
    const auto id = static_cast<std::uint16_t>(v.id[0] << 8 | v.id[1]);
    VariableRead read = readVariable(*a, id);
    if (read.result != 0)
      throw Refused("the first printer did not give its variable " + hexNumber(id, 4));
    contents.records.push_back({id, std::move(read.value), 0});
  }
  contents.origin = setupplan::originOf(targetOf(source, *a),
                                        static_cast<std::uint32_t>(contents.records.size()));
  return previewOn(fleet_.at(to).ref(), contents);
}

// Throws std::out_of_range for an unknown printer and std::runtime_error for a busy one; in both
// cases nothing has been registered. A clone needs both of its printers free and holds both until
// it ends.
std::uint64_t SetupJobs::start(std::string kind, std::size_t printer,
                               std::optional<std::size_t> target, std::string upload, bool force) {
  if (printer >= fleet_.size() || (target && *target >= fleet_.size()))
    throw std::out_of_range("no such printer");
  Job* job = nullptr;
  std::uint64_t id = 0;
  std::vector<std::unique_ptr<Job>> pruned;
  {
    std::lock_guard lock(mutex_);
    if (busy_.count(printer) != 0 || (target && busy_.count(*target) != 0))
      throw std::runtime_error("the printer is busy with another quick setup");
    // Only the last kKeptJobs ended jobs are kept; their threads have done their work.
    std::size_t ended = 0;
    for (const auto& [key, kept] : jobs_) ended += kept->state != "running" ? 1 : 0;
    for (auto it = jobs_.begin(); it != jobs_.end() && ended > kKeptJobs;) {
      if (it->second->state == "running") {
        ++it;
        continue;
      }
      // Only moved aside here, since the thread of an ended job may still be in its last call to
      // fleet_.changed(). It is joined below without the lock, and before the Job is freed,
      // because destroying a joinable std::thread ends the program.
      pruned.push_back(std::move(it->second));
      it = jobs_.erase(it);
      --ended;
    }
    auto owned = std::make_unique<Job>();
    job = owned.get();
    job->id = next_++;
    job->kind = std::move(kind);
    job->printer = printer;
    job->target = target;
    job->upload = std::move(upload);
    job->force = force;
    busy_.insert(printer);
    if (target) busy_.insert(*target);
    jobs_[job->id] = std::move(owned);
    touch();
    // Started while the lock is held, so the thread's first locked step waits until the job is
    // fully registered. The plain pointer stays good because jobs_ owns the Job and only ended
    // jobs are pruned.
    job->monitor = std::thread([this, job] { run(*job); });
    // Copied before the lock is released: after that the job may end and another start() may prune
    // it, which would leave the pointer dangling.
    id = job->id;
  }
  for (auto& old : pruned)
    if (old->monitor.joinable()) old->monitor.join();
  fleet_.changed();
  return id;
}

// Only notes the request; the job's thread acts on it later. True therefore does not promise a
// cancelled job: one that is already past its last step still ends as complete or failed. An
// unknown or ended job gives false.
bool SetupJobs::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->state != "running") return false;
  it->second->cancelRequested = true;
  return true;
}

namespace {

enum class Ending { complete, cancelled, failed };

// A failed outcome has either the failure text or an error code. The messages in run() rely on
// this: they read the code without a test whenever the text is empty.
struct Outcome {
  Ending ending = Ending::complete;
  std::optional<std::uint16_t> error;
  std::uint32_t errorDetail = 0;
  std::string failure;  // a failure before the transfer started
  unsigned events = 0;
  std::string protocol;
  std::string refusal;  // why the printer refused the variable of a failed send
};

}  // namespace

// The body of a job's thread. A receive is one transfer; a send is checked first and then
// transferred; a clone receives from the first printer into a file, checks it and sets the values
// one by one on the second. Each way leaves its result in local variables, which are published
// together at the end.
void SetupJobs::run(Job& job) {
  // One transfer on a printer object of its own: `base` is the progress of the phases
  // before it, `total` is set once the object knows its list.
  auto transfer = [&](std::size_t index, bool receive, const std::string& path,
                      unsigned base) -> Outcome {
    Outcome out;
    const PortRef& ref = fleet_.at(index).ref();
    Printer printer(IString(ref.server.c_str()), IString(ref.port.c_str()), ZoPrtObj::netAccessNone,
                    0);
    if (const std::uint32_t init = printer.bidiInitialize(0); init != 0) {
      out.ending = Ending::failed;
      out.failure = OperationFailed("bidiInitialize", init).what();
      return out;
    }
    out.protocol = printer.protocol().str();
    IWindow window;
    // Taken before the transfer starts and handed to refusalOf() after a failed send, to mark
    // where this transfer's exchanges begin.
    const std::uint64_t sequenceBefore = spooler::failedExchangeSequence();
    // The worker owns the control object once the transfer has started and deletes it at
    // its end; the Link steers it safely until then.
    auto* control = new ZoThreadControl;
    ZoThreadControl::Link link = control->link();
    std::uint32_t count = 0;
    const IString name(path.c_str());
    const std::uint32_t result =
        receive ? printer.bidiQuickSetupReceive(name, window.handle(), &count, control, 1)
                : printer.bidiQuickSetupSend(name, window.handle(), &count, control, 1);
    if (result != 0) {
      // A non-zero result means that no worker has taken the control object over, so it is freed
      // here. After a zero result this delete would free it a second time.
      delete control;
      out.ending = Ending::failed;
      out.failure =
          result == 5
              ? std::string(
                    "the printer's type or protocol is not known, so it "
                    "has no settings to transfer")
              : OperationFailed(receive ? "bidiQuickSetupReceive" : "bidiQuickSetupSend", result)
                    .what();
      return out;
    }
    {
      std::lock_guard lock(mutex_);
      job.phase = receive ? "receive" : "send";
      touch();
      // A clone counts its variables twice, once read and once set: with 40 variables the total is
      // 80 during the receive. It is replaced by the exact number of entries before the second
      // half.
      if (job.kind != "clone" || receive)
        job.total = base + (receive ? static_cast<unsigned>(printer.variables().size()) *
                                          (job.kind == "clone" ? 2 : 1)
                                    : count);
    }
    fleet_.changed();
    bool cancelSent = false;
    auto handle = [&](const IWindowEvent& event) {
      if (event.kind == kProgressEvent) {
        out.events = event.code;
        {
          std::lock_guard lock(mutex_);
          job.progress = base + event.code;
          touch();
        }
        fleet_.changed();
      } else if (event.kind == kErrorEvent && !out.error) {
        out.error = event.code;
        out.errorDetail = event.extra;
      }
    };
    for (;;) {
      // cancelSent stays false until the control object accepts the action, so a request that
      // comes too early is tried again on the next round. The wait below lasts at most 50 ms,
      // which bounds the delay.
      if (job.cancelRequested && !cancelSent) cancelSent = link.setAction(ZoThreadControl::cancel);
      if (std::optional<IWindowEvent> event = window.waitEvent(50ms)) {
        if (event->kind != kEndEvent) handle(*event);
      } else if (!link.isAlive()) {
        // The worker may have posted events between the end of the wait and the isAlive() test.
        // They are drained before leaving, or a late error would be lost and the transfer taken
        // for complete.
        while (std::optional<IWindowEvent> rest = window.pollEvent())
          if (rest->kind != kEndEvent) handle(*rest);
        break;
      }
    }
    // An error outweighs a cancel: a transfer that failed after the cancel was sent is still
    // reported as failed, with its code.
    if (out.error)
      out.ending = Ending::failed;
    else if (cancelSent)
      out.ending = Ending::cancelled;
    if (receive && out.ending == Ending::complete)
      appendOrigin(path, targetOf(ref, printer),
                   static_cast<std::uint32_t>(printer.variables().size()));
    // Why the printer refused a variable of the file, asked while its backend is there.
    if (!receive && out.error && (*out.error == 0x20 || *out.error == 0x21)) {
      const auto id = static_cast<std::uint16_t>(out.errorDetail & 0xFFFF);
      setupplan::Target target;
      target.server = ref.server;
      target.port = ref.port;
      const setupplan::Refusal refusal = setupplan::refusalOf(target, id, sequenceBefore, 1);
      out.refusal =
          refusal.reason +
          (refusal.code ? " (result " + std::to_string(*refusal.code) + ")" : std::string());
    }
    return out;
  };

  // What a send set before it stopped: the first records of its file.
  auto setBefore = [](const std::string& file, const Outcome& o) {
    std::vector<std::string> names;
    // The file starts with the protocol's name, so its length is the length of the header. If the
    // last progress event said 3 and the file has 5 records, the first three are named.
    const auto ids = setupFileIds(file, o.protocol.size());
    for (std::size_t i = 0; i < ids.size() && i < o.events; ++i)
      names.push_back(hexNumber(ids[i], 4));
    return names;
  };

  std::string state;
  std::string message;
  std::vector<std::string> variablesSet;
  std::optional<std::uint16_t> error;

  if (job.kind == "receive") {
    const std::string path = receivedPath(job.printer);
    const FileIdentity before = identify(path);
    Outcome o = transfer(job.printer, true, path, 0);
    // The cancel can arrive after the new file has taken its place. If the file's identity differs
    // from the one noted before the transfer, the receive did its work and is reported as
    // complete.
    if (o.ending == Ending::cancelled && identify(path) != before) o.ending = Ending::complete;
    const std::string kept =
        before.exists ? "the earlier setup file was kept" : "no setup file was made";
    error = o.error;
    switch (o.ending) {
      case Ending::complete:
        state = "complete";
        message = "Received " + std::to_string(o.events) + " variables; the setup file is ready";
        break;
      case Ending::cancelled:
        state = "cancelled";
        message = "Cancelled: " + kept;
        break;
      case Ending::failed:
        state = "failed";
        message = "Failed: " +
                  (o.failure.empty() ? transferError(true, *o.error, o.errorDetail) : o.failure) +
                  "; " + kept;
        break;
    }
  } else {
    std::string file = job.upload;
    std::string path = folder_ + "/job-" + std::to_string(job.id) + ".qs";
    bool ready = true;
    unsigned base = 0;
    if (job.kind == "clone") {
      // The receive also appends the origin of the first printer, so the parsed file lets
      // prepareSend() compare the two printers as it does for an upload.
      Outcome o = transfer(job.printer, true, path, 0);
      base = o.events;
      if (o.ending != Ending::complete) {
        ready = false;
        error = o.error;
        state = o.ending == Ending::cancelled ? "cancelled" : "failed";
        message = o.ending == Ending::cancelled
                      ? "Cancelled while reading the first printer: nothing was sent to the second"
                      : "Failed reading the first printer: " +
                            (o.failure.empty() ? transferError(true, *o.error, o.errorDetail)
                                               : o.failure) +
                            "; nothing was sent to the second";
      } else {
        file = readFile(path);
      }
    } else {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(file.data(), static_cast<std::streamsize>(file.size()));
      if (!out.flush()) {
        ready = false;
        state = "failed";
        message = "Failed: the uploaded file could not be stored";
      }
    }
    // The file is checked before anything is sent, by the rules of `zoprt setup send`.
    setupfile::Contents contents;
    std::unique_ptr<Printer> target;
    setupplan::Target where;
    std::vector<setupplan::Entry> entries;
    const std::size_t to = job.kind == "clone" ? *job.target : job.printer;
    const std::string nothing = job.kind == "clone" ? "; nothing was sent to the second printer"
                                                    : "; nothing was sent to the printer";
    if (ready) {
      try {
        contents = setupfile::parse(file);
        target = openPrinter(fleet_.at(to).ref());
        where = targetOf(fleet_.at(to).ref(), *target);
        // Anything thrown up to here means that no setting has been sent, which is why both
        // handlers can add that to their message.
        entries = prepareSend(*target, where, contents, job.force);
      } catch (const setupfile::DamagedFile& damage) {
        ready = false;
        state = "failed";
        message = "Failed: " + damageMessage(damage) + nothing;
      } catch (const Refused& refused) {
        ready = false;
        state = "failed";
        message =
            std::string(job.kind == "clone" ? "Refused: " : "Failed: ") + refused.what() + nothing;
      }
    }
    if (ready && job.kind == "clone") {
      // A clone tries every setting and reports each one.
      {
        std::lock_guard lock(mutex_);
        job.phase = "send";
        job.total = base + static_cast<unsigned>(entries.size());
        touch();
      }
      fleet_.changed();
      const std::vector<setupplan::Outcome> outcomes = setupplan::sendEach(
          *target, where, entries,
          [&](std::size_t done) {
            {
              std::lock_guard lock(mutex_);
              job.progress = base + static_cast<unsigned>(done);
              touch();
            }
            fleet_.changed();
          },
          [&] { return job.cancelRequested.load(); });
      Json report = setupplan::outcomesJson(where.backend, outcomes);
      for (const auto& o : outcomes)
        if (o.kind == setupplan::Outcome::Kind::set) variablesSet.push_back(hexNumber(o.id, 4));
      const auto refused = report["refused"].get<std::size_t>();
      const std::string counts =
          std::to_string(report["set"].get<std::size_t>()) + " set, " + std::to_string(refused) +
          " refused, " + std::to_string(report["unchanged"].get<std::size_t>()) + " unchanged";
      // sendEach() returns one outcome for each setting it tried, so a shorter list means that the
      // cancel stopped it. With 40 entries and 12 outcomes the job is cancelled; a cancel after
      // the 40th changes nothing.
      if (outcomes.size() < entries.size()) {
        state = "cancelled";
        message = "Cancelled: " + counts + " before the cancel; the settings set stay set";
      } else if (refused != 0) {
        state = "failed";
        std::string which;
        for (const auto& o : outcomes)
          if (o.kind == setupplan::Outcome::Kind::refused)
            which += " " + hexNumber(o.id, 4) + ": " + o.reason +
                     (o.code ? " (result " + std::to_string(*o.code) + ")" : std::string()) + ";";
        message = "Cloned " + std::to_string(outcomes.size()) +
                  " variables onto the second printer: " + counts + "; refused:" + which;
      } else {
        state = "complete";
        message = "Cloned " + std::to_string(outcomes.size()) +
                  " variables onto the second printer: " + counts;
      }
      std::lock_guard lock(mutex_);
      job.outcomes = std::move(report);
    } else if (ready) {
      // The object used for the checks is closed first, as transfer() opens its own; the job then
      // never has two open on the same port.
      target.reset();
      Outcome o = transfer(to, false, path, base);
      error = o.error;
      // Codes 0x20 and 0x21 concern one variable of the file, so the records before it may already
      // be in the printer and are listed. For other errors no list is made.
      const bool variableFailed = o.error && (*o.error == 0x20 || *o.error == 0x21);
      switch (o.ending) {
        case Ending::complete:
          state = "complete";
          message = "Sent " + std::to_string(o.events) + " variables to the printer";
          break;
        case Ending::cancelled:
          state = "cancelled";
          variablesSet = setBefore(file, o);
          message = "Cancelled: the " + std::to_string(variablesSet.size()) +
                    " variables set before the cancel stay set in the printer";
          break;
        case Ending::failed:
          state = "failed";
          if (variableFailed) variablesSet = setBefore(file, o);
          message =
              "Failed: " +
              (o.failure.empty() ? transferError(false, *o.error, o.errorDetail) : o.failure) +
              (o.refusal.empty() ? std::string() : ": " + o.refusal) +
              (variableFailed ? "; the variables set before the failure stay set"
                              : "; nothing was sent to the printer");
          break;
      }
    }
    std::remove(path.c_str());
  }

  {
    // The state and the release of the printers change under one lock, so a caller who sees the
    // job ended can start another on the same printer at once. The upload is dropped because ended
    // jobs stay in the list.
    std::lock_guard lock(mutex_);
    job.state = state;
    job.phase.clear();
    job.message = message;
    job.variablesSet = std::move(variablesSet);
    job.error = error;
    if (state == "complete") job.progress = job.total;
    job.upload.clear();
    busy_.erase(job.printer);
    if (job.target) busy_.erase(*job.target);
    touch();
  }
  fleet_.changed();
}

// Takes no lock itself: the caller must hold mutex_, as the job's thread may be changing these
// fields. The "error" key is present only when the transfer gave a code, while "target" and
// "settings" are null when they do not apply.
Json SetupJobs::jobJson(const Job& job) const {
  Json out = {{"id", job.id},
              {"kind", job.kind},
              {"printer", job.printer},
              {"target", job.target ? Json(*job.target) : Json(nullptr)},
              {"result", job.state},
              {"phase", job.phase},
              {"progressEvents", job.progress},
              {"progressCount", job.total},
              {"message", job.message},
              {"variablesSet", job.variablesSet},
              {"settings", job.outcomes.is_null() ? Json() : job.outcomes["settings"]}};
  if (job.error) out["error"] = *job.error;
  return out;
}

// Returns no value for a number that was never given out and also for an ended job that start()
// has pruned since.
std::optional<Json> SetupJobs::job(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return jobJson(*it->second);
}

Json SetupJobs::all() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& [id, job] : jobs_) out.push_back(jobJson(*job));
  return out;
}

}  // namespace zoprt::serve

namespace zoprt::serve {

// Builds the list's text once for each version and hands the same string to every reader until
// version_ moves. The string is constant and shared, so a reader can go on using it after a newer
// one has replaced it. Version and text are taken under one lock and so belong together.
std::pair<std::uint64_t, std::shared_ptr<const std::string>> SetupJobs::text() const {
  std::lock_guard lock(mutex_);
  if (!text_ || textVersion_ != version_) {
    Json out = Json::array();
    for (const auto& [id, job] : jobs_) out.push_back(jobJson(*job));
    // A message can quote bytes from an uploaded file, which need not be valid UTF-8. The replace
    // handler substitutes them, where the default one would throw.
    text_ = std::make_shared<const std::string>(
        out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    textVersion_ = version_;
  }
  return {version_, text_};
}

}  // namespace zoprt::serve
