/*
 * Encodes the SNMP GetNext requests used for probing, decodes the answers strictly and reduces
 * them to what identifies a printer. encodeGetNext wraps the PDU from encodeGetNextPdu in version
 * and community; decodeResponse removes that wrapping and hands the PDU to decodePdu, which can
 * also be used alone and then accepts reports too. interpretProbe pairs answers with
 * ProbeObjects::all() by position, so it suits only requests that asked for exactly those names in
 * that order. Any malformed part makes the whole message std::nullopt.
 */
#include "snmp_probe_codec.hpp"

#include <algorithm>

#include "ber.hpp"

namespace zoprt::discover {

namespace {

using namespace ber;

std::optional<DecodedBinding> decodeBinding(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  std::span<const std::uint8_t> name;
  std::span<const std::uint8_t> value;
  DecodedBinding binding;
  // A binding is exactly one name and one value; bytes left over after them reject it.
  if (!reader.expect(kObjectId, &name) || !reader.next(&binding.tag, &value) || !reader.atEnd())
    return std::nullopt;
  auto decodedName = oidValue(name, kMaxOidArcs);
  if (!decodedName) return std::nullopt;
  binding.name = std::move(*decodedName);
  switch (binding.tag) {
    case kInteger:
      binding.integer = signedValue(value);
      if (!binding.integer) return std::nullopt;
      break;
    case kOctetString:
    case 0x44:  // Opaque
      binding.octets.assign(value.begin(), value.end());
      break;
    case kObjectId: {
      auto id = oidValue(value, kMaxOidArcs);
      if (!id) return std::nullopt;
      binding.objectId = std::move(*id);
      break;
    }
    case 0x40:  // IpAddress
      if (value.size() != 4) return std::nullopt;
      binding.octets.assign(value.begin(), value.end());
      break;
    case 0x41:  // Counter32
    case 0x42:  // Gauge32
    case 0x43:  // TimeTicks
    case 0x46:  // Counter64
      // Counters and gauges are read as unsigned, since a set top bit would otherwise turn a large
      // count negative.
      binding.integer = unsignedValue(value);
      if (!binding.integer) return std::nullopt;
      break;
    case kNull:
    case 0x80:  // noSuchObject
    case 0x81:  // noSuchInstance
    case 0x82:  // endOfMibView
      // These tags carry no content, so any length but zero is malformed. The tag itself is kept
      // and tells the caller which case it was.
      if (!value.empty()) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return binding;
}

}  // namespace

const Oid& ProbeObjects::sysDescr() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 1, 1};
  return oid;
}
const Oid& ProbeObjects::hrDeviceType() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2};
  return oid;
}
const Oid& ProbeObjects::hrDeviceDescr() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};
  return oid;
}
const Oid& ProbeObjects::prtSerialNumber() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17};
  return oid;
}
const Oid& ProbeObjects::printerMib() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 43};
  return oid;
}
const Oid& ProbeObjects::hrDevicePrinter() {
  static const Oid oid{1, 3, 6, 1, 2, 1, 25, 3, 1, 5};
  return oid;
}
const std::vector<Oid>& ProbeObjects::all() {
  // The order is part of the contract: interpretProbe reads the i-th binding as the answer to the
  // i-th name here.
  static const std::vector<Oid> names{sysDescr(), hrDeviceType(), hrDeviceDescr(),
                                      prtSerialNumber(), printerMib()};
  return names;
}

std::vector<std::uint8_t> encodeGetNextPdu(std::int32_t requestId, const std::vector<Oid>& names) {
  Bytes bindings;
  for (const Oid& name : names) {
    Bytes binding = oidTlv(name);
    // A request has no values yet, so each name is paired with a NULL: its tag and a length of
    // zero.
    binding.push_back(kNull);
    binding.push_back(0x00);
    append(bindings, tlv(kSequence, binding));
  }
  Bytes pdu = integerTlv(requestId);
  // Error status and error index, both zero in a request.
  append(pdu, integerTlv(0));
  append(pdu, integerTlv(0));
  append(pdu, tlv(kSequence, bindings));
  return tlv(kGetNextRequest, pdu);
}

std::vector<std::uint8_t> encodeGetNext(SnmpVersion version, const std::string& community,
                                        std::int32_t requestId, const std::vector<Oid>& names) {
  // The enumerator's number goes on the wire as it is; decodeResponse casts the received 0 or 1
  // back the same way.
  Bytes message = integerTlv(static_cast<std::int64_t>(version));
  append(message, textTlv(community));
  append(message, encodeGetNextPdu(requestId, names));
  return tlv(kSequence, message);
}

std::optional<DecodedPdu> decodePdu(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> pdu;
  if (!outer.next(&tag, &pdu) || !outer.atEnd() || (tag != kGetResponse && tag != kReport))
    return std::nullopt;
  DecodedPdu out;
  out.report = tag == kReport;
  Reader pduFields(pdu);
  std::span<const std::uint8_t> id;
  std::span<const std::uint8_t> status;
  std::span<const std::uint8_t> index;
  std::span<const std::uint8_t> list;
  if (!pduFields.expect(kInteger, &id) || !pduFields.expect(kInteger, &status) ||
      !pduFields.expect(kInteger, &index) || !pduFields.expect(kSequence, &list) ||
      !pduFields.atEnd())
    return std::nullopt;
  const auto idValue = signedValue(id);
  const auto statusValue = signedValue(status);
  const auto indexValue = signedValue(index);
  // The range is checked before narrowing: 2147483648 would otherwise wrap to a negative number
  // and could match another request's id.
  if (!idValue || !statusValue || !indexValue || *idValue < INT32_MIN || *idValue > INT32_MAX)
    return std::nullopt;
  out.requestId = static_cast<std::int32_t>(*idValue);
  out.errorStatus = *statusValue;
  out.errorIndex = *indexValue;

  Reader bindings(list);
  while (!bindings.atEnd()) {
    std::span<const std::uint8_t> one;
    // The count is tested before another binding is read, so exactly kMaxBindings are accepted and
    // one more rejects the message. This bounds the memory that one datagram can take.
    if (out.bindings.size() == kMaxBindings || !bindings.expect(kSequence, &one))
      return std::nullopt;
    auto binding = decodeBinding(one);
    if (!binding) return std::nullopt;
    out.bindings.push_back(std::move(*binding));
  }
  return out;
}

std::optional<DecodedResponse> decodeResponse(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  std::span<const std::uint8_t> message;
  if (!outer.expect(kSequence, &message) || !outer.atEnd()) return std::nullopt;
  Reader fields(message);
  std::span<const std::uint8_t> version;
  std::span<const std::uint8_t> community;
  std::uint8_t pduTag = 0;
  std::span<const std::uint8_t> pduContent;
  if (!fields.expect(kInteger, &version) || !fields.expect(kOctetString, &community))
    return std::nullopt;
  // The PDU is all that follows the community.
  const auto pduBytes = fields.rest();
  // rest() had to be called before next() moves the reader on, because decodePdu needs the PDU
  // with its own tag and length. A report is refused here although decodePdu would take it.
  if (!fields.next(&pduTag, &pduContent) || !fields.atEnd() || pduTag != kGetResponse)
    return std::nullopt;
  const auto versionValue = signedValue(version);
  // Only 0 (v1) and 1 (v2c) have this layout; a v3 message has no community string after the
  // version.
  if (!versionValue || (*versionValue != 0 && *versionValue != 1)) return std::nullopt;
  auto pdu = decodePdu(pduBytes);
  if (!pdu) return std::nullopt;
  DecodedResponse out;
  // Moves only the part shared with DecodedPdu; version and community are filled in below.
  static_cast<DecodedPdu&>(out) = std::move(*pdu);
  out.version = static_cast<SnmpVersion>(*versionValue);
  out.community.assign(community.begin(), community.end());
  return out;
}

std::string oidText(const Oid& oid) {
  std::string out;
  // The arcs 1, 3, 6 become "1.3.6"; an empty identifier gives an empty text.
  for (std::uint32_t arc : oid) out += (out.empty() ? "" : ".") + std::to_string(arc);
  return out;
}

bool hasPrefix(const Oid& oid, const Oid& prefix) {
  // The identifier must be longer than the prefix: 1.3.6.1.2.1.1.1.0 lies under sysDescr, sysDescr
  // itself does not. The size test comes first because std::equal would otherwise read past the
  // end of a shorter identifier.
  return oid.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

ProbeFindings interpretProbe(const DecodedPdu& response) {
  ProbeFindings out;
  // With an error status the bindings hold no answers, so the findings stay empty and isPrinter
  // keeps its default.
  if (response.errorStatus != 0) return out;
  const auto& names = ProbeObjects::all();
  bool printerDevice = false;
  // Stops at the shorter of the two lists: a short answer leaves the later findings unset, and
  // surplus bindings are ignored.
  for (std::size_t i = 0; i < response.bindings.size() && i < names.size(); ++i) {
    const DecodedBinding& binding = response.bindings[i];
    // GetNext returns whatever object comes next, so an agent without the column answers from a
    // later one. At the end of the MIB a v2c agent repeats the name asked for, which the strict
    // prefix test also drops.
    if (!hasPrefix(binding.name, names[i])) continue;  // walked past the column: absent
    const Oid& asked = names[i];
    if (asked == ProbeObjects::sysDescr() && binding.tag == kOctetString)
      out.sysDescr = binding.octets;
    else if (asked == ProbeObjects::hrDeviceType() && binding.tag == kObjectId)
      printerDevice = binding.objectId == ProbeObjects::hrDevicePrinter();
    else if (asked == ProbeObjects::hrDeviceDescr() && binding.tag == kOctetString)
      out.deviceDescr = binding.octets;
    else if (asked == ProbeObjects::prtSerialNumber() && binding.tag == kOctetString)
      out.serialNumber = binding.octets;
    else if (asked == ProbeObjects::printerMib())
      out.isPrinter = true;
  }
  // Either sign is enough: an object under the printer MIB, or a first listed device of the
  // printer type. A print server whose first device is a processor can still count through the
  // MIB, but then its device description is dropped below.
  out.isPrinter = out.isPrinter || printerDevice;
  // The first device's description names the printer only when that device is the printer.
  if (!printerDevice) out.deviceDescr.reset();
  return out;
}

}  // namespace zoprt::discover
