#pragma once
// The one SNMP exchange that discovery makes: a GetNextRequest for the few objects that say
// whether an agent is a printer and which one, and the decoding of the agent's GetResponse,
// as SNMPv1 and v2c messages (SNMPv3 wraps the same PDUs, see usm_message.hpp). Only reads
// are ever encoded here.
//
// Every response is untrusted bytes from the network: the decoder reads through a
// bounds-checked BER reader, never past the buffer it was given, accepts only definite
// lengths, and caps the nesting it follows, the number of bindings and the length of an
// object identifier. A response that breaks a rule gives std::nullopt.
//
// Threading: free functions without shared state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoprt::discover {

using Oid = std::vector<std::uint32_t>;

// The objects that a probe asks for, each as the name after which GETNEXT answers.
struct ProbeObjects {
  static const Oid& sysDescr();          // 1.3.6.1.2.1.1.1
  static const Oid& hrDeviceType();      // 1.3.6.1.2.1.25.3.2.1.2
  static const Oid& hrDeviceDescr();     // 1.3.6.1.2.1.25.3.2.1.3
  static const Oid& prtSerialNumber();   // 1.3.6.1.2.1.43.5.1.1.17
  static const Oid& printerMib();        // 1.3.6.1.2.1.43
  static const Oid& hrDevicePrinter();   // 1.3.6.1.2.1.25.3.1.5, the printer device type
  static const std::vector<Oid>& all();  // in the order of a probe's bindings
};

// The message version field: 0 for v1, 1 for v2c, 3 for v3.
enum class SnmpVersion : std::uint8_t { v1 = 0, v2c = 1, v3 = 3 };

// The GetNextRequest PDU alone, as an SNMPv3 scoped PDU carries it.
std::vector<std::uint8_t> encodeGetNextPdu(std::int32_t requestId, const std::vector<Oid>& names);

// A GetNextRequest for `names` with the community and the request id.
std::vector<std::uint8_t> encodeGetNext(SnmpVersion version, const std::string& community,
                                        std::int32_t requestId, const std::vector<Oid>& names);

struct DecodedBinding {
  Oid name;
  std::uint8_t tag = 0;  // the value's BER tag (0x04 text, 0x06 OID, 0x82 end of view)
  std::string octets;    // an OCTET STRING's bytes
  Oid objectId;          // an OBJECT IDENTIFIER's value
  std::optional<std::int64_t> integer;  // INTEGER and the unsigned application types
};

// A GetResponse or Report PDU.
struct DecodedPdu {
  bool report = false;  // a Report (SNMPv3's refusals and engine discovery), else a GetResponse
  std::int32_t requestId = 0;
  std::int64_t errorStatus = 0;
  std::int64_t errorIndex = 0;
  std::vector<DecodedBinding> bindings;
};

// A v1/v2c message carrying a GetResponse.
struct DecodedResponse : DecodedPdu {
  SnmpVersion version = SnmpVersion::v2c;
  std::string community;
};

inline constexpr std::size_t kMaxBindings = 64;
inline constexpr std::size_t kMaxOidArcs = 128;

// Decodes a v1/v2c message carrying a GetResponse; std::nullopt for anything else or any
// damage.
std::optional<DecodedResponse> decodeResponse(std::span<const std::uint8_t> bytes);
// Decodes one GetResponse or Report PDU that fills `bytes`.
std::optional<DecodedPdu> decodePdu(std::span<const std::uint8_t> bytes);

std::string oidText(const Oid& oid);
bool hasPrefix(const Oid& oid, const Oid& prefix);

// What a probe's response says about the agent.
struct ProbeFindings {
  bool isPrinter = false;  // hrDeviceType says printer, or a Printer MIB answers
  std::optional<std::string> sysDescr;
  std::optional<std::string> deviceDescr;   // the first hrDeviceDescr, when it is the printer's
  std::optional<std::string> serialNumber;  // prtGeneralSerialNumber, as reported
};

// Reads a response to the probe of ProbeObjects::all(). A binding that left its column
// (GETNEXT walked past it) or answered an exception counts as absent.
ProbeFindings interpretProbe(const DecodedPdu& response);

}  // namespace zoprt::discover
