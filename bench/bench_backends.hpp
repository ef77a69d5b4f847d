#pragma once
// The benchmarks' spooler backends.
//
// InstantBackend answers each command at once from a prepared reply (chosen by command
// and request bytes), copying it into the caller's buffer and allocating nothing, so
// that a measurement shows only the library's own work. LatencyBackend answers printer
// variable reads and sets (echoing the identifier) after a fixed latency per exchange.
// Both follow the spooler's contract. Threading: the prepared replies are fixed before
// the first exchange; afterwards any number of threads may query at once.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <spooler/backend.hpp>
#include <string>
#include <utility>
#include <vector>

namespace zobench {

using Bytes = std::vector<std::uint8_t>;

// The request of a device-status query (0x8015): its 32-bit selector, low byte first.
Bytes selector(std::uint32_t value);

class InstantBackend : public spooler::Backend {
 public:
  // The reply to `command` with exactly `request` (an empty request matches a request of
  // any bytes when no exact entry exists).
  void prepare(std::uint32_t command, Bytes request, Bytes reply);
  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;

 private:
  struct Prepared {
    std::uint32_t command;
    Bytes request;
    Bytes reply;
  };
  const Prepared* find(std::uint32_t command, std::span<const std::uint8_t> request) const;
  std::vector<Prepared> replies_;
};

class LatencyBackend : public spooler::Backend {
 public:
  explicit LatencyBackend(std::chrono::microseconds latency) : latency_(latency) {}
  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;

 private:
  void wait() const;
  std::chrono::microseconds latency_;
};

// A port of its own for `backend`, registered for the object's lifetime.
class BenchPort {
 public:
  explicit BenchPort(std::shared_ptr<spooler::Backend> backend);
  ~BenchPort();
  BenchPort(const BenchPort&) = delete;
  BenchPort& operator=(const BenchPort&) = delete;
  const std::string& server() const { return server_; }
  const std::string& port() const { return port_; }

 private:
  std::string server_;
  std::string port_;
};

// An instant backend prepared with a believable reply to every command of a poll, of
// initialisation and of the decoder benchmarks (eight input sources, sixteen paper-jam
// alerts, ...). With `typicalPoll` the printer has the few conditions that a poll of a
// working printer usually finds (one jam instead of sixteen).
std::shared_ptr<InstantBackend> makePreparedBackend(bool typicalPoll = false);

}  // namespace zobench
