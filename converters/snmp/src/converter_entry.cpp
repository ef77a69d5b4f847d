// The converter library's exports: the spooler opens an snmp:// port through
// zoprtOpenBackend and names its result codes through zoprtResultText.

#include <memory>
#include <spooler/ports.hpp>
#include <string>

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

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  return zosnmp::resultText(code);
}

// Ends every wait for an agent within moments and fails every later exchange: for a
// process that is stopping (SIGINT, SIGTERM). Safe in a signal handler and from any thread.
extern "C" __attribute__((visibility("default"))) void zoprtInterruptExchanges() {
  zosnmp::interruptExchanges();
}
