/*
 * Answers a printer's command codes by way of IPP. answer takes the mutex and hands the command to
 * exchange, which refuses what IPP cannot do, turns resets and variables into IPP requests, and
 * sends the remaining queries to forward. Before a query is forwarded, poll and sometimes pollJobs
 * refresh the state of a simulated printer engine, and that engine then builds the reply bytes.
 * The cached attributes, the counters and the last error are shared by these steps, so the methods
 * below answer rely on the mutex being held. Requests that change the printer drop the cached
 * attributes, so that the next query asks again.
 */
#include "ipp_backend.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ipp_codes.hpp"
#include "ipp_variables.hpp"

namespace zoipp {

using Answer = spooler::ReplyBackend::Answer;

namespace {

constexpr std::uint32_t kDeviceStatus = 0x8015;
constexpr std::uint32_t kQueryAlert = 0x801D;
constexpr std::uint32_t kPowerOnReset = 0x9031;
constexpr std::uint32_t kResetHostCount = 0x9036;
constexpr std::uint32_t kPushButton = 0x9040;
constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kContinueOrReset = 0x9057;
// This is a variable's id, not a command: readVariable and setVariable compare it before they look
// in the table or contact the printer.
constexpr std::uint16_t kPanelLock = 0x004D;

// What the poll asks for: everything the mapping and the variables read, no more.
const char* const kRequested[] = {"printer-state",
                                  "printer-state-reasons",
                                  "printer-alert",
                                  "printer-name",
                                  "printer-state-change-time",
                                  "printer-state-message",
                                  "printer-make-and-model",
                                  "printer-info",
                                  "printer-location",
                                  "printer-device-id",
                                  "ipp-versions-supported",
                                  "document-format-supported",
                                  "printer-input-tray",
                                  "media-source-supported",
                                  "printer-output-tray",
                                  "output-bin-supported",
                                  "printer-resolution-default",
                                  "printer-resolution-supported",
                                  "pages-per-minute",
                                  "printer-firmware-name",
                                  "printer-firmware-string-version",
                                  "printer-supply",
                                  "printer-supply-description",
                                  "marker-levels",
                                  "marker-names",
                                  "marker-types",
                                  "marker-colors",
                                  "printer-alert-description",
                                  "media-ready",
                                  "printer-uri-supported",
                                  "printer-impressions-completed",
                                  "printer-media-sheets-completed",
                                  "printer-jobs-completed",
                                  "operations-supported",
                                  "copies-default",
                                  "sides-default",
                                  "orientation-requested-default",
                                  "number-up-default",
                                  "print-quality-default",
                                  "media-default",
                                  "print-color-mode-default",
                                  "output-bin-default",
                                  "finishings-default",
                                  "multiple-document-handling-default",
                                  "printer-organizational-unit",
                                  "printer-organization",
                                  "print-scaling-default",
                                  "printer-geo-location",
                                  "printer-contact-col",
                                  "print-content-optimize-default",
                                  "print-rendering-intent-default",
                                  "print-speed-default",
                                  "print-darkness-default",
                                  "job-priority-default"};

const char* const kJobAttributes[] = {"job-id",
                                      "job-name",
                                      "job-originating-user-name",
                                      "job-state",
                                      "job-impressions-completed",
                                      "job-media-sheets-completed",
                                      "job-k-octets"};

// The whole text has to be a number: "0.25" gives 250, while "2s" stops before the end and is
// refused. The range tests are written as negated comparisons because from_chars accepts "nan",
// for which a plain value < least would be false and let it through.
std::optional<int> secondsToMs(const std::string& text, double least, double most) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= least) ||
      !(value <= most))
    return std::nullopt;
  return static_cast<int>(std::lround(value * 1000));
}

constexpr std::size_t kLeastReplyLimit = 64 * 1024;
// Besides bounding max-reply, this limit keeps the multiplication in byteCount from overflowing.
constexpr std::size_t kMostReplyLimit = 1024u * 1024 * 1024;

// A size in bytes: digits, optionally followed by K (KiB) or M (MiB).
std::optional<std::size_t> byteCount(const std::string& text) {
  // "64K" becomes the digits "64" with unit 1024, so 65536. A lone "K" leaves no digits and is
  // refused. The limit is divided by the unit before the comparison, so with M the largest
  // accepted number is 1024 and the product is never computed for a larger one.
  std::size_t unit = 1;
  std::string digits = text;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) digits.pop_back();
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      value > kMostReplyLimit / unit)
    return std::nullopt;
  return value * unit;
}

// The high byte comes first: 00 4D gives 0x004D. Callers must have checked that the request holds
// at least two bytes.
std::uint16_t idOf(std::span<const std::uint8_t> request) {
  return static_cast<std::uint16_t>(request[0] << 8 | request[1]);
}

Answer refuse(std::uint32_t code) { return {code, {}}; }

// The simulated printer's own printing on a page-count query (two pages, two host pages,
// one sheet, one job while it can print) is taken back before it happens: the counters
// are the printer's. Unsigned arithmetic wraps, so the round trip is exact.
constexpr std::array<std::uint32_t, 4> kOneSimulatedJob = {2, 2, 1, 1};

}  // namespace

// The pointers refer to string literals, so they stay valid for the life of the program and are
// not to be freed.
std::vector<const char*> requestedAttributes() {
  return {std::begin(kRequested), std::end(kRequested)};
}

// Returns 0, or an error code with `error` set. Parsing stops at the first bad option, so after a
// failure `target` and `options` may be partly filled and should not be used.
std::uint32_t parseOptions(const spooler::PortEntry& entry, Target* target, BackendOptions* options,
                           std::string* error) {
  Failure failure;
  std::string uriUser;
  if (!parseTarget(entry.uri, target, &uriUser, &failure)) {
    *error = failure.message;
    return failure.code;
  }
  // The user from the URI goes in before the loop, so that a user= option replaces it.
  options->client.user = uriUser;
  auto bad = [&](const std::string& what) {
    *error = what + (entry.source.empty()
                         ? std::string()
                         : " (" + entry.source + " line " + std::to_string(entry.line) + ")");
    return kBadPortEntry;
  };
  for (const auto& [key, value] : entry.options) {
    if (key == "timeout" || key == "connect-timeout" || key == "cache" || key == "deadline") {
      // Only cache= may be 0, which makes poll ask the printer each time, since no age is below 0
      // ms. The other three start at 0.05 s. cache= and deadline= reach up to an hour, the two
      // timeouts up to 300 s. The nested conditional below picks the field that receives the
      // result.
      const auto ms = secondsToMs(value, key == "cache" ? 0.0 : 0.05,
                                  key == "cache" || key == "deadline" ? 3600 : 300);
      if (!ms) return bad("option " + key + "=" + value + " is not a number of seconds in range");
      (key == "timeout"    ? options->client.timeoutMs
       : key == "cache"    ? options->cacheMs
       : key == "deadline" ? options->client.deadlineMs
                           : options->client.connectTimeoutMs) = *ms;
    } else if (key == "max-reply") {
      const auto bytes = byteCount(value);
      if (!bytes || *bytes < kLeastReplyLimit || *bytes > kMostReplyLimit)
        return bad("option max-reply=" + value +
                   " is not a size from 64K to 1024M (bytes, or with K or M)");
      options->client.maxReplyBytes = *bytes;
    } else if (key == "verify") {
      if (value != "yes" && value != "no") return bad("option verify= takes yes or no");
      options->client.verify = value == "yes";
    } else if (key == "ca") {
      options->client.caFile = value;
    } else if (key == "user") {
      options->client.user = value;
    } else if (key == "password-env") {
      // The ports file names the variable and not the password itself. An unset variable is an
      // error, but one that is set and empty is taken as an empty password.
      const char* secret = std::getenv(value.c_str());
      if (secret == nullptr) return bad("the variable " + value + " of password-env= is not set");
      options->client.password = secret;
    } else if (key == "password") {
      // A password in the ports file is taken only when no one else can read the file.
      struct stat st {};
      // An entry without a source file is refused too, because there are no permissions to look
      // at. Mode 0640 fails on the group's read bit; 0600 passes.
      if (entry.source.empty() || ::stat(entry.source.c_str(), &st) != 0 ||
          (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return bad(
            "a password in a ports file that others can read is refused; use "
            "password-env= or chmod 600 the file");
      options->client.password = value;
    } else if (key == "state-dir") {
      options->stateDir = value;
    } else {
      return bad("unknown option " + key +
                 "= (the ipp converter takes timeout=, "
                 "connect-timeout=, deadline=, max-reply=, cache=, verify=, ca=, user=, "
                 "password-env=, password=, state-dir=)");
    }
  }
  return 0;
}

// Members are initialised in the order the class declares them, not the order written here.
// client_ reads `options` before it is moved from, and hostCount_ reads options_ after the move,
// so the declarations have to keep client_, options_, hostCount_ in that order.
IppBackend::IppBackend(Target target, BackendOptions options)
    : client_(target, options.client),
      options_(std::move(options)),
      hostCount_(options_.stateDir, target.uri),
      engine_(zosim::Model::Bidi) {
  // The stored impression count is the zero point of the host count: mapping and pollJobs work
  // with it until resetHostCount moves it.
  hostBase_ = hostCount_.load();
  auto guard = engine_.lock();
  // Whatever jobs the simulated model starts with are removed, so that none of them shows in an
  // answer before pollJobs has filled the list from the printer.
  engine_.state().status.jobs.clear();
}

IppBackend::~IppBackend() = default;

// Makes the next poll go to the printer whatever the cache's lifetime. The job list keeps its own
// age and may still be reused by pollJobs.
void IppBackend::invalidate() {
  std::lock_guard guard(mutex_);
  attributes_.reset();
}

std::string IppBackend::lastError() const {
  std::lock_guard guard(mutex_);
  return lastError_;
}

int IppBackend::requestsSent() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

int IppBackend::connectionsOpened() const {
  std::lock_guard guard(mutex_);
  return client_.connectionsOpened();
}

// Keeps the message for lastError and passes the code on, so that a caller can record and return
// in one statement. It writes lastError_ without locking, as the mutex is already held.
std::uint32_t IppBackend::fail(const Failure& failure) {
  lastError_ = failure.message;
  return failure.code;
}

// Counts the attempt even when it fails. With a result of 0 the caller owns `response` and has to
// ippDelete it; after a failure it is null, which ippDelete accepts. The callers do not touch
// `request` again once it has been handed over here.
std::uint32_t IppBackend::send(ipp_t* request, ipp_t** response) {
  Failure failure;
  ++requests_;
  *response = client_.exchange(request, &failure);
  return *response == nullptr ? fail(failure) : 0;
}

// Reads the cached attributes only, and answers false when there are none. Callers therefore run
// poll first, or a printer that has the operation would look as if it lacked it.
bool IppBackend::offers(ipp_op_t op) const {
  ipp_attribute_t* ops =
      attributes_ ? ippFindAttribute(attributes_.get(), "operations-supported", IPP_TAG_ENUM)
                  : nullptr;
  for (int i = 0; ops != nullptr && i < ippGetCount(ops); ++i)
    if (ippGetInteger(ops, i) == op) return true;
  return false;
}

// One Get-Printer-Attributes, unless the last one is younger than the cache's lifetime;
// its attributes then fill the reply engine's state.
std::uint32_t IppBackend::poll() {
  // The time is taken before the request goes out, so the age of the attributes counts from the
  // asking and a slow answer does not lengthen their life.
  const auto now = std::chrono::steady_clock::now();
  if (attributes_ && now - fetched_ < std::chrono::milliseconds(options_.cacheMs)) return 0;
  ipp_t* request = client_.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kRequested)), nullptr, kRequested);
  ipp_t* response = nullptr;
  if (std::uint32_t code = send(request, &response); code != 0) {
    // Old attributes are dropped on failure, so the next exchange tries the printer again and does
    // not answer from data the printer no longer confirms.
    attributes_.reset();
    return code;
  }
  // From here the shared pointer owns the response, so the early return below frees it as well.
  std::shared_ptr<ipp_t> held(response, ippDelete);
  std::string missing;
  zosim::PrinterState& state = engine_.state();
  if (!mapPrinterAttributes(response, hostBase_, state, &missing)) {
    attributes_.reset();
    return fail({kMissingAttributes,
                 "the printer's answer lacks " + missing + " (" + client_.target().uri + ")"});
  }
  // counters_ is the copy that forward writes into the engine, whose own page counts do not last.
  // When the printer reports no counters, the totals from the last job list stand in, so that a
  // new poll does not replace them with the mapping's values.
  counters_ = state.status.pageCounts;
  countersFromJobs_ = !countersOf(response).present;
  if (countersFromJobs_ && haveJobs_) counters_ = jobCounts_;
  attributes_ = std::move(held);
  fetched_ = now;
  return 0;
}

// The printer's state and the time it last changed: a job that starts or ends changes them.
std::optional<std::pair<int, int>> IppBackend::stateStamp() const {
  if (!attributes_) return std::nullopt;
  ipp_attribute_t* time =
      ippFindAttribute(attributes_.get(), "printer-state-change-time", IPP_TAG_INTEGER);
  ipp_attribute_t* state = ippFindAttribute(attributes_.get(), "printer-state", IPP_TAG_ENUM);
  // Without both attributes there is no stamp, and pollJobs then goes by the cache's lifetime
  // alone.
  if (time == nullptr || state == nullptr) return std::nullopt;
  return std::pair{ippGetInteger(time, 0), ippGetInteger(state, 0)};
}

// One Get-Jobs, unless the last one is younger than the cache's lifetime, or the printer's
// state has not changed since (up to 10 s): jobs end with a change of state, so a
// printer that counts no pages of its own costs no second request per poll while it rests.
std::uint32_t IppBackend::pollJobs() {
  constexpr auto kSteadyJobs = std::chrono::seconds(10);
  const auto now = std::chrono::steady_clock::now();
  const auto stamp = stateStamp();
  // Two separate reasons to reuse the list. With a cache of 2000 ms, a list 5 s old is still used
  // if the stamp is unchanged and fetched again if it differs; at 12 s it is fetched in either
  // case. The stamp comes from the cached attributes, so poll has to run before this method for it
  // to be current.
  if (haveJobs_ && now - jobsFetched_ < std::chrono::milliseconds(options_.cacheMs)) return 0;
  if (haveJobs_ && stamp && stamp == jobsStamp_ && now - jobsFetched_ < kSteadyJobs) return 0;
  ipp_t* request = client_.newRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", static_cast<int>(kMostJobs));
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
  ipp_t* response = nullptr;
  // A failure leaves the earlier job list, its totals and its time as they were.
  if (std::uint32_t code = send(request, &response); code != 0) return code;
  const std::vector<JobRecord> jobs = jobsOf(response);
  // The records are used after the response is gone, so a JobRecord must hold its own copies and
  // no pointers into it.
  ippDelete(response);
  const std::string queue =
      attributes_ ? [&] {
        // IPP_TAG_ZERO matches whichever value type the printer used, so a name with a language
        // tag is found as well as a plain one. A missing name becomes an empty string.
        ipp_attribute_t* a = ippFindAttribute(attributes_.get(), "printer-name", IPP_TAG_ZERO);
        const char* name = a != nullptr ? ippGetString(a, 0, nullptr) : nullptr;
        return std::string(name != nullptr ? name : "");
      }()
                  : std::string();
  mapJobs(jobs, client_.target().host, queue, engine_.state().status);
  if (countersFromJobs_) {
    const PrinterCounters c = countersOfJobs(jobs);
    // The order is impressions, host impressions, sheets, jobs. With a base of 1200, 1500
    // impressions give a host count of 300. If the listed jobs add up to only 1000, less than the
    // base, the host count is 0 rather than an unsigned difference wrapped to over four billion.
    jobCounts_ = {c.impressions, c.impressions >= hostBase_ ? c.impressions - hostBase_ : 0,
                  c.sheets, c.jobs};
    counters_ = jobCounts_;
  }
  haveJobs_ = true;
  jobsFetched_ = now;
  // This is the stamp from before the request. A job that ends while the list is on its way
  // changes the printer's state, so a later poll brings a different stamp and the list is fetched
  // again.
  jobsStamp_ = stamp;
  return 0;
}

Answer IppBackend::answer(std::uint32_t type, std::uint32_t command,
                          std::span<const std::uint8_t> request) {
  // The backend's mutex also guards the engine's state between the engine's own exchanges.
  std::lock_guard guard(mutex_);
  return exchange(type, command, request);
}

// Goes through answer, which takes the mutex, so it must not be called with the mutex held. The
// reply bytes, such as the echo of setVariable, are dropped and only the code is returned.
std::uint32_t IppBackend::set(std::uint32_t type, std::uint32_t command,
                              std::span<const std::uint8_t> data) {
  return answer(type, command, data).result;
}

Answer IppBackend::exchange(std::uint32_t type, std::uint32_t command,
                            std::span<const std::uint8_t> request) {
  // Matches 0xA100 to 0xA1FF by the high byte, so the whole block is refused without a request to
  // the printer.
  if ((command & 0xFF00u) == 0xA100u) return refuse(kDeviceFilesUnsupported);
  switch (command) {
    case kPushButton:
      return refuse(kButtonsUnsupported);
    case kReadVariable:
      return readVariable(request);
    case kSetVariable:
      return setVariable(request);
    case kContinueOrReset:
      return continueOrReset(request);
    case kPowerOnReset: {
      if (request.size() != 1 || request[0] != 0x01) return refuse(kBadRequest);
      return Answer{reset(), {}};
    }
    case kResetHostCount:
      return resetHostCount();
    case kQueryAlert: {
      if (std::uint32_t code = poll(); code != 0) return refuse(code);
      if (request.size() == 4) {
        // The alert id is sent low byte first: 05 01 00 00 is 261. Ids in the panel range are
        // answered from the printer's attributes; other ids may concern jobs, so the job list is
        // refreshed for them. A request that is not four bytes long goes to the engine as it is.
        const std::uint32_t id = static_cast<std::uint32_t>(request[0]) |
                                 static_cast<std::uint32_t>(request[1]) << 8 |
                                 static_cast<std::uint32_t>(request[2]) << 16 |
                                 static_cast<std::uint32_t>(request[3]) << 24;
        const bool panelAlert =
            id >= zosim::kFirstPanelAlert && id < zosim::kFirstPanelAlert + zosim::kPanelAlertCount;
        if (!panelAlert)
          if (std::uint32_t code = pollJobs(); code != 0) return refuse(code);
      }
      return forward(type, command, request);
    }
    default:
      // poll has to come first, because it decides countersFromJobs_, which the next test reads.
      // Bit 0 of the second request byte marks a page-count query, the same test that forward
      // makes.
      if (std::uint32_t code = poll(); code != 0) return refuse(code);
      // A printer without counters of its own: its jobs give them (one Get-Jobs more).
      if (command == kDeviceStatus && countersFromJobs_ && request.size() == 4 &&
          (request[1] & 0x01) != 0)
        if (std::uint32_t code = pollJobs(); code != 0) return refuse(code);
      return forward(type, command, request);
  }
}

Answer IppBackend::forward(std::uint32_t type, std::uint32_t command,
                           std::span<const std::uint8_t> request) {
  zosim::StatusState& status = engine_.state().status;
  // pollJobs may have changed counters_ since the attributes were mapped, so they are copied into
  // the engine before each exchange.
  status.pageCounts = counters_;
  const bool pageQuery =
      command == kDeviceStatus && request.size() == 4 && (request[1] & 0x01) != 0;
  // With counters of 100, 40, 50 and 10 the engine is given 98, 38, 49 and 9, and its simulated
  // job brings them back to the printer's figures. A counter of 0 becomes 4294967294 and returns
  // to 0. The subtraction depends on canPrint agreeing with the engine's own decision to print;
  // otherwise the reply would be too low.
  if (pageQuery && zosim::canPrint(status))
    for (std::size_t i = 0; i < counters_.size(); ++i) status.pageCounts[i] -= kOneSimulatedJob[i];
  Answer a = engine_.answer(type, command, request);
  // Restored after the exchange, so that what the engine added or did not add is not carried into
  // the next one.
  status.pageCounts = counters_;
  return a;
}

Answer IppBackend::readVariable(std::span<const std::uint8_t> request) {
  if (request.size() != 2) return refuse(kBadRequest);
  const std::uint16_t id = idOf(request);
  if (id == kPanelLock) return refuse(kLockUnsupported);
  if (std::uint32_t code = poll(); code != 0) return refuse(code);
  // The reply repeats the two id bytes and then carries the value. An id without a table row gets
  // the id alone, an empty value, which setVariable accepts back; settings read from one printer
  // can thus be written to another without a special case.
  std::vector<std::uint8_t> reply(request.begin(), request.end());
  if (const VariableRow* row = findVariable(id)) {
    // The namespace is needed because the member function of the same name hides the free one.
    const std::vector<std::uint8_t> value = zoipp::readVariable(attributes_.get(), *row);
    reply.insert(reply.end(), value.begin(), value.end());
  }
  return {0, std::move(reply)};
}

Answer IppBackend::setVariable(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return refuse(kBadRequest);
  const std::uint16_t id = idOf(request);
  if (id == kPanelLock) return refuse(kLockUnsupported);
  const std::span<const std::uint8_t> value = request.subspan(2);
  std::vector<std::uint8_t> echo(request.begin(), request.begin() + 2);
  const VariableRow* row = findVariable(id);
  // No IPP setting: only the empty value it reads as is accepted. An empty value of a
  // mapped setting is one the source printer did not have: there is nothing to write.
  if (row == nullptr) {
    if (!value.empty()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(id));
      lastError_ = std::string("variable 0x") + hex + " has no IPP setting";
      return refuse(kVariableUnmapped);
    }
    return {0, std::move(echo)};
  }
  if (value.empty()) return {0, std::move(echo)};
  if (std::uint32_t code = poll(); code != 0) return refuse(code);
  // This test precedes the comparison below, so a printer without Set-Printer-Attributes refuses
  // even a value it already has.
  if (!offers(IPP_OP_SET_PRINTER_ATTRIBUTES)) {
    lastError_ = std::string("the printer does not offer Set-Printer-Attributes (") +
                 client_.target().uri + ")";
    return refuse(kSetUnsupported);
  }
  if (zoipp::readVariable(attributes_.get(), *row) ==
      std::vector<std::uint8_t>(value.begin(), value.end()))
    return {0, std::move(echo)};  // already so
  ipp_t* set = client_.newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  if (!addVariable(set, *row, value)) {
    // The request was never sent, so it is still owned here and has to be freed.
    ippDelete(set);
    lastError_ = std::string("not a value of ") + row->attribute;
    return refuse(kBadVariableValue);
  }
  ipp_t* response = nullptr;
  const std::uint32_t code = send(set, &response);
  ippDelete(response);
  // Done whatever the outcome, as a lost answer does not tell whether the printer took the value.
  attributes_.reset();  // the printer changed: the next exchange asks again
  // An IPP error from the printer is reported as a refused variable, while other failures, such as
  // those of the connection, keep their own code. In both cases lastError_ holds the message that
  // send recorded.
  if (code == kIppError) return refuse(kVariableRefused);
  if (code != 0) return refuse(code);
  return {0, std::move(echo)};
}

Answer IppBackend::continueOrReset(std::span<const std::uint8_t> request) {
  // Two requests are valid: 00 B0 resumes the printer, and 00 B1 takes the same path as
  // kPowerOnReset. On success both are answered with their own two bytes.
  if (request.size() != 2 || request[0] != 0x00 || (request[1] != 0xB0 && request[1] != 0xB1))
    return refuse(kBadRequest);
  std::vector<std::uint8_t> echo(request.begin(), request.end());
  if (request[1] == 0xB1) {
    const std::uint32_t code = reset();
    return code == 0 ? Answer{0, std::move(echo)} : refuse(code);
  }
  ipp_t* response = nullptr;
  const std::uint32_t code = send(client_.newRequest(IPP_OP_RESUME_PRINTER), &response);
  ippDelete(response);
  attributes_.reset();
  return code == 0 ? Answer{0, std::move(echo)} : refuse(code);
}

// Restart-Printer where the printer offers it; Identify-Printer only draws attention to
// the printer and is no reset.
std::uint32_t IppBackend::reset() {
  // offers needs attributes to search, and a printer that cannot be reached is reported as such
  // and not as one without a restart operation.
  if (std::uint32_t code = poll(); code != 0) return code;
  if (!offers(IPP_OP_RESTART_PRINTER)) {
    lastError_ =
        std::string("the printer offers no restart operation (") + client_.target().uri + ")";
    return kResetUnsupported;
  }
  ipp_t* response = nullptr;
  const std::uint32_t code = send(client_.newRequest(IPP_OP_RESTART_PRINTER), &response);
  ippDelete(response);
  attributes_.reset();
  return code;
}

Answer IppBackend::resetHostCount() {
  attributes_.reset();  // the count the reset starts from is the printer's latest
  // Turns off both shortcuts in pollJobs, and keeps poll from putting the old job totals back.
  // Otherwise the new base could come from a list up to ten seconds old, and pages printed since
  // would count as printed after the reset.
  haveJobs_ = false;
  if (std::uint32_t code = poll(); code != 0) return refuse(code);
  if (countersFromJobs_)
    if (std::uint32_t code = pollJobs(); code != 0) return refuse(code);
  const std::uint32_t impressions = counters_[0];
  std::string error;
  // The file is written before anything in memory changes, so a failure leaves the old base in
  // both places. After a reset at 1500 impressions the base is 1500, and 20 more impressions give
  // a host count of 20.
  if (!hostCount_.save(impressions, &error)) {
    lastError_ = error;
    return refuse(kStateFileError);
  }
  hostBase_ = impressions;
  // Cleared in both copies because the next poll may return early on its cache and leave counters_
  // alone, or may take its values from jobCounts_ again. Either way the host count has to read 0
  // at once, without another request.
  counters_[1] = 0;
  jobCounts_[1] = 0;
  engine_.state().status.pageCounts = counters_;
  return {0, {}};
}

}  // namespace zoipp
