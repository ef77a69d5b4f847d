#pragma once
// What discovery saw of a printer one way (one DNS-SD service on one address, or one SNMP
// agent), and the merging of sightings into one row per printer.
//
// Threading: plain values and a free function.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zoprt::discover {

struct Sighting {
  std::string source;  // "dns-sd" or "snmp"
  std::string scheme;  // the backend it offers: ipp, ipps, snmp, lpd, socket
  std::string uri;     // how to reach the printer this way
  std::map<std::string, std::string> portOptions;  // KEY=VALUE options a port needs for it
  // The configured port whose SNMPv3 pass phrases a port for it takes ({"computer",
  // "port"}); null when the pass phrases come from the environment, or need none.
  nlohmann::json credentialsFrom;
  std::string address;      // the address it answered from (IPv4, or IPv6 with %interface)
  std::string hostName;     // DNS-SD host name; empty for SNMP
  std::string serviceType;  // "_ipp._tcp" ...; empty for SNMP
  std::string serviceName;  // DNS-SD instance name; empty for SNMP
  std::optional<std::string> makeAndModel;  // TXT ty, hrDeviceDescr or sysDescr, as reported
  std::optional<std::string> product;       // TXT product
  std::optional<std::string> uuid;          // TXT UUID
  std::optional<std::string> adminUrl;      // TXT adminurl
  std::optional<std::string> serialNumber;  // prtGeneralSerialNumber
  long long foundAfterMs = 0;               // from the start of discovery
};

// How much a backend gives: the row offers the sighting of the highest rank. ipp and ipps
// give the same; ipp ranks first because most printers' certificates are their own, which
// ipps refuses unless the port trusts them (verify=no or ca=FILE).
int backendRank(const std::string& scheme);

// One printer seen one or more ways. Sightings are merged when they share a UUID, a serial
// number, an address, or a DNS-SD service (type and name), unless their UUIDs or serial
// numbers differ: two print queues with their own UUIDs on one address stay two rows.
// Rows come in the order of their first sighting.
std::vector<std::vector<Sighting>> mergeSightings(const std::vector<Sighting>& sightings);

// A row as JSON: makeAndModel, serial, uuid, uri and backend (the best sighting),
// otherUris, addresses, hostName, serviceNames, adminUrl, product, sources, foundAfterMs,
// portOptions and credentialsFrom. A field nothing reported is null.
nlohmann::json rowJson(const std::vector<Sighting>& row);

}  // namespace zoprt::discover
