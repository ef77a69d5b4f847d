/*
 * Answers spooler commands with what one SNMP agent reports. The public calls take the mutex;
 * answerLocked then refuses some commands outright, refreshes the picture of the agent if it is
 * stale, and either builds the reply from extras_ or passes the command to the simulated printer.
 * A refresh runs the session's poll, parseSnapshot and applySnapshot in that order, and so
 * replaces the engine's state, extras_ and snapshot_. A set clears fresh_, which makes the next
 * refresh poll again. The host page count rests on a base value that is kept in a small JSON file
 * and handed to the mapping at each poll.
 */
#include "snmp_backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <printersim/panel_state.hpp>
#include <printersim/reply_writer.hpp>
#include <sstream>

#include "snmp_result.hpp"

namespace zosnmp {

namespace {

using Answer = spooler::ReplyBackend::Answer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kInterpreters = 0x800E;
constexpr std::uint32_t kDeviceStatus = 0x8015;
constexpr std::uint32_t kAlertQuery = 0x801D;
constexpr std::uint32_t kPowerOnReset = 0x9031;
constexpr std::uint32_t kResetHostPageCount = 0x9036;
constexpr std::uint32_t kPushButton = 0x9040;
constexpr std::uint32_t kDisplay = 0x9043;
constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kContinueOrReset = 0x9057;
// A bit of the little-endian selector in a device status request. It falls in the second byte, as
// that byte's lowest bit, which is why the code below can clear it with request[1] & ~0x01.
constexpr std::uint32_t kPageCountSelector = 0x100;
constexpr std::uint32_t kPanelAlertKind = 0xD001;
constexpr std::int32_t kPowerCycleReset = 3;
constexpr std::int32_t kConsoleEnabled = 3;
constexpr std::int32_t kConsoleDisabled = 4;
constexpr std::uint32_t kBadRequest = 87;

// The device-file commands of the resource-management module.
bool isDeviceFileCommand(std::uint32_t command) { return command >= 0xA100 && command <= 0xA1FF; }

// A refused variable or panel command: the complement of the first two request bytes, as
// the simulated printer answers, which never echoes them.
Answer refuse(std::span<const std::uint8_t> request) {
  // The refusal travels in the reply bytes while the result stays 0: a request that starts 01 2C
  // is answered FE D3. With fewer than two bytes there is nothing to complement, so the reply is
  // empty.
  if (request.size() < 2) return {0, {}};
  return {0, {static_cast<std::uint8_t>(~request[0]), static_cast<std::uint8_t>(~request[1])}};
}

// Reads the first four bytes without checking the length, so a caller must test the size first.
// Each byte is widened before its shift, because a high byte shifted by 24 as a plain int could
// overflow.
std::uint32_t u32le(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The list is that of the model which the constructor gives engine_. An id found here but absent
// from the mapped variables is known to the printer yet has no value from the agent.
bool inBidiList(std::uint16_t id) {
  const auto list = zosim::modelVariables(zosim::Model::Bidi);
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// The session is built from the caller's config, pass phrases included, before the wipe below
// clears them in this object's own copy.
SnmpBackend::SnmpBackend(const SnmpConfig& config)
    : config_(config),
      session_(std::make_unique<SnmpSession>(config)),
      engine_(zosim::Model::Bidi) {
  // The copy kept here holds no secret: the session keeps the pass phrases.
  wipeSecret(config_.authPass);
  wipeSecret(config_.privPass);
  // Needs config_.statePath, and must come before the first poll, because pollLocked passes
  // hostCountBase_ to the mapping.
  loadHostCount();
}

SnmpBackend::~SnmpBackend() = default;

void SnmpBackend::loadHostCount() {
  if (config_.statePath.empty()) return;
  std::ifstream in(config_.statePath);
  if (!in) return;
  // The file is ours, but read as untrusted: anything but a whole number in range is
  // taken as no reset at all.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  // Parsing runs with exceptions off, so broken text gives a value that is not an object and stops
  // at the first test. The order matters: the type is checked before the number is fetched. Values
  // such as -1, 1.5 or 4294967296 leave the base at 0.
  if (json.is_object() && json.contains("hostCountBase") &&
      json["hostCountBase"].is_number_unsigned() &&
      json["hostCountBase"].get<std::uint64_t>() <= 0xFFFFFFFFu)
    hostCountBase_ = static_cast<std::uint32_t>(json["hostCountBase"].get<std::uint64_t>());
}

// Written to a temporary file beside it, flushed and renamed over it, so that a crash
// leaves the old count or the new one.
bool SnmpBackend::saveHostCount(std::uint32_t base) {
  // Without a state path the count lives in memory only, and that counts as success, so a reset
  // still works until the process ends.
  if (config_.statePath.empty()) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(config_.statePath);
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The temporary name extends the target's own path, so both are in one directory and the rename
  // replaces the file in one step. mkstemp fills in the X characters, so that two writers do not
  // share a file.
  std::string temp = config_.statePath + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const std::string text = nlohmann::json{{"hostCountBase", base}}.dump() + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The system call stands before "&& ok" so that it runs even after a failed write; in the other
  // order the descriptor would stay open.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), config_.statePath.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Must be called with mutex_ held, as it reads and changes the cached state. With a cacheMs of 0
// the age is never below the limit, so each call polls.
std::uint32_t SnmpBackend::refresh() {
  const auto now = std::chrono::steady_clock::now();
  if (fresh_ && now - polledAt_ < std::chrono::milliseconds(config_.cacheMs)) return 0;
  return pollLocked(nullptr);
}

std::uint32_t SnmpBackend::pollNow(int* roundTrips) {
  // answerLocked reaches pollLocked with the mutex already held. The mutex is not recursive, so
  // the locking is done here and not in pollLocked.
  std::lock_guard guard(mutex_);
  return pollLocked(roundTrips);
}

std::uint32_t SnmpBackend::pollLocked(int* roundTrips) {
  // Cleared first, so that each early return or exception below leaves the cache marked stale. The
  // older extras_ and snapshot_ stay in place then, but refresh() will not accept them without a
  // new poll.
  fresh_ = false;
  std::vector<Varbind> bindings;
  if (std::uint32_t code = session_->poll(pollScalars(), pollColumns(), bindings, roundTrips);
      code != 0)
    return code;
  MibSnapshot snapshot = parseSnapshot(bindings);
  // Tested before the engine is touched: an agent that shows nothing of a printer does not
  // overwrite the state laid in by an earlier poll.
  if (!snapshot.hasPrinterMib) return kNoSuchObject;
  MappingContext context{config_.agent(), config_.version, hostCountBase_};
  {
    auto lock = engine_.lock();
    extras_ = applySnapshot(snapshot, context, engine_.state());
  }
  snapshot_ = std::move(snapshot);
  fresh_ = true;
  // Taken after the poll, so the cache time runs from its end and a slow agent does not use it up.
  polledAt_ = std::chrono::steady_clock::now();
  return 0;
}

void SnmpBackend::invalidate() {
  std::lock_guard guard(mutex_);
  fresh_ = false;
}

std::uint32_t SnmpBackend::setAndInvalidate(const std::vector<SetItem>& items) {
  // Cleared before the set is sent and whatever its outcome, since a set that reports a failure,
  // such as a lost response, may still have changed the printer.
  fresh_ = false;
  return session_->set(items);
}

Answer SnmpBackend::answer(std::uint32_t type, std::uint32_t command,
                           std::span<const std::uint8_t> request) {
  std::lock_guard guard(mutex_);
  Answer answer;
  try {
    // The handler for bad_alloc has to come before the general one, which would otherwise catch it
    // as well. It returns at once and so skips the text built below, which needs memory itself.
    answer = answerLocked(type, command, request);
  } catch (const std::bad_alloc&) {
    return {8, {}};
  } catch (const std::exception&) {
    // Nothing may leave a backend as an exception; the exchange fails instead.
    fresh_ = false;
    answer = {kAgentError, {}};
  }
  // The code's meaning is the converter's result text; this adds which agent it was.
  if (resultText(answer.result) != nullptr) lastFailure_ = "SNMP agent " + config_.agent();
  return answer;
}

std::string SnmpBackend::lastFailure() const {
  // The string is returned as a copy made under the lock, so a later exchange cannot change it
  // while the caller reads it.
  std::lock_guard guard(mutex_);
  return lastFailure_;
}

std::uint32_t SnmpBackend::set(std::uint32_t type, std::uint32_t command,
                               std::span<const std::uint8_t> data) {
  // A set is answered like a query whose reply is dropped.
  return answer(type, command, data).result;
}

Answer SnmpBackend::answerLocked(std::uint32_t type, std::uint32_t command,
                                 std::span<const std::uint8_t> request) {
  // Commands with no counterpart in the MIB are refused without a round trip.
  if (isDeviceFileCommand(command) || command == kPushButton) return {kNotSupported, {}};
  if (command == kContinueOrReset) {
    // The request is two bytes, the first of them 00. 00 B0 gets its own result code and 00 B1
    // goes on to the agent; other requests get the complement reply. Only B1 costs a round trip.
    if (request.size() != 2 || request[0] != 0x00) return refuse(request);
    if (request[1] == 0xB0) return {kContinueRefused, {}};
    if (request[1] == 0xB1) {
      if (std::uint32_t code = refresh(); code != 0) return {code, {}};
      return resetPrinter(request);
    }
    return refuse(request);
  }

  // From here on each command needs a fresh picture, even one that the simulated printer answers
  // alone, because its state comes from the poll. An agent that cannot be read therefore fails
  // them all with the poll's code.
  if (std::uint32_t code = refresh(); code != 0) return {code, {}};
  switch (command) {
    case kInterpreters:
      if (request.size() != 4 || u32le(request) != 0xFFFFFFFFu) return {kBadRequest, {}};
      return {0, encodeInterpretersWithVersions(extras_.interpreters)};
    case kDeviceStatus: {
      if (request.size() != 4) break;
      const std::uint32_t selector = u32le(request);
      if ((selector & kPageCountSelector) == 0) break;
      std::array<std::uint8_t, 3> summary{};
      {
        // The lock covers just the reading of the status; engine_.answer further down is called
        // without it.
        auto lock = engine_.lock();
        summary = zosim::statusSummary(engine_.state().status);
      }
      if (selector == kPageCountSelector)
        return {0, encodePageCountReply(summary, extras_.pageCounts)};
      // Other sections too: the simulated printer writes them, the counters come from here
      // (its own page-count section, last in the reply, is replaced).
      Bytes other = {request[0], static_cast<std::uint8_t>(request[1] & ~0x01), request[2],
                     request[3]};
      Answer a = engine_.answer(type, command, other);
      if (a.result != 0 || a.reply.empty()) return a;
      // With the page-count bit cleared, the last byte of the engine's reply is taken as that
      // section's count and dropped. The new section is a count byte, then for each counter its
      // number from 1 and four little-endian bytes: counters 5 and 300 give 02, 01 05 00 00 00, 02
      // 2C 01 00 00.
      a.reply.pop_back();
      zosim::ReplyWriter w;
      w.u8(static_cast<std::uint32_t>(extras_.pageCounts.size()));
      for (std::size_t k = 0; k < extras_.pageCounts.size(); ++k)
        w.u8(static_cast<std::uint32_t>(k + 1)).u32le(extras_.pageCounts[k]);
      const Bytes tail = w.take();
      a.reply.insert(a.reply.end(), tail.begin(), tail.end());
      return a;
    }
    case kAlertQuery: {
      if (request.size() != 4) break;
      const std::uint32_t ref = u32le(request);
      // The lower bound is tested first because the subtraction is unsigned and would wrap for a
      // smaller reference. The difference is the index into panelAlerts.
      if (ref >= zosim::kFirstPanelAlert &&
          ref - zosim::kFirstPanelAlert < extras_.panelAlerts.size()) {
        zosim::ReplyWriter w;
        w.u32le(kPanelAlertKind).u32le(0).raw(extras_.panelAlerts[ref - zosim::kFirstPanelAlert]);
        return {0, w.take()};
      }
      if (ref >= zosim::kFirstPanelAlert && ref - zosim::kFirstPanelAlert < zosim::kPanelAlertCount)
        return {zosim::kNoSuchAlert, {}};  // not the simulator's own panel alerts
      break;
    }
    case kDisplay:
      // Without display text from the agent the simulated printer answers instead.
      if (!extras_.display.empty())
        return {0, Bytes(extras_.display.begin(), extras_.display.end())};
      break;
    case kReadVariable:
      return readVariable(request);
    case kSetVariable:
      return setVariable(request);
    case kPowerOnReset:
      if (request.size() != 1 || request[0] != 0x01) return {kBadRequest, {}};
      return resetPrinter({});
    case kResetHostPageCount:
      return resetHostCount();
    default:
      break;
  }
  return engine_.answer(type, command, request);
}

Answer SnmpBackend::readVariable(std::span<const std::uint8_t> request) {
  if (request.size() != 2) return refuse(request);
  // Variable ids are big-endian, unlike the four-byte selectors above: 01 2C is 0x012C. The reply
  // repeats these two bytes before the value.
  const auto id = static_cast<std::uint16_t>((request[0] << 8) | request[1]);
  Bytes reply(request.begin(), request.end());
  for (const MappedVariable& v : extras_.variables)
    if (v.id == id) {
      reply.insert(reply.end(), v.value.begin(), v.value.end());
      return {0, reply};
    }
  if (inBidiList(id)) return {0, reply};  // no counterpart: an empty value
  return refuse(request);
}

Answer SnmpBackend::setVariable(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return refuse(request);
  const auto id = static_cast<std::uint16_t>((request[0] << 8) | request[1]);
  const auto value = request.subspan(2);
  const Bytes echo(request.begin(), request.begin() + 2);
  const MappedVariable* mapped = nullptr;
  for (const MappedVariable& v : extras_.variables)
    if (v.id == id) mapped = &v;
  // A known variable without a counterpart accepts an empty value, which changes nothing, and
  // refuses any other. The panel lock is named apart so that it gets this answer whether or not
  // the model's list has it.
  if (mapped == nullptr) {
    if (!inBidiList(id) && id != zosim::kPanelLockVariable) return refuse(request);
    return value.empty() ? Answer{0, echo} : Answer{kNoCounterpart, {}};
  }
  SetItem item;
  item.oid = mapped->instance;
  switch (mapped->kind) {
    case MappedVariable::Kind::Text:
      if (value.size() > zosim::kMaxVariableLength) return {kWrongType, {}};
      item.bytes.assign(value.begin(), value.end());
      break;
    case MappedVariable::Kind::Integer: {
      const auto number = integerFromValue(value);
      if (!number) return {kWrongType, {}};
      item.integer = true;
      item.number = *number;
      break;
    }
    case MappedVariable::Kind::Lock:
      // The value is one byte: 00 writes 3 (enabled) and anything else writes 4 (disabled).
      if (value.size() != 1) return {kWrongType, {}};
      item.integer = true;
      item.number = value[0] != 0 ? kConsoleDisabled : kConsoleEnabled;
      break;
  }
  if (std::uint32_t code = setAndInvalidate({item}); code != 0) return {code, {}};
  return {0, echo};
}

Answer SnmpBackend::resetPrinter(std::span<const std::uint8_t> echo) {
  Oid reset = oid::prtGeneralEntry;
  reset.insert(reset.end(), {oid::kGeneralReset, snapshot_.deviceIndex});
  SetItem item{reset, true, kPowerCycleReset, {}};
  if (std::uint32_t code = setAndInvalidate({item}); code != 0) return {code, {}};
  return {0, Bytes(echo.begin(), echo.end())};
}

Answer SnmpBackend::resetHostCount() {
  // The count starts again from the life count that the poll just read.
  if (!saveHostCount(extras_.lifeCount)) return {kStateFileError, {}};
  hostCountBase_ = extras_.lifeCount;
  // extras_ was worked out with the old base, so the next command must poll and map again.
  fresh_ = false;
  return {0, {}};
}

}  // namespace zosnmp
