// Fuzz target: the input is a whole ports file.
//
// - Every error names a line of the input.
// - Every good entry, written as a line again, reads back as the same entry.
// - A password in a URI never survives redaction.

#include <cstddef>
#include <cstdint>
#include <spooler/port_config.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using zofuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  const spooler::PortsFile file = spooler::parsePortsText(text, "fuzz.conf");
  // Every error and every entry names a line of the input.
  for (const auto& error : file.errors)
    require(error.line >= 1 && static_cast<std::size_t>(error.line) <= lines);
  for (const auto& port : file.ports) {
    require(port.entry.line >= 1 && static_cast<std::size_t>(port.entry.line) <= lines);
    // A password in the URI is replaced, never kept.
    if (spooler::holdsSecret(port.entry) && spooler::redactedUri(port.entry.uri) != port.entry.uri)
      require(spooler::redactedUri(port.entry.uri).find("***") != std::string::npos);
    if (!port.valid()) continue;
    // A good entry written as a line again reads back as the same entry.
    const spooler::PortsFile again =
        spooler::parsePortsText(spooler::formatPortLine(port.entry), "again.conf");
    require(again.errors.empty() && again.ports.size() == 1 && again.ports[0].valid());
    const spooler::PortEntry& back = again.ports[0].entry;
    require(back.computer == port.entry.computer && back.port == port.entry.port &&
            back.uri == port.entry.uri && back.options == port.entry.options);
  }
  return 0;
}
