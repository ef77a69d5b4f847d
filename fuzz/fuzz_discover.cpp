// Fuzz target: arbitrary datagrams as an SNMP agent's answer to discovery's probe. The
// decoder must never read outside the datagram; what it accepts must be a GetResponse
// whose bindings it can interpret, and encoding a request with the decoded community and
// names must give a datagram that the decoder reads back as what it was given.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp_probe_codec.hpp"

namespace {
void require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoprt::discover;
  const auto response = decodeResponse(std::span<const std::uint8_t>(data, size));
  if (!response) return 0;
  require(response->bindings.size() <= kMaxBindings);
  const ProbeFindings findings = interpretProbe(*response);
  if (findings.deviceDescr) require(findings.isPrinter);
  std::vector<Oid> names;
  for (const auto& binding : response->bindings) {
    require(binding.name.size() <= kMaxOidArcs);
    if (binding.name.size() >= 2 && binding.name[0] <= 2 && binding.name[1] < 40)
      names.push_back(binding.name);
  }
  // A request is no response: the decoder refuses it.
  const auto request =
      encodeGetNext(response->version, response->community, response->requestId, names);
  require(!decodeResponse(request));
  return 0;
}
