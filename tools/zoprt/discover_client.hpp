#pragma once
// zoprt's side of discovery: loads libzoprt-discover.so from the converters' folder when
// discovery first runs (zoprt links neither Avahi nor the prober), runs a discovery, tells
// which printers a configured port already serves, and adds new ones to the ports file.
//
// Threading: every function may be called from any thread; the library is loaded once.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <spooler/port_config.hpp>
#include <spooler/ports.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace zoprt {

// A discovery request that the library refused as wrong (a bad network, a sweep too wide).
class DiscoveryRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one discovery (see discover/discover_api.hpp for the request and the result).
// `onEvent` gets each event; returning false stops the discovery. Throws
// DiscoveryRequestError for a wrong request and std::runtime_error when the library
// cannot be loaded or the discovery failed.
nlohmann::json discoverPrinters(const nlohmann::json& request,
                                const std::function<bool(const nlohmann::json&)>& onEvent);

// Sets each printer's "servedBy" to the first configured port whose URI reaches one of its
// addresses or its host name ({"computer", "port", "uri"} with the URI's secrets hidden),
// else null.
void markServedPrinters(nlohmann::json& printers, const std::vector<spooler::PortEntry>& ports);

// The SNMP communities that discovery tries: those of the configured snmp:// ports (their
// URI's user part or community= option), then "public" when there is none.
std::vector<std::string> configuredCommunities(const std::vector<spooler::PortEntry>& ports);

// A port that addPrinters wrote, or the reason it did not.
struct AddedPrinter {
  std::string port;  // the generated name
  std::string uri;
  std::string error;  // empty: added
};

// Adds each printer not served yet (servedBy null) to the ports file at `path` as a port of
// `computer`, named NET1, NET2, ... with the first numbers that no port of that computer
// has; an existing port is never overwritten. A printer whose URI no converter library
// serves (lpd://, socket://) is not added, and says so. A printer found with the SNMPv3
// settings of a configured port ("credentialsFrom") gets that port's pass-phrase options.
std::vector<AddedPrinter> addPrinters(const nlohmann::json& printers, const std::string& computer,
                                      const std::string& path);

// The host part of a URI ("10.0.0.5", "fe80::1%eth0", "printer.local"), empty when none.
std::string uriHost(const std::string& uri);

// --- SNMPv3 users -------------------------------------------------------------------------
// A discovery request's "v3Credentials" are objects {"user", "auth", "priv",
// "authPassphrase", "privPassphrase", "from"}; "from" names the configured port whose
// options hold the pass phrases ({"computer", "port"}), which a port added for a printer
// found with them takes over, or is null when they came from the environment.

// Whether the option holds an SNMPv3 pass phrase.
bool isPassPhraseOption(const std::string& key);

// Whether this build reads SNMPv3 settings (it has the SNMP converter's parser).
bool readsV3Settings();

// The user of a port's SNMPv3 settings, read as the SNMP converter reads them, or nullopt
// with *why when the converter would refuse them or they are no SNMPv3 settings.
// `configured`: the port is one of the ports file's, whose pass phrases a port added beside
// it may take. Throws std::runtime_error when this build cannot read SNMPv3 settings.
std::optional<nlohmann::json> v3CredentialOf(const spooler::PortEntry& port, bool configured,
                                             std::string* why);

// Appends the user unless the list has it with the same settings already.
void addDistinctCredential(nlohmann::json& list, nlohmann::json credential);

// The users of the file's snmp:// ports with version=3, at most eight; each port left out
// goes to `skipped` with its reason. Throws std::runtime_error when this build cannot read
// SNMPv3 settings.
nlohmann::json configuredV3Credentials(const spooler::PortsFile& file,
                                       std::vector<std::string>* skipped);

// Overwrites and empties the pass phrases of a request's "v3Credentials".
void wipeCredentials(nlohmann::json& request);

}  // namespace zoprt
