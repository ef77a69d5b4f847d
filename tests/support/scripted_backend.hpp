#pragma once
// ScriptedBackend: a spooler backend for tests. It records every request (computer,
// device, query type, command, request bytes) and answers from a script.
//
// Each answer is taken from the front of the script; when the script is empty the
// backend answers with `fallback` (by default result 50001 and no reply). An answer's
// `neededSize`, when set, is reported with result 234 instead of the reply (as a
// spooler does when the buffer is too small) unless the buffer is large enough.
// ScriptedPort registers a fresh backend on a port of its own for the length of a
// test and removes it afterwards.
//
// Threading: thread-safe; the record and the script are guarded by one mutex.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <spooler/backend.hpp>
#include <string>
#include <vector>

namespace zotest {

using Bytes = std::vector<std::uint8_t>;

struct RecordedRequest {
  std::string computer;
  std::string device;
  std::uint32_t type = 0;
  std::uint32_t command = 0;
  Bytes request;
  std::uint32_t bufferSize = 0;
  bool isSet = false;
};

struct ScriptedAnswer {
  std::uint32_t result = 0;
  Bytes reply;
  // Set: the answer to a buffer smaller than the reply is (234, reply size) when true.
  bool reportMoreData = true;
  // Overrides the size reported with result 234 or 2123.
  std::uint32_t reportedSize = 0;
};

// Shorthand for a successful reply.
ScriptedAnswer reply(Bytes bytes);
// Shorthand for a failure.
ScriptedAnswer failure(std::uint32_t result);

class ScriptedBackend : public spooler::Backend {
 public:
  ScriptedBackend(std::string computer, std::string device);

  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;

  // Appends answers to the script.
  void push(ScriptedAnswer answer);
  void push(std::initializer_list<ScriptedAnswer> answers);
  // Answers every command for which the script is empty with a function of its own.
  void setResponder(std::function<ScriptedAnswer(const RecordedRequest&)> responder);
  void setFallback(ScriptedAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t pending() const;
  void clearRecord();

 private:
  ScriptedAnswer next(const RecordedRequest& request);

  std::string computer_;
  std::string device_;
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  std::function<ScriptedAnswer(const RecordedRequest&)> responder_;
  ScriptedAnswer fallback_;
  std::vector<RecordedRequest> record_;
};

// Registers a ScriptedBackend on a unique (server, port) pair for its lifetime.
class ScriptedPort {
 public:
  ScriptedPort();
  ~ScriptedPort();
  ScriptedPort(const ScriptedPort&) = delete;
  ScriptedPort& operator=(const ScriptedPort&) = delete;

  const std::string& server() const { return server_; }
  const std::string& port() const { return port_; }
  ScriptedBackend& backend() { return *backend_; }
  ScriptedBackend* operator->() { return backend_.get(); }

 private:
  std::string server_;
  std::string port_;
  std::shared_ptr<ScriptedBackend> backend_;
};

// Little helpers to build reply bytes.
void appendU32le(Bytes& bytes, std::uint32_t value);
void appendU16le(Bytes& bytes, std::uint32_t value);
Bytes u32le(std::uint32_t value);

}  // namespace zotest
