#pragma once
// IppBackend: the spooler backend of one IPP printer.
//
// It keeps a simulated printer of the bidi model as its reply engine. Before an exchange
// it makes sure the engine's state holds the printer's last Get-Printer-Attributes
// response (kept for `cacheMs`, so that a full poll costs one request), then lets the
// engine answer, so the replies have exactly the layouts of the simulated printer. The
// commands that change the printer are taken over: printer variables become
// Get/Set-Printer-Attributes, Continue becomes Resume-Printer, Reset the printer's restart
// operation; the buttons, the panel lock and the device files are refused with the
// converter's result codes. The host page count lasts in a state file of its own.
//
// Threading: thread-safe; one exchange at a time runs, under the backend's mutex (the
// printer has one connection).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <spooler/ports.hpp>
#include <string>

#include "host_count.hpp"
#include "ipp_client.hpp"
#include "ipp_mapping.hpp"

namespace zoipp {

struct BackendOptions {
  ClientOptions client;
  int cacheMs = 1000;    // how long a Get-Printer-Attributes response is used
  std::string stateDir;  // of the host page count; empty: the default
};

// Reads the options of a port entry (timeout=, connect-timeout=, deadline=, cache= in
// seconds; max-reply= in bytes, or with K or M;
// verify=yes|no, ca=FILE, user=NAME, password-env=VAR, password=, state-dir=DIR). Returns a
// result code and a message for an unknown key, a bad value, or a password in a file
// that others can read.
std::uint32_t parseOptions(const spooler::PortEntry& entry, Target* target, BackendOptions* options,
                           std::string* error);

// The attributes that a poll's Get-Printer-Attributes asks for.
std::vector<const char*> requestedAttributes();

class IppBackend : public spooler::ReplyBackend {
 public:
  IppBackend(Target target, BackendOptions options);
  ~IppBackend() override;

  Answer answer(std::uint32_t type, std::uint32_t command,
                std::span<const std::uint8_t> request) override;
  std::uint32_t set(std::uint32_t type, std::uint32_t command,
                    std::span<const std::uint8_t> data) override;

  // Forgets the cached Get-Printer-Attributes response: the next command asks again.
  void invalidate();
  // The message of the last failure (names the cause and the URI), for tools and tests.
  std::string lastError() const;
  // The spooler's view of lastError(), so that a tool names the cause and the URI of a
  // failed exchange.
  std::string lastFailure() const override { return lastError(); }
  // Requests sent to the printer so far, and connections opened.
  int requestsSent() const;
  int connectionsOpened() const;

 private:
  Answer exchange(std::uint32_t type, std::uint32_t command, std::span<const std::uint8_t> request);
  std::uint32_t poll();
  std::uint32_t pollJobs();
  std::uint32_t fail(const Failure& failure);
  std::uint32_t send(ipp_t* request, ipp_t** response);
  bool offers(ipp_op_t op) const;
  std::optional<std::pair<int, int>> stateStamp() const;
  Answer readVariable(std::span<const std::uint8_t> request);
  Answer setVariable(std::span<const std::uint8_t> request);
  Answer continueOrReset(std::span<const std::uint8_t> request);
  std::uint32_t reset();
  Answer resetHostCount();
  Answer forward(std::uint32_t type, std::uint32_t command, std::span<const std::uint8_t> request);

  mutable std::mutex mutex_;
  IppClient client_;
  BackendOptions options_;
  HostCountStore hostCount_;
  std::uint32_t hostBase_ = 0;
  zosim::SimulatedPrinter engine_;
  std::shared_ptr<ipp_t> attributes_;  // the last Get-Printer-Attributes response
  std::chrono::steady_clock::time_point fetched_{};
  std::chrono::steady_clock::time_point jobsFetched_{};
  bool haveJobs_ = false;
  std::optional<std::pair<int, int>> jobsStamp_;  // stateStamp() at the last Get-Jobs
  bool countersFromJobs_ = false;             // the printer has no counters: Get-Jobs gives them
  std::array<std::uint32_t, 4> counters_{};   // the page counters as mapped
  std::array<std::uint32_t, 4> jobCounts_{};  // the counters that the jobs add up to
  std::string lastError_;
  int requests_ = 0;
};

}  // namespace zoipp
