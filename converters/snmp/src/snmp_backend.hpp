#pragma once
// SnmpBackend: the spooler backend of one snmp:// port. Before it answers a command it
// makes sure that its picture of the agent is fresh (one poll, kept for the port's cache
// time and dropped by every set), lays that picture into a simulated printer's state and
// lets the simulated printer's encoders answer, so that every reply has the layout of
// every other backend's. The commands that change the printer become SNMP sets or
// documented refusals; see the README.
//
// Threading: thread-safe; exchanges are serialised by the backend's mutex.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <spooler/backend.hpp>
#include <string>

#include "mib_mapping.hpp"
#include "snmp_config.hpp"
#include "snmp_session.hpp"

namespace zosnmp {

class SnmpBackend : public spooler::ReplyBackend {
 public:
  explicit SnmpBackend(const SnmpConfig& config);
  ~SnmpBackend() override;

  Answer answer(std::uint32_t type, std::uint32_t command,
                std::span<const std::uint8_t> request) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;
  // The agent that the last failed exchange went to (never a community or a pass phrase),
  // so that a tool names the printer beside the code's meaning.
  std::string lastFailure() const override;

  // Polls the agent now (whatever the cache holds); 0 or a result code. For tests and the
  // benchmark; roundTrips counts the requests.
  std::uint32_t pollNow(int* roundTrips = nullptr);
  // Drops the cached poll, as a set does: the next exchange polls the agent again.
  void invalidate();
  // The session, for the benchmark's side-by-side request.
  SnmpSession& session() { return *session_; }

 private:
  std::uint32_t refresh();
  std::uint32_t pollLocked(int* roundTrips);
  Answer answerLocked(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request);
  Answer setVariable(std::span<const std::uint8_t> request);
  Answer readVariable(std::span<const std::uint8_t> request);
  Answer resetPrinter(std::span<const std::uint8_t> echo);
  Answer resetHostCount();
  std::uint32_t setAndInvalidate(const std::vector<SetItem>& items);
  void loadHostCount();
  bool saveHostCount(std::uint32_t base);

  mutable std::mutex mutex_;
  SnmpConfig config_;
  std::string lastFailure_;
  std::unique_ptr<SnmpSession> session_;
  zosim::SimulatedPrinter engine_;
  MibSnapshot snapshot_;
  Extras extras_;
  bool fresh_ = false;
  std::chrono::steady_clock::time_point polledAt_;
  std::uint32_t hostCountBase_ = 0;
};

}  // namespace zosnmp
