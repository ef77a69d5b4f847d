/*
 * Answers spooler queries and sets from canned data and keeps a copy of each request. Both entry
 * points build a RecordedRequest and pass it to next(), which picks the answer; query() then
 * applies the buffer-size protocol to it, while set() uses only its result code. Tests feed and
 * inspect the same state from outside, under the same mutex. ScriptedPort makes a backend
 * reachable through the spooler's registry while it lives.
 */
#include "support/scripted_backend.hpp"

#include <atomic>
#include <cstring>

namespace zotest {

ScriptedAnswer reply(Bytes bytes) {
  ScriptedAnswer a;
  a.reply = std::move(bytes);
  return a;
}

ScriptedAnswer failure(std::uint32_t result) {
  ScriptedAnswer a;
  a.result = result;
  return a;
}

ScriptedBackend::ScriptedBackend(std::string computer, std::string device)
    : computer_(std::move(computer)), device_(std::move(device)) {
  // A default ScriptedAnswer has result 0, so without this an unscripted request would pass as a
  // success with an empty reply.
  fallback_.result = 50001;
}

// Records first, so a request is logged whatever answers it. The script wins over the responder,
// and the responder over the fallback, which is not used up.
ScriptedAnswer ScriptedBackend::next(const RecordedRequest& request) {
  std::function<ScriptedAnswer(const RecordedRequest&)> responder;
  {
    std::lock_guard lock(mutex_);
    record_.push_back(request);
    if (!script_.empty()) {
      ScriptedAnswer a = std::move(script_.front());
      script_.pop_front();
      return a;
    }
    if (!responder_) return fallback_;
    // Copied so that it runs after the lock is released: a responder may then call push() or
    // requests() without deadlocking on the non-recursive mutex.
    responder = responder_;
  }
  return responder(request);
}

// On entry *length is the buffer's capacity; on return it is the reply's size or the size needed.
// Other failures leave it unchanged.
std::uint32_t ScriptedBackend::query(std::uint32_t type, std::uint32_t command,
                                     std::span<const std::uint8_t> request, std::uint8_t* buffer,
                                     std::uint32_t* length) {
  RecordedRequest r{computer_, device_, type, command, Bytes(request.begin(), request.end()),
                    *length,   false};
  ScriptedAnswer a = next(r);
  if (a.result == PRT_ERROR_MORE_DATA || a.result == PRT_ERROR_INSUFFICIENT_BUFFER) {
    *length = a.reportedSize != 0 ? a.reportedSize : static_cast<std::uint32_t>(a.reply.size());
    return a.result;
  }
  if (a.result != 0) return a.result;
  // A 10-byte reply to a 4-byte buffer sets *length to 10 and copies nothing. The answer is
  // already off the script, so a retry takes the next one.
  if (a.reply.size() > *length) {
    *length = a.reportedSize != 0 ? a.reportedSize : static_cast<std::uint32_t>(a.reply.size());
    return PRT_ERROR_MORE_DATA;
  }
  if (!a.reply.empty()) std::memcpy(buffer, a.reply.data(), a.reply.size());
  *length = static_cast<std::uint32_t>(a.reply.size());
  return 0;
}

std::uint32_t ScriptedBackend::set(std::uint32_t type, std::uint32_t command,
                                   std::span<const std::uint8_t> data) {
  RecordedRequest r{computer_, device_, type, command, Bytes(data.begin(), data.end()), 0, true};
  return next(r).result;
}

void ScriptedBackend::push(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

// Locks once per answer, through push(); holding the mutex here would deadlock.
void ScriptedBackend::push(std::initializer_list<ScriptedAnswer> answers) {
  for (const auto& a : answers) push(a);
}

void ScriptedBackend::setResponder(
    std::function<ScriptedAnswer(const RecordedRequest&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void ScriptedBackend::setFallback(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(answer);
}

std::vector<RecordedRequest> ScriptedBackend::requests() const {
  std::lock_guard lock(mutex_);
  return record_;
}

std::size_t ScriptedBackend::requestCount() const {
  std::lock_guard lock(mutex_);
  return record_.size();
}

std::size_t ScriptedBackend::pending() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

void ScriptedBackend::clearRecord() {
  std::lock_guard lock(mutex_);
  record_.clear();
}

ScriptedPort::ScriptedPort() {
  // Shared by all instances, so each gets its own port name: SCRIPT0, then SCRIPT1.
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1);
  server_ = "TESTSERVER";
  port_ = "SCRIPT" + std::to_string(n);
  backend_ = std::make_shared<ScriptedBackend>(server_, port_);
  spooler::registerBackend(server_, port_, backend_);
}

ScriptedPort::~ScriptedPort() { spooler::unregisterBackend(server_, port_); }

void appendU32le(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Keeps the low 16 bits only: 0x12345 appends 45 23.
void appendU16le(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
Bytes u32le(std::uint32_t value) {
  Bytes b;
  appendU32le(b, value);
  return b;
}

}  // namespace zotest
