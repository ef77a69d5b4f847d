/*
 * Gathers the ports to poll from the session alone or from the ports file, never from both, and
 * reports the file's problems while building the list instead of throwing for them.
 */
#include "watched_ports.hpp"

#include <iostream>
#include <memory>
#include <spooler/port_config.hpp>

namespace zoprt::serve {

std::vector<PortRef> watchedPorts(const SessionOptions& options, Session& session,
                                  const std::string& who) {
  std::vector<PortRef> ports;
  // The empty deleter makes the shared_ptr a mere reference: dropping its last copy must not
  // destroy the session's printer.
  if (options.simulator || !options.uri.empty()) {
    // The session owns its simulated printer and outlives the watch.
    ports.push_back({options.server, options.port,
                     session.hasSimulator() ? std::shared_ptr<zosim::SimulatedPrinter>(
                                                  &session.simulator(), [](auto*) {})
                                            : nullptr,
                     session.backend()});
    return ports;
  }
  const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
  for (const auto& warning : file.warnings) std::cerr << who << ": warning: " << warning << "\n";
  for (const auto& bad : file.errors) std::cerr << who << ": " << bad.text() << "\n";
  // The defaults stand in only for an absent file; one that exists but yields no ports adds none.
  if (!file.exists)
    for (const auto& entry : spooler::defaultPorts())
      ports.push_back({entry.computer, entry.port, nullptr});
  for (const auto& port : file.ports)
    ports.push_back({port.entry.computer, port.entry.port, nullptr,
                     catalogue::backendOfUri(port.entry.uri), port.entry.source, port.entry.line});
  return ports;
}

}  // namespace zoprt::serve
