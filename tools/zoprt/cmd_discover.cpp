// zoprt discover: finds the printers around this computer through DNS-SD and SNMP, shows
// one row per printer and, with --add, configures the new ones as ports.

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <spooler/port_config.hpp>
#include <string>
#include <vector>

#include "commands.hpp"
#include "discover_client.hpp"
#include "interrupt.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// Turns parsed options into a JSON request for discoverPrinters, and the JSON result into output
// and, if asked, new ports. addDiscoverCommand has the command line parsed into a
// DiscoverArguments, and its callback hands that to runDiscover, which refuses contradictory
// options before it searches. For SNMPv3, chooseV3Credentials supplies the users, which are moved
// into the request and wiped from it once the search ends, however it ends. markServedPrinters
// must run before the printers are counted, added or printed, because those steps read servedBy.
struct DiscoverArguments {
  std::vector<std::string> networks;
  int snmpPort = 161;
  int rate = 500;
  int concurrency = 64;
  int retries = 2;
  std::string version = "2c";
  bool versionGiven = false;
  std::vector<std::string> credentialPorts;  // --snmp-credentials PORT
  std::vector<std::string> v3Options;        // --snmp-option KEY=VALUE
  bool wideSweep = false;
  bool noDnsSd = false;
  bool noSnmp = false;
  bool add = false;
  bool yes = false;
};

// Discovery ends within its time-out: --timeout when given (less a moment to print and
// add), else 10 s.
long long discoveryTimeoutMs(const SessionOptions& options) {
  // Zero or a negative value stands for no time-out given; the 10 s then apply in full, without
  // the margin taken off below.
  if (options.timeoutSeconds <= 0) return 10000;
  const double ms = options.timeoutSeconds * 1000.0;
  // The margin is a fifth of the time-out, but at most 500 ms: 2 s gives 2000 - 400 = 1600 ms, 10
  // s gives 10000 - 500 = 9500 ms. The result is at least 100 ms.
  return std::max(100LL, static_cast<long long>(std::floor(ms - std::min(500.0, ms / 5))));
}

// Text for a field that may be null: anything but a string prints as "unknown", and a string goes
// through visibleText because it came from a device on the network.
std::string shown(const nlohmann::json& value) {
  return value.is_string() ? visibleText(value.get<std::string>()) : std::string("unknown");
}

// Reads the result through const references, where operator[] has no defined result for an absent
// key. Every printer must therefore carry all the keys used here, with null where a value is
// unknown.
void printText(const nlohmann::json& result) {
  const auto& printers = result["printers"];
  std::cout << printers.size() << (printers.size() == 1 ? " printer" : " printers") << " found in "
            << result["elapsedMs"].get<long long>() << " ms\n";
  for (const auto& p : printers) {
    std::cout << "\n" << shown(p["makeAndModel"]) << "\n";
    std::cout << "  uri         " << visibleText(p["uri"].get<std::string>()) << "  ("
              << p["backend"].get<std::string>() << ")\n";
    for (const auto& other : p["otherUris"])
      std::cout << "  also        " << visibleText(other.get<std::string>()) << "\n";
    std::cout << "  serial      " << shown(p["serial"]) << "\n";
    std::cout << "  uuid        " << shown(p["uuid"]) << "\n";
    std::cout << "  addresses  ";
    for (const auto& a : p["addresses"]) std::cout << " " << a.get<std::string>();
    std::cout << "\n";
    // Host name and admin page are left out when they are not strings, unlike serial and uuid,
    // which then print as "unknown".
    if (p["hostName"].is_string()) std::cout << "  host name   " << shown(p["hostName"]) << "\n";
    if (p["adminUrl"].is_string()) std::cout << "  admin       " << shown(p["adminUrl"]) << "\n";
    // Null means that no configured port serves this printer; otherwise servedBy is an object with
    // port and computer.
    if (p["servedBy"].is_null())
      std::cout << "  port        none yet\n";
    else
      std::cout << "  port        " << p["servedBy"]["port"].get<std::string>() << " of "
                << p["servedBy"]["computer"].get<std::string>() << "\n";
    std::cout << "  found after " << p["foundAfterMs"].get<long long>() << " ms by";
    for (const auto& s : p["sources"]) std::cout << " " << s.get<std::string>();
    std::cout << "\n";
  }
  // Notes go to the error stream, so standard output holds just the printers.
  for (const auto& note : result["notes"])
    std::cerr << "zoprt: " << note.get<std::string>() << "\n";
}

// Shows secrets of a port's options as "***".
nlohmann::json shownPortOptions(nlohmann::json printers) {
  // The parameter is a copy, so masking changes what is shown and leaves the caller's values as
  // they were. An SNMP community works like a password, hence the test for it beside
  // isSecretOption.
  for (auto& p : printers)
    if (p.contains("portOptions"))
      for (auto& [key, value] : p["portOptions"].items())
        if (key == "community" || spooler::isSecretOption(key)) value = "***";
  return printers;
}

// ---- SNMPv3 credentials ----------------------------------------------------------------
//
// The users that v3 probes try, each read by the SNMP converter's own parser from a port's
// settings, so that discovery takes and refuses exactly what a port would: the ports named
// by --snmp-credentials, then the settings of --snmp-option (as a port without pass-phrase
// options, which takes them from ZOPRT_SNMP_AUTH_PASS and ZOPRT_SNMP_PRIV_PASS); without
// either, every configured snmp:// port with version=3. "from" names the port whose
// options hold the pass phrases, which a port added for a printer found takes over; null
// when they come from the environment.

struct V3Choice {
  // Becomes v3Credentials of the request, one element per distinct user.
  nlohmann::json credentials = nlohmann::json::array();
  std::vector<std::string> skipped;  // ports not used, each with the reason
};

// Throws UsageError for a setting that the user gave and that cannot be used. In the fallback to
// all configured ports, an unusable port just adds its reason to skipped. All of this happens
// before the first probe.
V3Choice chooseV3Credentials(const DiscoverArguments& args, const SessionOptions& options) {
  V3Choice out;
  if (!readsV3Settings())
    throw UsageError("SNMPv3 discovery needs the SNMP converter, which this build of zoprt lacks");
  const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
  for (const auto& name : args.credentialPorts) {
    const spooler::ConfiguredPort* found = nullptr;
    // Port names are looked up within the computer given by --server. There is no early exit, so
    // the last match would win. found points into file.ports, so file must stay alive and
    // unchanged while it is used.
    for (const auto& port : file.ports)
      if (port.entry.computer == options.server && port.entry.port == name) found = &port;
    if (found == nullptr)
      throw UsageError("--snmp-credentials " + name + ": " + options.server +
                       " has no such port in " + file.path);
    // Checked before the entry's uri and options are read, so that the user sees the problem
    // recorded for the port and not one that follows from it.
    if (!found->valid()) throw UsageError("--snmp-credentials " + name + ": " + found->problem);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (found->entry.uri.rfind("snmp://", 0) != 0)
      throw UsageError("--snmp-credentials " + name + ": not an snmp:// port");
    std::string why;
    auto credential = v3CredentialOf(found->entry, true, &why);
    if (!credential) throw UsageError("--snmp-credentials " + name + ": " + why);
    // The port's own options hold the pass phrases that a port added beside it takes.
    addDistinctCredential(out.credentials, std::move(*credential));
  }
  if (!args.v3Options.empty()) {
    // A made-up port that exists for the parser alone: it is local to this block and is not
    // written to the ports file.
    spooler::PortEntry entry;
    entry.computer = options.server;
    entry.port = "discover";
    entry.uri = "snmp://discovery";
    // Fixed here; the key check below refuses version=, so --snmp-option cannot change it.
    entry.options["version"] = "3";
    for (const auto& item : args.v3Options) {
      // Splits at the first "=": "user=ann" gives eq 4, key "user" and value "ann", and a further
      // "=" stays in the value. Without any "=", substr takes the whole item as key, which the
      // message then shows.
      const auto eq = item.find('=');
      const std::string key = item.substr(0, eq);
      if (eq == std::string::npos || eq == 0)
        throw UsageError("--snmp-option " + key + ": give it as KEY=VALUE");
      // Tested before the list of accepted keys, so that a pass phrase gets this explanation and
      // not the general refusal. The message repeats the key but not the value.
      if (isPassPhraseOption(key) || spooler::isSecretOption(key))
        throw UsageError("--snmp-option " + key +
                         ": a pass phrase on the command line can be read by every user of this "
                         "computer; give it in ZOPRT_SNMP_AUTH_PASS or ZOPRT_SNMP_PRIV_PASS, or "
                         "take a port's with --snmp-credentials PORT");
      if (key != "user" && key != "auth" && key != "priv")
        throw UsageError("--snmp-option " + key + ": discovery takes user=, auth= and priv=");
      // When a key is given twice, the later value replaces the earlier one.
      entry.options[key] = item.substr(eq + 1);
    }
    std::string why;
    auto credential = v3CredentialOf(entry, false, &why);
    if (!credential) throw UsageError("--snmp-option: " + why);
    addDistinctCredential(out.credentials, std::move(*credential));
  }
  // Only without explicit settings: naming a port or a user narrows the probes to exactly those.
  if (args.credentialPorts.empty() && args.v3Options.empty())
    out.credentials = configuredV3Credentials(file, &out.skipped);
  if (out.credentials.empty()) {
    std::string message =
        "--snmp-version 3: no SNMPv3 user to probe with; configure an snmp:// port with "
        "version=3, name one with --snmp-credentials PORT, or give --snmp-option user=NAME "
        "(and auth=, priv=, with the pass phrases in ZOPRT_SNMP_AUTH_PASS and "
        "ZOPRT_SNMP_PRIV_PASS)";
    // skipped is filled by the fallback above, so these lines tell why the configured ports
    // yielded no user.
    for (const auto& why : out.skipped) message += "\n  not used: " + why;
    throw UsageError(message);
  }
  // Counted after equal users have been merged, so naming ports that share one user does not use
  // up the limit.
  if (out.credentials.size() > 8) throw UsageError("at most 8 SNMPv3 users are tried");
  return out;
}

// Takes the array by reference and prints nothing when it is empty; runDiscover makes sure that
// the key exists.
void printRefused(const nlohmann::json& refused) {
  if (refused.empty()) return;
  std::cout << "\n"
            << refused.size() << (refused.size() == 1 ? " agent" : " agents")
            << " refused every SNMPv3 user tried:\n";
  for (const auto& agent : refused) {
    std::cout << "  " << agent["address"].get<std::string>() << "\n";
    for (const auto& cause : agent["causes"]) {
      std::cout << "    user " << visibleText(cause["user"].get<std::string>()) << ": "
                << cause["cause"].get<std::string>();
      // The report is optional and is null when there is none to show.
      if (cause["report"].is_string())
        std::cout << " (" << cause["report"].get<std::string>() << ")";
      std::cout << "\n";
    }
  }
}

// Without a terminal it throws instead of answering no, so a script fails with a reason and does
// not wait for input. The question goes to the error stream to keep standard output for the
// results. End of input counts as no, as does any answer but the four spellings compared below.
bool confirmed(std::size_t count, const std::string& path) {
  if (isatty(STDIN_FILENO) == 0)
    throw UsageError("discover --add: not adding " + std::to_string(count) +
                     " ports without confirmation; run it on a terminal or add --yes");
  std::cerr << "Add " << count << (count == 1 ? " printer" : " printers") << " as ports to " << path
            << "? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// The option checks come first, so a contradictory command line ends before files are read or the
// network is searched.
void runDiscover(const DiscoverArguments& args, const SessionOptions& options) {
  if (args.noDnsSd && args.noSnmp)
    throw UsageError("--no-dns-sd and --no-snmp together leave nothing to search");
  if (args.noSnmp && !args.networks.empty())
    throw UsageError("--snmp NETWORK sweeps by SNMP, which --no-snmp switches off");
  std::string version = args.version;
  // SNMPv3 settings imply version 3. With --snmp-option user=ann alone, version is still the
  // default "2c" and versionGiven is false, so it becomes "3"; a typed --snmp-version 2c is
  // refused instead. That difference is why versionGiven exists.
  const bool v3Asked = !args.credentialPorts.empty() || !args.v3Options.empty();
  if (v3Asked && args.versionGiven && version != "3")
    throw UsageError("--snmp-credentials and --snmp-option are SNMPv3 settings, but " +
                     ("--snmp-version is " + version));
  if (v3Asked) version = "3";
  // Placed after the switch to "3", so it also catches --snmp-credentials or --snmp-option
  // together with --no-snmp.
  if (version == "3" && args.noSnmp)
    throw UsageError("SNMPv3 settings probe by SNMP, which --no-snmp switches off");
  V3Choice v3;
  if (version == "3" && !args.noSnmp) v3 = chooseV3Credentials(args, options);
  // One reading of the ports serves twice: for the communities to probe with, and later to tell
  // which printers already have a port.
  const auto configured = spooler::configuredPorts();
  nlohmann::json request = {{"timeoutMs", discoveryTimeoutMs(options)},
                            {"dnsSd", !args.noDnsSd},
                            {"snmp", !args.noSnmp},
                            {"networks", args.networks},
                            {"snmpPort", args.snmpPort},
                            {"packetsPerSecond", args.rate},
                            {"concurrency", args.concurrency},
                            {"retries", args.retries},
                            {"version", version},
                            {"allowWideSweep", args.wideSweep},
                            {"communities", configuredCommunities(configured)}};
  // Moved, not copied, so the pass phrases end up in request, the object that gets wiped.
  // v3.skipped stays usable for the notes below.
  if (version == "3") request["v3Credentials"] = std::move(v3.credentials);
  InterruptGuard interrupt;
  nlohmann::json result;
  // Each way out of the search wipes the credentials: a rejected request, which is reported as a
  // usage error, any other exception, which is passed on unchanged, and the normal return below.
  try {
    result = discoverPrinters(request,
                              [](const nlohmann::json&) { return !InterruptGuard::requested(); });
  } catch (const DiscoveryRequestError& e) {
    wipeCredentials(request);
    throw UsageError(e.what());
  } catch (...) {
    wipeCredentials(request);
    throw;
  }
  wipeCredentials(request);
  // The code below reads this key in both output forms, so it gets an empty default.
  if (!result.contains("refused")) result["refused"] = nlohmann::json::array();
  for (const auto& why : v3.skipped) result["notes"].push_back("not used for SNMPv3: " + why);
  // An interrupted search prints no partial result and adds no port.
  if (InterruptGuard::requested()) throw Interrupted("");
  markServedPrinters(result["printers"], configured);

  nlohmann::json added = nlohmann::json::array();
  std::string path;
  if (args.add) {
    path = spooler::portsFilePath();
    std::size_t fresh = 0;
    // Counts the printers without a port; this is the number that the question shows.
    for (const auto& p : result["printers"]) fresh += p["servedBy"].is_null() ? 1 : 0;
    // Nobody is asked when nothing is new or --yes was given. With nothing new, --add succeeds and
    // added stays empty.
    if (fresh > 0 && (args.yes || confirmed(fresh, path))) {
      for (const auto& one : addPrinters(result["printers"], options.server, path)) {
        nlohmann::json entry = {
            {"port", one.port.empty() ? nlohmann::json() : nlohmann::json(one.port)},
            {"uri", one.uri}};
        // The key is set on failure only; its presence is what marks a failed entry further down.
        if (!one.error.empty()) entry["error"] = one.error;
        added.push_back(entry);
      }
    } else if (fresh > 0) {
      throw std::runtime_error("discover --add: not confirmed; no port was added");
    }
  }

  // Failures are gathered now but thrown at the very end, so the ports that were added are still
  // reported.
  bool failures = false;
  for (const auto& one : added) failures = failures || one.contains("error");
  if (options.json) {
    nlohmann::json out = {{"operation", "discover"},
                          {"printers", shownPortOptions(result["printers"])},
                          {"notPrinters", result["notPrinters"]},
                          {"refused", result["refused"]},
                          {"notes", result["notes"]},
                          {"elapsedMs", result["elapsedMs"]}};
    // These keys appear only with --add, so a reader of the JSON can tell "nothing added" from
    // "not asked to add".
    if (args.add) {
      out["added"] = added;
      out["file"] = path;
    }
    printJson(out);
  } else {
    printText(result);
    printRefused(result["refused"]);
    for (const auto& one : added) {
      if (one.contains("error"))
        std::cerr << "zoprt: " << one["uri"].get<std::string>()
                  << " not added: " << one["error"].get<std::string>() << "\n";
      else
        std::cout << "added port " << one["port"].get<std::string>() << " of " << options.server
                  << " (" << one["uri"].get<std::string>() << ") to " << path << "\n";
    }
  }
  if (failures) throw std::runtime_error("discover --add: some printers were not added");
}

}  // namespace

// The callback holds a share of args, which keeps the values alive after this function returns.
// options is captured by reference and must outlive the parsing of app.
void addDiscoverCommand(CLI::App& app, SessionOptions& options) {
  auto args = std::make_shared<DiscoverArguments>();
  auto* discover = app.add_subcommand(
      "discover",
      "find the printers around this computer (DNS-SD through avahi-daemon, SNMP broadcast on "
      "each local network or a sweep of --snmp networks); ends within --timeout, default 10 s");
  discover->add_option("--snmp", args->networks,
                       "sweep this IPv4 network (CIDR, e.g. 10.0.0.0/24) by SNMP instead of "
                       "broadcasting; may be repeated");
  discover->add_option("--snmp-port", args->snmpPort, "the agents' UDP port")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  discover->add_option("--snmp-rate", args->rate, "SNMP requests sent per second, at most")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  discover
      ->add_option("--snmp-concurrency", args->concurrency,
                   "SNMP requests awaiting an answer, at most")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  discover
      ->add_option("--snmp-retries", args->retries,
                   "further SNMP attempts for an address that did not answer")
      ->capture_default_str()
      ->check(CLI::Range(1, 10));
  // each() runs for a value typed by the user and not for the default, so versionGiven stays false
  // when the option is left out.
  discover
      ->add_option("--snmp-version", args->version,
                   "SNMP version of the probes: 1, 2c or 3 (SNMPv3 tries the users of the "
                   "configured snmp:// ports with version=3)")
      ->capture_default_str()
      ->check(CLI::IsMember({"1", "2c", "3"}))
      ->each([args](const std::string&) { args->versionGiven = true; });
  discover
      ->add_option("--snmp-credentials", args->credentialPorts,
                   "probe by SNMPv3 as the configured snmp:// port PORT of --server does "
                   "(its user, protocols and pass phrases); may be repeated")
      ->type_name("PORT");
  discover
      ->add_option("--snmp-option", args->v3Options,
                   "an SNMPv3 setting as a port takes it: user=NAME, auth=PROTO, priv=PROTO; "
                   "the pass phrases come from ZOPRT_SNMP_AUTH_PASS and ZOPRT_SNMP_PRIV_PASS")
      ->type_name("KEY=VALUE");
  discover->add_flag("--wide-sweep", args->wideSweep,
                     "allow a sweep of a network wider than a /16");
  discover->add_flag("--no-dns-sd", args->noDnsSd, "do not browse DNS-SD");
  discover->add_flag("--no-snmp", args->noSnmp, "do not probe by SNMP");
  discover->add_flag("--add", args->add,
                     "add the printers that no port serves yet to the ports file, as ports "
                     "NET1, NET2, ... of --server (never replacing a port)");
  discover->add_flag("--yes", args->yes, "with --add: do not ask for confirmation");
  discover->callback([args, &options] { runDiscover(*args, options); });
}

}  // namespace zoprt
