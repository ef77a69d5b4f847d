#pragma once
// SNMPv3 messages with the User-based Security Model (RFC 3414; SHA-2 authentication of
// RFC 7860; AES of RFC 3826, AES-192 and AES-256 with the key extension that net-snmp and
// most agents use): the engine discovery that a v3 agent answers whatever its users, the
// authenticated (and encrypted) GetNextRequest of a probe, and the reading of what comes
// back. Discovery makes the exchanges itself, on its one socket, so that v3 agents are
// probed as v1/v2c agents are: at a bounded rate, many at once, and by broadcast.
//
// Keys: a pass phrase becomes its user's master key once (a megabyte of hashing), and the
// master key is localised to each engine. Secrets live in SecretBytes, wiped when they go.
// Nothing here logs or shows a pass phrase or a key.
//
// Every datagram is untrusted: readV3Envelope reads through the bounds-checked BER reader,
// openV3 checks the digest (in constant time) before it decrypts or reads the PDU, and a
// message that breaks a rule gives std::nullopt.
//
// Threading: free functions and plain values; OpenSSL's fetches are thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snmp_probe_codec.hpp"

namespace zoprt::discover {

enum class AuthProtocol : std::uint8_t { none, md5, sha1, sha224, sha256, sha384, sha512 };
enum class PrivProtocol : std::uint8_t { none, des, aes128, aes192, aes256 };

// The protocol of a port's auth= or priv= setting ("SHA-256", "AES"); nullopt for a name
// the SNMP converter does not take either.
std::optional<AuthProtocol> authProtocolNamed(const std::string& name);
std::optional<PrivProtocol> privProtocolNamed(const std::string& name);

// Bytes that are wiped when they are destroyed or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::span<const std::uint8_t> view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void wipe();

 private:
  std::vector<std::uint8_t> bytes_;
};

// One SNMPv3 user as discovery probes with it.
struct UsmUser {
  std::string name;
  AuthProtocol auth = AuthProtocol::none;
  PrivProtocol priv = PrivProtocol::none;
  SecretBytes authMasterKey;  // Ku of the auth pass phrase
  SecretBytes privMasterKey;  // Ku of the privacy pass phrase, by the auth protocol's hash
};

// The master key (RFC 3414 A.2) of a pass phrase for the protocol's hash.
SecretBytes masterKey(AuthProtocol auth, const std::string& passphrase);
// A master key localised to an engine: H(Ku || engineID || Ku).
SecretBytes localizedKey(AuthProtocol auth, const SecretBytes& master,
                         std::span<const std::uint8_t> engineId);

// What a user's keys are at one engine.
struct EngineKeys {
  SecretBytes auth;
  SecretBytes priv;  // extended to the cipher's key length where the hash is shorter
};
EngineKeys engineKeys(const UsmUser& user, std::span<const std::uint8_t> engineId);

// What discovery knows of an agent's engine: its ID and its clock.
struct EngineState {
  std::vector<std::uint8_t> engineId;
  std::int64_t boots = 0;
  std::int64_t time = 0;  // seconds, as the agent reported them `secondsSince` ago
};

// The engine discovery: a reportable GET of nothing without a user or an engine, which a v3
// agent answers with a Report carrying its engine ID (and, from most agents, its clock).
std::vector<std::uint8_t> encodeEngineDiscovery(std::int32_t messageId, std::int32_t requestId);

// A message carrying `pdu` (one encoded PDU) as `user` of the engine, authenticated with
// the user's auth protocol and encrypted with its privacy protocol; empty when the keys or
// the cipher are missing. `engineTime` is the engine's clock now as the sender reckons it;
// `salt` is used once (a counter the caller keeps). An agent's answer has the same form.
std::vector<std::uint8_t> encodeV3Message(const UsmUser& user, const EngineKeys& keys,
                                          const EngineState& engine, std::int64_t engineTime,
                                          std::int32_t messageId,
                                          const std::vector<std::uint8_t>& pdu, std::uint64_t salt);

// The probe's GetNextRequest of `names` in such a message.
std::vector<std::uint8_t> encodeV3GetNext(const UsmUser& user, const EngineKeys& keys,
                                          const EngineState& engine, std::int64_t engineTime,
                                          std::int32_t messageId, std::int32_t requestId,
                                          const std::vector<Oid>& names, std::uint64_t salt);

// A v3 message's header and security parameters, read without keys.
struct V3Envelope {
  std::int32_t messageId = 0;
  bool authenticated = false;
  bool encrypted = false;
  std::vector<std::uint8_t> engineId;
  std::int64_t boots = 0;
  std::int64_t time = 0;
  std::string userName;
};
std::optional<V3Envelope> readV3Envelope(std::span<const std::uint8_t> bytes);

// The PDU of a v3 message. An authenticated message needs `keys`, whose digest it must
// carry, and an encrypted one is decrypted with them; a message without authentication is
// read as it is (only a Report is worth anything then). nullopt for a wrong digest, a
// message that cannot be decrypted, or any damage.
std::optional<DecodedPdu> openV3(std::span<const std::uint8_t> bytes, const V3Envelope& envelope,
                                 const UsmUser* user, const EngineKeys* keys);

// The USM counters (1.3.6.1.6.3.15.1.1.N) whose Report says why an agent refused a request.
enum class UsmReport : std::uint8_t {
  none,
  unsupportedSecurityLevel,  // usmStatsUnsupportedSecLevels
  notInTimeWindow,           // usmStatsNotInTimeWindows
  unknownUserName,           // usmStatsUnknownUserNames
  unknownEngineId,           // usmStatsUnknownEngineIDs: the answer to engine discovery
  wrongDigest,               // usmStatsWrongDigests
  decryptionError,           // usmStatsDecryptionErrors
  other,                     // another report (snmpUnknownContexts ...)
};
UsmReport reportOf(const DecodedPdu& pdu);
// The counter's name and what it means for the user's settings.
std::string reportName(UsmReport report);
std::string reportCause(UsmReport report);

}  // namespace zoprt::discover
