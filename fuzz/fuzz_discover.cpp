// Fuzz target: arbitrary datagrams as an SNMP agent's answer to discovery's probes. The
// decoders must never read outside the datagram. For v1/v2c: what the decoder accepts must
// be a GetResponse whose bindings it can interpret, and encoding a request with the decoded
// community and names must give a datagram that the decoder reads back as what it was
// given. For SNMPv3: an envelope is read without keys, then opened without keys and with
// the keys of users of several protocol pairs (of the engine that the seed corpus's
// messages name); a message that claims authentication never opens without keys.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "snmp_probe_codec.hpp"
#include "usm_message.hpp"

namespace {

using namespace zoprt::discover;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Keyed {
  UsmUser user;
  EngineKeys keys;
};

// Users of the engine 80 00 1F 88 04 "fuzz", built once (a master key costs a megabyte of
// hashing).
const std::vector<Keyed>& users() {
  static const std::vector<Keyed> all = [] {
    const std::vector<std::uint8_t> engine{0x80, 0x00, 0x1F, 0x88, 0x04, 'f', 'u', 'z', 'z'};
    std::vector<Keyed> out;
    const std::pair<AuthProtocol, PrivProtocol> pairs[] = {
        {AuthProtocol::md5, PrivProtocol::none},
        {AuthProtocol::sha1, PrivProtocol::aes128},
        {AuthProtocol::md5, PrivProtocol::des},
        {AuthProtocol::sha256, PrivProtocol::aes256},
        {AuthProtocol::sha512, PrivProtocol::aes192}};
    for (const auto& [auth, priv] : pairs) {
      Keyed k;
      k.user.name = "fuzz";
      k.user.auth = auth;
      k.user.priv = priv;
      k.user.authMasterKey = masterKey(auth, "fuzz-auth-phrase");
      if (priv != PrivProtocol::none) k.user.privMasterKey = masterKey(auth, "fuzz-priv-phrase");
      k.keys = engineKeys(k.user, engine);
      out.push_back(std::move(k));
    }
    return out;
  }();
  return all;
}

void checkV3(std::span<const std::uint8_t> bytes) {
  const auto envelope = readV3Envelope(bytes);
  if (!envelope) return;
  require(envelope->engineId.size() <= 32 && envelope->userName.size() <= 32);
  if (const auto plain = openV3(bytes, *envelope, nullptr, nullptr)) {
    require(!envelope->authenticated);
    require(plain->bindings.size() <= kMaxBindings);
    (void)reportOf(*plain);
  }
  for (const Keyed& k : users()) {
    const auto pdu = openV3(bytes, *envelope, &k.user, &k.keys);
    if (!pdu || !envelope->authenticated) continue;
    (void)interpretProbe(*pdu);
    (void)reportOf(*pdu);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  checkV3(bytes);
  const auto response = decodeResponse(bytes);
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
