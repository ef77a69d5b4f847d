#pragma once
// One discovery run: DNS-SD browsing through the local avahi-daemon and SNMP probing by
// broadcast on the local networks or by a sweep of the networks asked for, in parallel,
// until every source is done or the time-out passes. Only reads are ever sent.
//
// Ownership: the caller owns the request and the event sink; runDiscovery returns what
// it found by value.
// Threading: runDiscovery blocks its caller and runs the DNS-SD browser and the SNMP
// prober on a thread each; `events` is called from those threads and from the caller's,
// one call at a time. When it returns false, discovery stops as soon as it can.

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "networks.hpp"
#include "sighting.hpp"
#include "snmp_probe_codec.hpp"
#include "usm_message.hpp"

namespace zoprt::discover {

// One set of SNMPv3 settings that probes try, as a port's settings give them.
struct V3Credential {
  UsmUser user;          // with its master keys; the pass phrases are not kept
  std::string authName;  // as the port writes it ("SHA-256"), empty for none
  std::string privName;
  nlohmann::json from;  // the configured port the settings came from, or null
};

struct Request {
  std::chrono::milliseconds timeout{10000};
  bool dnsSd = true;
  bool snmp = true;
  std::vector<Ipv4Network> networks;  // empty: broadcast on each local network
  std::uint16_t snmpPort = 161;
  int packetsPerSecond = 500;  // SNMP requests sent per second, at most
  int concurrency = 64;        // SNMP requests awaiting an answer, at most
  int retries = 2;             // further attempts for an address that did not answer
  std::chrono::milliseconds attemptTimeout{1000};
  std::vector<std::string> communities{"public"};
  SnmpVersion version = SnmpVersion::v2c;
  std::vector<V3Credential> v3Credentials;  // with version 3: tried in order, at most 8
  bool allowWideSweep = false;              // a sweep of more than a /16 is refused without it
};

// Overwrites a secret text before it is emptied.
void wipeText(std::string& text);
// Wipes the pass phrases of a request's v3Credentials in place.
void wipeRequestSecrets(nlohmann::json& request);

// Parses a request from JSON (see discover_api.hpp); throws std::invalid_argument naming
// the field that is wrong, or a sweep too wide to take without allowWideSweep.
Request parseRequest(const nlohmann::json& json);

// Collects the sightings of both sources and passes events on.
class Collector {
 public:
  using EventSink = std::function<bool(const nlohmann::json&)>;
  Collector(EventSink sink, std::chrono::steady_clock::time_point start)
      : sink_(std::move(sink)), start_(start) {}

  long long elapsedMs() const;
  void add(Sighting sighting);
  void note(const std::string& text);
  void notPrinter(const std::string& address, const std::optional<std::string>& description);
  // An SNMPv3 agent that none of the credentials got an answer from: one cause for each.
  void refused(const std::string& address, nlohmann::json causes);
  // Sends a progress event; false once the sink asked to stop.
  bool progress(const nlohmann::json& fields);
  bool stopped() const;

  std::vector<Sighting> sightings() const;
  std::vector<std::string> notes() const;
  nlohmann::json notPrinters() const;
  nlohmann::json refusals() const;

 private:
  bool emit(const nlohmann::json& event);  // mutex_ held
  EventSink sink_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<Sighting> sightings_;
  std::vector<std::string> notes_;
  nlohmann::json notPrinters_ = nlohmann::json::array();
  nlohmann::json refused_ = nlohmann::json::array();
  bool stopped_ = false;
};

// The DNS-SD side: browses the printer service types until every browser has reported
// all it knows and every resolve has ended, or the deadline. Notes why it could not
// browse (no avahi-daemon) and returns.
void browseDnsSd(Collector& collector, std::chrono::steady_clock::time_point deadline);

// The SNMP side: probes the request's networks, or broadcasts on the local ones.
void probeSnmp(const Request& request, Collector& collector,
               std::chrono::steady_clock::time_point deadline);

// Runs both and returns {"printers": [rows], "notPrinters": [...], "refused": [...],
// "notes": [...], "elapsedMs": N, "stopped": bool}.
nlohmann::json runDiscovery(const Request& request, const Collector::EventSink& events);

}  // namespace zoprt::discover
