/*
 * Runs one printer discovery at a time on a worker thread and keeps the latest run as a single
 * JSON object. start() turns the caller's body into a request, replaces that object and launches
 * the thread; the progress callback and finish() then update it, get() hands out copies and add()
 * picks from its findings. mutex_ guards the object and the id counter, while the discovery itself
 * runs without the lock. A new run replaces the one before, so an earlier id is unknown from then
 * on.
 */
#include "discovery_runs.hpp"

#include <spooler/port_config.hpp>

#include "../discover_client.hpp"
#include "fleet.hpp"

namespace zoprt::serve {

// The flag must be set before the join: the progress callback returns false once it sees it, and
// the join then waits for the discovery to come back. The thread uses this object's members, so it
// may not outlive them.
DiscoveryRuns::~DiscoveryRuns() {
  stopping_ = true;
  if (worker_.joinable()) worker_.join();
}

nlohmann::json DiscoveryRuns::start(const nlohmann::json& body) {
  if (!body.is_object()) throw HttpError(400, "the request is not a JSON object");
  nlohmann::json request = {{"communities", configuredCommunities(spooler::configuredPorts())}};
  if (const auto networks = body.find("networks"); networks != body.end()) {
    if (!networks->is_array()) throw HttpError(400, "\"networks\" is a list of CIDR networks");
    request["networks"] = *networks;
  }
  // Passed on unchecked, like the entries of "networks": a value the discovery refuses fails the
  // run later instead of this call.
  if (const auto port = body.find("snmpPort"); port != body.end()) request["snmpPort"] = *port;
  for (const char* flag : {"dnsSd", "snmp"})
    if (const auto value = body.find(flag); value != body.end()) {
      if (!value->is_boolean())
        throw HttpError(400, std::string("\"") + flag + "\" is true or false");
      request[flag] = *value;
    }
  // SNMPv3 probes with the users of the configured v3 ports, as `zoprt discover
  // --snmp-version 3` does; the pass phrases stay in this request and are wiped after it.
  std::vector<std::string> skipped;
  if (const auto version = body.find("snmpVersion"); version != body.end()) {
    if (!version->is_string() || (*version != "1" && *version != "2c" && *version != "3"))
      throw HttpError(400, "\"snmpVersion\" is \"1\", \"2c\" or \"3\"");
    request["version"] = *version;
    if (*version == "3") {
      if (!readsV3Settings())
        throw HttpError(400, "SNMPv3 discovery needs the SNMP converter, which this build lacks");
      // `skipped` collects why users were left out; the reasons go into the error below when no
      // user remains, otherwise into the notes of the result.
      request["v3Credentials"] =
          configuredV3Credentials(spooler::readPortsFile(spooler::portsFilePath()), &skipped);
      if (request["v3Credentials"].empty()) {
        std::string message =
            "no SNMPv3 user to probe with: configure an snmp:// port with version=3";
        for (const auto& why : skipped) message += "; not used: " + why;
        throw HttpError(400, message);
      }
    }
  }
  long long timeoutMs = 10000;
  if (const auto seconds = body.find("timeoutSeconds"); seconds != body.end()) {
    if (!seconds->is_number() || seconds->get<double>() <= 0 || seconds->get<double>() > 60)
      throw HttpError(400, "\"timeoutSeconds\" is a number of seconds from 0 to 60");
    // At least 100 ms: 0.05 seconds gives 50 and becomes 100, while 2.5 gives 2500.
    timeoutMs = std::max(100LL, static_cast<long long>(seconds->get<double>() * 1000));
  }
  request["timeoutMs"] = timeoutMs;

  std::lock_guard lock(mutex_);
  // run_ is null before the first run, and indexing a null value would turn it into an object,
  // hence the type check first.
  if (run_.is_object() && run_["state"] == "running") {
    wipeCredentials(request);
    throw HttpError(409, "a discovery is running already");
  }
  // Joining with the lock held cannot deadlock: the state leaves "running" only in finish(), the
  // last place where the thread takes mutex_. Assigning to a thread that is still joinable would
  // end the program.
  if (worker_.joinable()) worker_.join();  // the last one has finished
  const std::uint64_t id = ++lastId_;
  run_ = {{"id", id},        {"state", "running"},     {"elapsedMs", 0},
          {"sightings", 0},  {"timeoutMs", timeoutMs}, {"printers", nullptr},
          {"error", nullptr}};
  // The discovery checks the request before it sends anything; one it refuses ends the
  // run as failed.
  worker_ = std::thread([this, id, request = std::move(request), skipped]() mutable {
    // Declared outside the try, so the thread's own copy of the request is wiped after either call
    // of finish().
    struct Wipe {
      nlohmann::json& request;
      ~Wipe() { wipeCredentials(request); }
    } wipe{request};
    try {
      nlohmann::json result = discoverPrinters(request, [this, id](const nlohmann::json& event) {
        if (event.value("event", "") == "progress") {
          std::lock_guard progress(mutex_);
          if (run_["id"] == id) {
            run_["elapsedMs"] = event.value("elapsedMs", 0LL);
            run_["sightings"] = event.value("sightings", 0);
          }
        }
        return !stopping_.load();
      });
      for (const auto& why : skipped) result["notes"].push_back("not used for SNMPv3: " + why);
      markServedPrinters(result["printers"], spooler::configuredPorts());
      finish(id, std::move(result), {});
    } catch (const std::exception& e) {
      finish(id, nullptr, e.what());
    }
  });
  // The lock is still held, so the copy says "running" however fast the thread is.
  return run_;
}

// An empty `error` means success. A failed run keeps "printers" null and gets no "found".
void DiscoveryRuns::finish(std::uint64_t id, nlohmann::json result, std::string error) {
  std::lock_guard lock(mutex_);
  if (run_["id"] != id) return;
  if (!error.empty()) {
    run_["state"] = "failed";
    run_["error"] = error;
    return;
  }
  // Secrets of the ports to be are never shown.
  for (auto& printer : result["printers"])
    for (auto& [key, value] : printer["portOptions"].items())
      if (key == "community" || spooler::isSecretOption(key)) value = "***";
  run_["printers"] = result["printers"];
  run_["notes"] = result["notes"];
  run_["refused"] = result.contains("refused") ? result["refused"] : nlohmann::json::array();
  run_["elapsedMs"] = result["elapsedMs"];
  // Set under the same lock as the findings, so a reader who sees "done" sees them too.
  run_["state"] = "done";
  run_["found"] = std::move(result["printers"]);  // as found, for add(); not sent
}

std::optional<nlohmann::json> DiscoveryRuns::get(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  if (!run_.is_object() || run_["id"] != id) return std::nullopt;
  nlohmann::json shown = run_;
  shown.erase("found");
  return shown;
}

// Copies the chosen entries under the lock, then works on the ports file without it, so get() is
// not held up. One bad position throws before anything is added: with three printers found, 0 to 2
// are valid.
nlohmann::json DiscoveryRuns::add(std::uint64_t id, const std::vector<std::size_t>& which) {
  nlohmann::json chosen = nlohmann::json::array();
  {
    std::lock_guard lock(mutex_);
    if (!run_.is_object() || run_["id"] != id) throw HttpError(404, "no such discovery");
    if (run_["state"] != "done") throw HttpError(409, "the discovery has not finished");
    const auto& found = run_["found"];
    for (std::size_t index : which) {
      if (index >= found.size())
        throw HttpError(400, "the discovery found no printer " + std::to_string(index));
      chosen.push_back(found[index]);
    }
  }
  // Served since the discovery ran (another add, an edit of the file): not added twice.
  markServedPrinters(chosen, spooler::configuredPorts());
  const std::string path = spooler::portsFilePath();
  nlohmann::json added = nlohmann::json::array();
  for (const auto& one : addPrinters(chosen, computer_, path)) {
    if (one.error.empty())
      added.push_back({{"port", one.port}, {"uri", one.uri}});
    else
      added.push_back({{"uri", one.uri}, {"error", one.error}});
  }
  return {{"added", added}, {"file", path}};
}

}  // namespace zoprt::serve
