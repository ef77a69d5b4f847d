/*
 * Turns a JSON request into a checked Request, runs the DNS-SD browse and the SNMP probe side by
 * side, and builds the JSON result. Both searches report into one Collector, whose mutex guards
 * its lists and stop flag and also keeps calls to the event sink one at a time. A sink that
 * returns false sets the flag, which can be read through stopped() or the result of progress().
 * runDiscovery waits for both searches before it merges the sightings into rows.
 */
#include "discovery.hpp"

#include <stdexcept>
#include <thread>

namespace zoprt::discover {

namespace {

// Gives the fallback only when the key is absent. A key that is present but null, fractional or
// outside 1 to `most` throws, so 0 is refused as well.
int positiveInt(const nlohmann::json& json, const char* key, int fallback, int most) {
  if (!json.contains(key)) return fallback;
  const auto& value = json.at(key);
  if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > most)
    throw std::invalid_argument(std::string(key) + " must be a whole number from 1 to " +
                                std::to_string(most));
  return value.get<int>();
}

// The credentials' pass phrases become master keys here; the texts stay in the caller's
// JSON, which the caller wipes.
std::vector<V3Credential> v3Credentials(const nlohmann::json& list) {
  if (!list.is_array()) throw std::invalid_argument("v3Credentials must be a list");
  if (list.size() > 8) throw std::invalid_argument("at most 8 SNMPv3 users are tried");
  std::vector<V3Credential> out;
  for (const auto& entry : list) {
    if (!entry.is_object()) throw std::invalid_argument("an SNMPv3 credential is not an object");
    // A missing key and a null one both read as empty text, which the checks below take as not
    // given; any other type that is not text throws.
    auto text = [&entry](const char* key) {
      const auto it = entry.find(key);
      if (it == entry.end() || it->is_null()) return std::string();
      if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
      return it->get<std::string>();
    };
    V3Credential c;
    c.user.name = text("user");
    if (c.user.name.empty() || c.user.name.size() > 32)
      throw std::invalid_argument("an SNMPv3 user name takes 1 to 32 bytes");
    c.authName = text("auth");
    c.privName = text("priv");
    if (!c.authName.empty()) {
      const auto auth = authProtocolNamed(c.authName);
      if (!auth)
        throw std::invalid_argument("auth must be MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512");
      c.user.auth = *auth;
    }
    if (!c.privName.empty()) {
      const auto priv = privProtocolNamed(c.privName);
      if (!priv) throw std::invalid_argument("priv must be DES, AES, AES-192 or AES-256");
      // Checked after auth has been set, because the privacy key is derived with the
      // authentication protocol's hash and cannot be made without one.
      if (c.user.auth == AuthProtocol::none)
        throw std::invalid_argument("SNMPv3 privacy needs authentication too (auth=PROTO)");
      c.user.priv = *priv;
    }
    if (c.user.auth != AuthProtocol::none) {
      std::string phrase = text("authPassphrase");
      // The result is kept in a flag so that the phrase is wiped before the exception for a short
      // one is thrown.
      const bool good = phrase.size() >= 8;
      if (good) c.user.authMasterKey = masterKey(c.user.auth, phrase);
      wipeText(phrase);
      if (!good)
        throw std::invalid_argument(
            "SNMPv3 authentication needs a pass phrase of at least 8 characters");
    }
    if (c.user.priv != PrivProtocol::none) {
      std::string phrase = text("privPassphrase");
      const bool good = phrase.size() >= 8;
      // Takes c.user.auth, not the privacy protocol: the master key comes from the authentication
      // hash for both phrases.
      if (good) c.user.privMasterKey = masterKey(c.user.auth, phrase);
      wipeText(phrase);
      if (!good)
        throw std::invalid_argument("SNMPv3 privacy needs a pass phrase of at least 8 characters");
    }
    // Carried along unread as whatever JSON the caller gave, so that findings can be tied back to
    // their credential.
    if (const auto from = entry.find("from"); from != entry.end()) c.from = *from;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores.
// It must come before clear(), which only resets the length and leaves the old characters in the
// buffer.
void wipeText(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t k = 0; k < text.size(); ++k) p[k] = 0;
  text.clear();
}

// Overwrites the pass phrases inside the given JSON itself: get_ref yields the stored string,
// where get would wipe a copy. A request without a credential list, or entries that are not
// objects, are passed over.
void wipeRequestSecrets(nlohmann::json& request) {
  const auto list = request.find("v3Credentials");
  if (list == request.end() || !list->is_array()) return;
  for (auto& entry : *list)
    if (entry.is_object())
      for (const char* key : {"authPassphrase", "privPassphrase"})
        if (auto it = entry.find(key); it != entry.end() && it->is_string())
          wipeText(it->get_ref<std::string&>());
}

// Checks the request field by field and throws std::invalid_argument with a message meant for the
// user. Absent fields get their defaults, and credentials are read only for version 3, so a list
// given with another version is ignored.
Request parseRequest(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("the request is not a JSON object");
  Request out;
  out.timeout = std::chrono::milliseconds(positiveInt(json, "timeoutMs", 10000, 3600 * 1000));
  out.dnsSd = json.value("dnsSd", true);
  out.snmp = json.value("snmp", true);
  out.snmpPort = static_cast<std::uint16_t>(positiveInt(json, "snmpPort", 161, 65535));
  out.packetsPerSecond = positiveInt(json, "packetsPerSecond", 500, 100000);
  out.concurrency = positiveInt(json, "concurrency", 64, 4096);
  out.retries = json.contains("retries") ? positiveInt(json, "retries", 2, 10) : 2;
  out.attemptTimeout =
      std::chrono::milliseconds(positiveInt(json, "attemptTimeoutMs", 1000, 60000));
  out.allowWideSweep = json.value("allowWideSweep", false);
  if (json.contains("communities")) {
    // The request's list replaces the default communities instead of adding to them; an empty list
    // falls back to "public".
    out.communities.clear();
    for (const auto& c : json.at("communities")) {
      if (!c.is_string() || c.get<std::string>().empty() || c.get<std::string>().size() > 255)
        throw std::invalid_argument("a community must be text of 1 to 255 bytes");
      out.communities.push_back(c.get<std::string>());
    }
    if (out.communities.empty()) out.communities.push_back("public");
    if (out.communities.size() > 8) throw std::invalid_argument("at most 8 communities are tried");
  }
  const std::string version = json.value("version", std::string("2c"));
  if (version == "1")
    out.version = SnmpVersion::v1;
  else if (version == "2c")
    out.version = SnmpVersion::v2c;
  else if (version == "3")
    out.version = SnmpVersion::v3;
  else
    throw std::invalid_argument("SNMP discovery speaks versions 1, 2c and 3, not '" + version +
                                "'");
  if (out.version == SnmpVersion::v3) {
    out.v3Credentials = v3Credentials(json.value("v3Credentials", nlohmann::json::array()));
    if (out.v3Credentials.empty())
      throw std::invalid_argument("SNMPv3 discovery needs the settings of a user to probe with");
  }
  // Summed in 64 bits over all networks. Overlapping networks are not merged, so their shared
  // addresses count once for each.
  std::uint64_t total = 0;
  for (const auto& text : json.value("networks", nlohmann::json::array())) {
    std::string error;
    auto network = parseNetwork(text.is_string() ? text.get<std::string>() : text.dump(), &error);
    if (!network) throw std::invalid_argument(error);
    // A smaller prefix means a wider network, so this refuses a sweep wider than
    // kWidestSweepPrefix unless it was asked for explicitly.
    if (network->prefix < kWidestSweepPrefix && !out.allowWideSweep)
      throw std::invalid_argument("the sweep of " + network->text() + " is wider than a /" +
                                  std::to_string(kWidestSweepPrefix) + " (" +
                                  std::to_string(network->size()) +
                                  " addresses): ask for it explicitly with --wide-sweep");
    total += network->size();
    out.networks.push_back(*network);
  }
  // This limit of 2^24 addresses in total holds even when wide sweeps are allowed.
  if (total > (std::uint64_t{1} << 24))
    throw std::invalid_argument("a sweep takes at most 16777216 addresses");
  return out;
}

// Takes no lock, so the methods that already hold the mutex can call it. The steady clock keeps
// the count unaffected by changes to the system time.
long long Collector::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Call with mutex_ held: it reads and sets stopped_ and runs the sink under that lock, so a slow
// sink holds up both searches. After the first false from the sink no further events are sent. An
// empty sink never stops the discovery.
bool Collector::emit(const nlohmann::json& event) {
  if (!stopped_ && sink_ && !sink_(event)) stopped_ = true;
  return !stopped_;
}

void Collector::add(Sighting sighting) {
  std::lock_guard lock(mutex_);
  sighting.foundAfterMs = elapsedMs();
  // Sent before the push below, which moves the sighting's strings away. The sighting is stored
  // even when the sink asks to stop, so the result still includes it.
  emit({{"event", "found"},
        {"source", sighting.source},
        {"uri", sighting.uri},
        {"address", sighting.address},
        {"elapsedMs", sighting.foundAfterMs}});
  sightings_.push_back(std::move(sighting));
}

void Collector::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  notes_.push_back(text);
  emit({{"event", "note"}, {"message", text}, {"elapsedMs", elapsedMs()}});
}

// Recorded without an event, so these addresses show up only in the final result. A missing
// description becomes a JSON null, distinct from an empty text.
void Collector::notPrinter(const std::string& address,
                           const std::optional<std::string>& description) {
  std::lock_guard lock(mutex_);
  notPrinters_.push_back(
      {{"address", address},
       {"sysDescr", description ? nlohmann::json(*description) : nlohmann::json()}});
}

void Collector::refused(const std::string& address, nlohmann::json causes) {
  std::lock_guard lock(mutex_);
  refused_.push_back({{"address", address}, {"version", "3"}, {"causes", std::move(causes)}});
  // The event leaves out the causes; they are found in the final result.
  emit({{"event", "refused"}, {"address", address}, {"elapsedMs", elapsedMs()}});
}

bool Collector::progress(const nlohmann::json& fields) {
  std::lock_guard lock(mutex_);
  // The shared fields are set on a copy after the caller's own, so they win over any of the same
  // name. Returns false once the discovery has been stopped.
  nlohmann::json event = fields;
  event["event"] = "progress";
  event["elapsedMs"] = elapsedMs();
  event["sightings"] = sightings_.size();
  return emit(event);
}

bool Collector::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Returns a copy made under the lock, so the caller can go through it while the searches still add
// to the original.
std::vector<Sighting> Collector::sightings() const {
  std::lock_guard lock(mutex_);
  return sightings_;
}

std::vector<std::string> Collector::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

nlohmann::json Collector::notPrinters() const {
  std::lock_guard lock(mutex_);
  return notPrinters_;
}

nlohmann::json Collector::refusals() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

nlohmann::json runDiscovery(const Request& request, const Collector::EventSink& events) {
  const auto start = std::chrono::steady_clock::now();
  // One absolute deadline for both searches: they run at the same time and share the timeout
  // instead of each adding its own.
  const auto deadline = start + request.timeout;
  Collector collector(events, start);
  std::thread dnsSd;
  std::thread snmp;
  // The threads capture the locals by reference, so both must be joined before this function
  // returns.
  if (request.dnsSd) dnsSd = std::thread([&] { browseDnsSd(collector, deadline); });
  if (request.snmp) snmp = std::thread([&] { probeSnmp(request, collector, deadline); });
  // A search that was switched off leaves its thread unstarted and not joinable, and joining it
  // would throw. With both off, the result has empty lists.
  if (dnsSd.joinable()) dnsSd.join();
  if (snmp.joinable()) snmp.join();

  nlohmann::json printers = nlohmann::json::array();
  // Merging waits until both searches have ended, so that sightings from either source can be
  // combined. A stopped discovery comes through here too and returns what it had gathered, with
  // "stopped" set to true.
  for (const auto& row : mergeSightings(collector.sightings())) printers.push_back(rowJson(row));
  const long long elapsed = collector.elapsedMs();
  return {{"printers", printers},
          {"notPrinters", collector.notPrinters()},
          {"refused", collector.refusals()},
          {"notes", collector.notes()},
          {"elapsedMs", elapsed},
          {"stopped", collector.stopped()}};
}

}  // namespace zoprt::discover
