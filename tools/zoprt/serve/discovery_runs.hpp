#pragma once
// The dashboard's "Add printers" page: one discovery at a time, run on a thread of its
// own, whose progress and findings the page polls, and the adding of the printers chosen
// to the ports file as new ports (never replacing one).
//
// Ownership: the dashboard's routes share one DiscoveryRuns; destroying it stops a run
// under way and waits for its thread.
// Threading: every member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zoprt::serve {

class DiscoveryRuns {
 public:
  // New ports are ports of `computer`.
  explicit DiscoveryRuns(std::string computer) : computer_(std::move(computer)) {}
  ~DiscoveryRuns();
  DiscoveryRuns(const DiscoveryRuns&) = delete;
  DiscoveryRuns& operator=(const DiscoveryRuns&) = delete;

  // Starts a discovery of {"networks": [CIDR...], "snmpPort": N, "timeoutSeconds": S,
  // "dnsSd": bool, "snmp": bool, "snmpVersion": "1"|"2c"|"3"}; returns the run. SNMPv3
  // probes with the users of the configured snmp:// ports with version=3 (400 when there
  // is none). HttpError 409 while one runs, 400 for
  // a body of the wrong shape. A request that the discovery itself refuses (a network
  // that is not one, a sweep wider than a /16) ends the run as failed, with the reason.
  nlohmann::json start(const nlohmann::json& body);
  // The run: {"id", "state": "running"|"done"|"failed", "elapsedMs", "sightings",
  // "printers": [...] and "refused": [...] (when done), "error"}; nullopt for an unknown id.
  std::optional<nlohmann::json> get(std::uint64_t id) const;
  // Adds the printers of a finished run at the positions `which` that no port serves;
  // returns {"added": [{"port", "uri"} or {"uri", "error"}], "file"}. HttpError 404 for
  // an unknown run, 409 for one still running, 400 for a position it does not have.
  nlohmann::json add(std::uint64_t id, const std::vector<std::size_t>& which);

 private:
  void finish(std::uint64_t id, nlohmann::json result, std::string error);

  const std::string computer_;
  mutable std::mutex mutex_;
  std::uint64_t lastId_ = 0;
  nlohmann::json run_;  // the latest run; null before the first
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace zoprt::serve
