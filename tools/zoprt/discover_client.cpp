/*
 * Runs printer discovery through a shared library loaded on first use, and links its results to
 * the configured ports. Requests, events and answers cross the library boundary as JSON text.
 * Before a run, the configured ports supply the SNMP communities and SNMPv3 credentials to try;
 * after it, markServedPrinters notes which printers a port already reaches, and addPrinters writes
 * ports for the rest, skipping those marked. A credential can carry a "from" reference to the port
 * that owns its pass phrases, so that addPrinters can copy them out of the ports file.
 */
#include "discover_client.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <spooler/port_config.hpp>

#include "discover/discover_api.hpp"
#ifdef ZOPRT_HAVE_SNMP_CONFIG
#include "snmp_config.hpp"
#endif

namespace zoprt {

namespace {

// The outcome of the one load attempt: run stays null when the library could not be opened, and
// error then holds the text that discoverPrinters throws.
struct DiscoverLibrary {
  decltype(&zoprtDiscover) run = nullptr;
  decltype(&zoprtDiscoverFree) release = nullptr;
  std::string error;
};

const DiscoverLibrary& library() {
  static std::once_flag once;
  static DiscoverLibrary loaded;
  // A failed load is remembered as well: the lambda returns normally, so call_once does not run it
  // again and later calls see the same error until the process restarts. The handle is not closed,
  // because the function pointers must stay valid.
  std::call_once(once, [] {
    const std::string path = spooler::converterDirectory() + "/" + kDiscoverLibraryName;
    // RTLD_NOW makes a missing dependency or symbol fail here, where it can be reported, instead
    // of at a first call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries
    // loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded.error = "the discovery library cannot be loaded (" + std::string(why ? why : path) +
                     "); it is built when avahi-client is installed";
      return;
    }
    loaded.run = reinterpret_cast<decltype(&zoprtDiscover)>(::dlsym(handle, kDiscoverEntryPoint));
    loaded.release =
        reinterpret_cast<decltype(&zoprtDiscoverFree)>(::dlsym(handle, kDiscoverFreePoint));
    if (loaded.run == nullptr || loaded.release == nullptr)
      loaded.error = "the discovery library " + path + " lacks its entry points";
  });
  return loaded;
}

// The callback given to the library. The context is the address of discoverPrinters' onEvent,
// valid only while that call runs. It returns 0 only when onEvent returned false; an empty onEvent
// counts as agreement.
int relayEvent(const char* eventJson, void* context) {
  const auto& onEvent = *static_cast<const std::function<bool(const nlohmann::json&)>*>(context);
  if (!onEvent) return 1;
  // Covers the handler as well as the parser, so that a standard exception from either does not
  // unwind through the library's frames.
  try {
    return onEvent(nlohmann::json::parse(eventJson)) ? 1 : 0;
  } catch (const std::exception&) {
    return 1;  // an event that cannot be shown is skipped, not fatal
  }
}

std::string lowered(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter for
  // bytes above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A fully qualified name may end in the root dot, so "printer.local." and "printer.local" must
// compare equal.
std::string withoutTrailingDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Decodes valid %XX escapes and copies anything else as it stands: "a%20b" gives "a b", while
// "50%" and "%zz" come back unchanged.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Keeps only letters, digits and "-._~", so that a community holding "@", "/" or ":" cannot shift
// the bounds of the URI's parts. A space, 0x20, gives the digits 2 and 0, so "%20". percentDecoded
// reverses it.
std::string percentEncoded(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string uriHost(const std::string& uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Cut at the last "@", after the path is gone, so an "@" in a path or query is not taken for the
  // end of the user part.
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string::npos ? std::string() : percentDecoded(rest.substr(1, close - 1));
  }
  return rest.substr(0, rest.find(':'));
}

// Blocks until the library's run returns, with events relayed to onEvent meanwhile. Throws
// DiscoveryRequestError when the answer marks its error as a usage error, and std::runtime_error
// for other reported failures.
nlohmann::json discoverPrinters(const nlohmann::json& request,
                                const std::function<bool(const nlohmann::json&)>& onEvent) {
  const DiscoverLibrary& lib = library();
  if (lib.run == nullptr) throw std::runtime_error(lib.error);
  std::string text = request.dump();
  char* answer =
      lib.run(text.c_str(), relayEvent, const_cast<void*>(static_cast<const void*>(&onEvent)));
  // The request may hold SNMPv3 pass phrases.
  volatile char* bytes = text.data();
  // Volatile keeps the compiler from dropping writes to a buffer that is not read again. Clearing
  // before the answer is looked at covers the throwing paths below. The caller's request is
  // untouched; wipeCredentials serves for that.
  for (std::size_t k = 0; k < text.size(); ++k) bytes[k] = 0;
  if (answer == nullptr) throw std::runtime_error("discovery failed: out of memory");
  nlohmann::json result;
  try {
    result = nlohmann::json::parse(answer);
  } catch (const std::exception& e) {
    // The library allocated the answer, so it goes back through the library's own release
    // function, on this path as on the normal one.
    lib.release(answer);
    throw std::runtime_error(std::string("discovery gave no result: ") + e.what());
  }
  lib.release(answer);
  if (result.contains("error")) {
    const std::string message = result["error"].get<std::string>();
    if (result.value("usage", false)) throw DiscoveryRequestError(message);
    throw std::runtime_error(message);
  }
  return result;
}

// Compares names in lower case and without a trailing dot; nothing is resolved, so a port matches
// only if its URI uses one of the printer's listed addresses or its host name.
void markServedPrinters(nlohmann::json& printers, const std::vector<spooler::PortEntry>& ports) {
  for (auto& printer : printers) {
    std::set<std::string> names;
    if (const auto addresses = printer.find("addresses"); addresses != printer.end())
      for (const auto& address : *addresses) names.insert(lowered(address.get<std::string>()));
    if (printer.contains("hostName") && printer["hostName"].is_string())
      names.insert(lowered(withoutTrailingDot(printer["hostName"].get<std::string>())));
    // Written even without a match, which clears a mark from an earlier pass. The first matching
    // port in list order wins.
    printer["servedBy"] = nullptr;
    for (const auto& port : ports) {
      const std::string host = lowered(withoutTrailingDot(uriHost(port.uri)));
      if (host.empty() || names.count(host) == 0) continue;
      printer["servedBy"] = {{"computer", port.computer},
                             {"port", port.port},
                             {"uri", spooler::redactedUri(port.uri)}};
      break;
    }
  }
}

// At most 8 distinct communities, in port order. A port's community option wins over its URI's
// user part; with neither, the port counts as "public". An empty community is dropped, and
// "public" is used when nothing is left.
std::vector<std::string> configuredCommunities(const std::vector<spooler::PortEntry>& ports) {
  std::vector<std::string> out;
  auto keep = [&out](const std::string& community) {
    if (!community.empty() && std::find(out.begin(), out.end(), community) == out.end() &&
        out.size() < 8)
      out.push_back(community);
  };
  for (const auto& port : ports) {
    if (port.uri.rfind("snmp://", 0) != 0) continue;
    if (const auto option = port.options.find("community"); option != port.options.end()) {
      keep(option->second);
      continue;
    }
    std::string authority = port.uri.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos)
      keep(percentDecoded(authority.substr(0, at)));
    else
      keep("public");
  }
  if (out.empty()) out.push_back("public");
  return out;
}

// Gives one result per printer not marked as served, holding either the new port's name or an
// error. A failure for one printer does not stop the others.
std::vector<AddedPrinter> addPrinters(const nlohmann::json& printers, const std::string& computer,
                                      const std::string& path) {
  // Names in use on this computer. Entries with problems count too, since they still occupy their
  // names; the default ports count only while no ports file exists.
  std::set<std::string> taken;
  const spooler::PortsFile file = spooler::readPortsFile(path);
  if (file.exists) {
    for (const auto& port : file.ports)
      if (port.entry.computer == computer) taken.insert(port.entry.port);
  } else {
    for (const auto& entry : spooler::defaultPorts())
      if (entry.computer == computer) taken.insert(entry.port);
  }
  std::vector<AddedPrinter> out;
  int number = 1;
  for (const auto& printer : printers) {
    if (const auto served = printer.find("servedBy"); served != printer.end() && !served->is_null())
      continue;
    spooler::PortEntry entry;
    entry.computer = computer;
    entry.uri = printer.at("uri").get<std::string>();
    if (const auto options = printer.find("portOptions");
        options != printer.end() && options->is_object())
      for (const auto& [key, value] : options->items())
        entry.options[key] = value.get<std::string>();
    // SNMPv3 pass phrases stay where they were: a port whose settings gave them lends its
    // pass-phrase options (the ports file keeps them private); without one, the new port
    // takes them from the environment, as the port it was found with did.
    if (const auto from = printer.find("credentialsFrom");
        from != printer.end() && from->is_object()) {
      const std::string computerName = from->value("computer", std::string());
      const std::string portName = from->value("port", std::string());
      // Only a valid port may lend. If it has gone since discovery, the printer is reported
      // instead of being added without its pass phrases.
      const spooler::PortEntry* lender = nullptr;
      for (const auto& port : file.ports)
        if (port.valid() && port.entry.computer == computerName && port.entry.port == portName)
          lender = &port.entry;
      if (lender == nullptr) {
        AddedPrinter missing;
        missing.uri = spooler::redactedUri(entry.uri);
        missing.error = "the port " + portName + " of " + computerName +
                        " whose SNMPv3 pass phrases it takes is no longer configured";
        out.push_back(std::move(missing));
        continue;
      }
      for (const char* key : {"auth-passphrase", "priv-passphrase"})
        if (const auto phrase = lender->options.find(key); phrase != lender->options.end())
          entry.options[key] = phrase->second;
    }
    // A community goes into the URI's user part, which every display of a port hides.
    if (const auto community = entry.options.find("community");
        community != entry.options.end() && entry.uri.rfind("snmp://", 0) == 0) {
      entry.uri.insert(7, percentEncoded(community->second) + "@");
      entry.options.erase(community);
    }
    AddedPrinter added;
    added.uri = spooler::redactedUri(entry.uri);
    // A port whose scheme no converter serves could never open: not added.
    const std::string scheme = entry.uri.substr(0, entry.uri.find(':'));
    // ipps shares ipp's converter, so both look for libzoconv-ipp.so.
    const std::string converter = scheme == "ipps" ? "ipp" : scheme;
    const std::string library = spooler::converterDirectory() + "/libzoconv-" + converter + ".so";
    if (::access(library.c_str(), R_OK) != 0) {
      added.error = "no converter serves " + scheme + ":// ports (" + library + ")";
      out.push_back(std::move(added));
      continue;
    }
    // The file may gain a port between our read and this add: addPortToFile refuses a
    // name that exists, and the next number is tried.
    for (int tries = 0; tries < 64; ++tries) {
      while (taken.count("NET" + std::to_string(number)) != 0) ++number;
      entry.port = "NET" + std::to_string(number);
      std::string error;
      if (spooler::addPortToFile(path, entry, &error)) {
        added.port = entry.port;
        added.error.clear();
        taken.insert(entry.port);
        break;
      }
      added.error = error;
      // Marking the refused name makes the next round move past it. Only an error text containing
      // "already" leads to another try; other errors would recur under any name.
      taken.insert(entry.port);
      if (error.find("already") == std::string::npos) break;
    }
    out.push_back(std::move(added));
  }
  return out;
}

bool isPassPhraseOption(const std::string& key) {
  return key == "auth-passphrase" || key == "priv-passphrase";
}

// Lets a caller find out beforehand whether v3CredentialOf can work, as it throws in a build
// without the SNMP converter.
bool readsV3Settings() {
#ifdef ZOPRT_HAVE_SNMP_CONFIG
  return true;
#else
  return false;
#endif
}

// One port's SNMPv3 settings as a credential object, or nullopt with the reason in why, which must
// not be null. The result holds pass phrases in the clear, so its owner must wipe it.
std::optional<nlohmann::json> v3CredentialOf(const spooler::PortEntry& port, bool configured,
                                             std::string* why) {
#ifndef ZOPRT_HAVE_SNMP_CONFIG
  (void)port;
  (void)configured;
  (void)why;
  throw std::runtime_error("SNMPv3 discovery needs the SNMP converter, which this build lacks");
#else
  zosnmp::SnmpConfig config;
  std::string error;
  const bool good = zosnmp::parseConfig(port, config, &error);
  std::optional<nlohmann::json> out;
  if (!good) {
    *why = error;
  } else if (config.version != "3") {
    *why = "its SNMP version is " + config.version + ", not 3";
  } else {
    // "from" is set only for a configured port whose own options hold a pass phrase. Otherwise it
    // is null, and addPrinters then copies none.
    bool ownPhrases = false;
    for (const auto& [key, value] : port.options)
      ownPhrases = ownPhrases || (isPassPhraseOption(key) && !value.empty());
    out = nlohmann::json{{"user", config.user},
                         {"auth", config.authProtocol},
                         {"priv", config.privProtocol},
                         {"authPassphrase", config.authPass},
                         {"privPassphrase", config.privPass}};
    (*out)["from"] = configured && ownPhrases
                         ? nlohmann::json{{"computer", port.computer}, {"port", port.port}}
                         : nlohmann::json();
  }
  // The JSON took its own copies, so these can be cleared, whether or not the settings were
  // usable.
  zosnmp::wipeSecret(config.authPass);
  zosnmp::wipeSecret(config.privPass);
  return out;
#endif
}

// Two credentials are the same when these five values agree; "from" is not compared, so the first
// port listed remains the lender. Entries already in the list must have all five keys.
void addDistinctCredential(nlohmann::json& list, nlohmann::json credential) {
  for (const auto& known : list) {
    bool same = true;
    for (const char* key : {"user", "auth", "priv", "authPassphrase", "privPassphrase"})
      same = same && known[key] == credential[key];
    if (same) return;
  }
  list.push_back(std::move(credential));
}

nlohmann::json configuredV3Credentials(const spooler::PortsFile& file,
                                       std::vector<std::string>* skipped) {
  nlohmann::json credentials = nlohmann::json::array();
  for (const auto& port : file.ports) {
    if (port.entry.uri.rfind("snmp://", 0) != 0) continue;
    std::string why;
    auto credential = v3CredentialOf(port.entry, true, &why);
    const std::string name = "port " + port.entry.port + " of " + port.entry.computer;
    // The prefix tested here must match the version message that v3CredentialOf writes; if the two
    // drift apart, every v1/v2c port is listed as skipped.
    if (!credential) {
      // Only the SNMPv3 ports count here; a v1/v2c port gives its community.
      if (why.rfind("its SNMP version", 0) != 0) skipped->push_back(name + ": " + why);
      continue;
    }
    if (!port.valid()) {
      skipped->push_back(name + ": " + port.problem);
      continue;
    }
    // Counts distinct credentials: nine ports sharing one user leave the size at 1 and none is
    // skipped here.
    if (credentials.size() == 8) {
      skipped->push_back(name + ": at most 8 SNMPv3 users are tried");
      continue;
    }
    addDistinctCredential(credentials, std::move(*credential));
  }
  return credentials;
}

void wipeCredentials(nlohmann::json& request) {
  if (!request.contains("v3Credentials")) return;
  for (auto& credential : request["v3Credentials"])
    for (const char* key : {"authPassphrase", "privPassphrase"})
      if (credential.contains(key) && credential[key].is_string()) {
        // get_ref reaches the string stored in the JSON; get would return a copy and leave the
        // original in place. The bytes are overwritten before clear, which only resets the length.
        std::string& text = credential[key].get_ref<std::string&>();
        volatile char* p = text.data();
        for (std::size_t k = 0; k < text.size(); ++k) p[k] = 0;
        text.clear();
      }
}

}  // namespace zoprt
