// The converter library's exports: the spooler opens an snmp:// port through
// zoprtOpenBackend, checks a port's URI and options through zoprtCheckPort and names its
// result codes through zoprtResultText.

#include <memory>
#include <spooler/ports.hpp>
#include <string>
#include <string_view>

#include "snmp_backend.hpp"
#include "snmp_config.hpp"
#include "snmp_result.hpp"
#include "snmp_session.hpp"

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtOpenBackend(
    const spooler::PortEntry* entry, std::shared_ptr<spooler::Backend>* backend,
    std::string* error) {
  try {
    if (entry == nullptr || backend == nullptr) return zosnmp::kBadUri;
    zosnmp::SnmpConfig config;
    std::string message;
    if (!zosnmp::parseConfig(*entry, config, &message)) {
      zosnmp::wipeSecret(config.authPass);
      zosnmp::wipeSecret(config.privPass);
      if (error != nullptr) *error = "snmp: " + message;
      return zosnmp::kBadUri;
    }
    *backend = std::make_shared<zosnmp::SnmpBackend>(config);
    zosnmp::wipeSecret(config.authPass);
    zosnmp::wipeSecret(config.privPass);
    return 0;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("snmp: ") + e.what();
    return zosnmp::kBadUri;
  }
}

namespace {

// The options that parseConfig takes, named in the refusal of an unknown one. A new option
// of parseConfig belongs here too (the converter's tests hold each of these to be known).
constexpr const char* kKnownOptions =
    "version=, community=, user=, auth=, priv=, auth-passphrase=, priv-passphrase=, "
    "timeout=, retries=, deadline=, cache=, max-repetitions=, state=";

// The pass phrases may come from the environment of the process that opens the port, which
// is not this one: the check takes them as given there.
const char* passPhrasesGiven(const char* name) {
  const std::string_view wanted(name);
  return wanted == "ZOPRT_SNMP_AUTH_PASS" || wanted == "ZOPRT_SNMP_PRIV_PASS" ? "given-elsewhere"
                                                                              : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtCheckPort(
    const spooler::PortEntry* entry, std::string* error) {
  try {
    if (entry == nullptr) return zosnmp::kBadUri;
    zosnmp::SnmpConfig config;
    std::string message;
    const bool good = zosnmp::parseConfig(*entry, config, &message, passPhrasesGiven);
    zosnmp::wipeSecret(config.authPass);
    zosnmp::wipeSecret(config.privPass);
    if (good) return 0;
    if (message.rfind("unknown option", 0) == 0)
      message += " (the snmp converter takes " + std::string(kKnownOptions) + ")";
    if (error != nullptr) *error = "snmp: " + message;
    return zosnmp::kBadUri;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("snmp: ") + e.what();
    return zosnmp::kBadUri;
  }
}

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  return zosnmp::resultText(code);
}

// Ends every wait for an agent within moments and fails every later exchange: for a
// process that is stopping (SIGINT, SIGTERM). Safe in a signal handler and from any thread.
extern "C" __attribute__((visibility("default"))) void zoprtInterruptExchanges() {
  zosnmp::interruptExchanges();
}
