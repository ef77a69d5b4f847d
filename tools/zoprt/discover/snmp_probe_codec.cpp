#include "snmp_probe_codec.hpp"

#include <algorithm>

namespace zoprt::discover {

namespace {

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kGetNextRequest = 0xA1;
constexpr std::uint8_t kGetResponse = 0xA2;

// ---- encoding -------------------------------------------------------------------------

void appendLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8)
    bytes[count++] = static_cast<std::uint8_t>(rest & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(bytes[--count]);
}

std::vector<std::uint8_t> tlv(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out{tag};
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<std::uint8_t> integerTlv(std::int64_t value) {
  std::vector<std::uint8_t> content;
  // Two's complement, shortest form.
  for (int shift = 56; shift >= 0; shift -= 8)
    content.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
  while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                (content[0] == 0xFF && (content[1] & 0x80) != 0)))
    content.erase(content.begin());
  return tlv(kInteger, content);
}

std::vector<std::uint8_t> oidTlv(const Oid& oid) {
  std::vector<std::uint8_t> content;
  if (oid.size() >= 2) {
    std::vector<std::uint32_t> arcs{oid[0] * 40 + oid[1]};
    arcs.insert(arcs.end(), oid.begin() + 2, oid.end());
    for (std::uint32_t arc : arcs) {
      std::uint8_t groups[5];
      int count = 0;
      do {
        groups[count++] = static_cast<std::uint8_t>(arc & 0x7F);
        arc >>= 7;
      } while (arc != 0);
      while (count > 1) content.push_back(static_cast<std::uint8_t>(0x80 | groups[--count]));
      content.push_back(groups[0]);
    }
  }
  return tlv(kObjectId, content);
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
  out.insert(out.end(), part.begin(), part.end());
}

// ---- decoding -------------------------------------------------------------------------

// A bounds-checked reader of BER elements over a span it does not own.
class BerReader {
 public:
  explicit BerReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool atEnd() const { return position_ == bytes_.size(); }

  // The next element's tag and content; false when it does not fit in what is left.
  bool next(std::uint8_t* tag, std::span<const std::uint8_t>* content) {
    if (bytes_.size() - position_ < 2) return false;
    *tag = bytes_[position_++];
    if ((*tag & 0x1F) == 0x1F) return false;  // multi-byte tags: none in SNMP
    std::size_t length = bytes_[position_++];
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || bytes_.size() - position_ < count) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes_[position_++];
    }
    if (bytes_.size() - position_ < length) return false;
    *content = bytes_.subspan(position_, length);
    position_ += length;
    return true;
  }

  bool expect(std::uint8_t wanted, std::span<const std::uint8_t>* content) {
    std::uint8_t tag = 0;
    return next(&tag, content) && tag == wanted;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

std::optional<std::int64_t> signedValue(std::span<const std::uint8_t> content) {
  if (content.empty() || content.size() > 8) return std::nullopt;
  std::uint64_t value = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t byte : content) value = (value << 8) | byte;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> unsignedValue(std::span<const std::uint8_t> content) {
  // Counter64 may take nine bytes (a leading zero); larger is damage.
  if (content.empty() || content.size() > 9 || (content.size() == 9 && content[0] != 0))
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t byte : content) value = (value << 8) | byte;
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<Oid> oidValue(std::span<const std::uint8_t> content) {
  if (content.empty()) return std::nullopt;
  Oid out;
  std::uint64_t arc = 0;
  int groups = 0;
  for (std::uint8_t byte : content) {
    if (groups == 0 && byte == 0x80) return std::nullopt;  // not the shortest form
    arc = (arc << 7) | (byte & 0x7F);
    if (++groups > 5 || arc > UINT32_MAX) return std::nullopt;
    if (byte & 0x80) continue;
    if (out.empty()) {
      const std::uint64_t first = arc < 80 ? arc / 40 : 2;
      out.push_back(static_cast<std::uint32_t>(first));
      out.push_back(static_cast<std::uint32_t>(arc - first * 40));
    } else {
      out.push_back(static_cast<std::uint32_t>(arc));
    }
    if (out.size() > kMaxOidArcs) return std::nullopt;
    arc = 0;
    groups = 0;
  }
  if (groups != 0) return std::nullopt;  // the last arc did not end
  return out;
}

std::optional<DecodedBinding> decodeBinding(std::span<const std::uint8_t> bytes) {
  BerReader reader(bytes);
  std::span<const std::uint8_t> name;
  std::span<const std::uint8_t> value;
  DecodedBinding binding;
  if (!reader.expect(kObjectId, &name) || !reader.next(&binding.tag, &value) || !reader.atEnd())
    return std::nullopt;
  auto decodedName = oidValue(name);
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
      auto id = oidValue(value);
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
      binding.integer = unsignedValue(value);
      if (!binding.integer) return std::nullopt;
      break;
    case kNull:
    case 0x80:  // noSuchObject
    case 0x81:  // noSuchInstance
    case 0x82:  // endOfMibView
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
  static const std::vector<Oid> names{sysDescr(), hrDeviceType(), hrDeviceDescr(),
                                      prtSerialNumber(), printerMib()};
  return names;
}

std::vector<std::uint8_t> encodeGetNext(SnmpVersion version, const std::string& community,
                                        std::int32_t requestId, const std::vector<Oid>& names) {
  std::vector<std::uint8_t> bindings;
  for (const Oid& name : names) {
    std::vector<std::uint8_t> binding = oidTlv(name);
    binding.push_back(kNull);
    binding.push_back(0x00);
    append(bindings, tlv(kSequence, binding));
  }
  std::vector<std::uint8_t> pdu = integerTlv(requestId);
  append(pdu, integerTlv(0));
  append(pdu, integerTlv(0));
  append(pdu, tlv(kSequence, bindings));
  std::vector<std::uint8_t> message = integerTlv(static_cast<std::int64_t>(version));
  append(message, tlv(kOctetString, std::vector<std::uint8_t>(community.begin(), community.end())));
  append(message, tlv(kGetNextRequest, pdu));
  return tlv(kSequence, message);
}

std::optional<DecodedResponse> decodeResponse(std::span<const std::uint8_t> bytes) {
  BerReader outer(bytes);
  std::span<const std::uint8_t> message;
  if (!outer.expect(kSequence, &message) || !outer.atEnd()) return std::nullopt;
  BerReader fields(message);
  std::span<const std::uint8_t> version;
  std::span<const std::uint8_t> community;
  std::span<const std::uint8_t> pdu;
  if (!fields.expect(kInteger, &version) || !fields.expect(kOctetString, &community) ||
      !fields.expect(kGetResponse, &pdu) || !fields.atEnd())
    return std::nullopt;
  DecodedResponse out;
  const auto versionValue = signedValue(version);
  if (!versionValue || (*versionValue != 0 && *versionValue != 1)) return std::nullopt;
  out.version = static_cast<SnmpVersion>(*versionValue);
  out.community.assign(community.begin(), community.end());

  BerReader pduFields(pdu);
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
  if (!idValue || !statusValue || !indexValue || *idValue < INT32_MIN || *idValue > INT32_MAX)
    return std::nullopt;
  out.requestId = static_cast<std::int32_t>(*idValue);
  out.errorStatus = *statusValue;
  out.errorIndex = *indexValue;

  BerReader bindings(list);
  while (!bindings.atEnd()) {
    std::span<const std::uint8_t> one;
    if (out.bindings.size() == kMaxBindings || !bindings.expect(kSequence, &one))
      return std::nullopt;
    auto binding = decodeBinding(one);
    if (!binding) return std::nullopt;
    out.bindings.push_back(std::move(*binding));
  }
  return out;
}

std::string oidText(const Oid& oid) {
  std::string out;
  for (std::uint32_t arc : oid) out += (out.empty() ? "" : ".") + std::to_string(arc);
  return out;
}

bool hasPrefix(const Oid& oid, const Oid& prefix) {
  return oid.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

ProbeFindings interpretProbe(const DecodedResponse& response) {
  ProbeFindings out;
  if (response.errorStatus != 0) return out;
  const auto& names = ProbeObjects::all();
  bool printerDevice = false;
  for (std::size_t i = 0; i < response.bindings.size() && i < names.size(); ++i) {
    const DecodedBinding& binding = response.bindings[i];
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
  out.isPrinter = out.isPrinter || printerDevice;
  // The first device's description names the printer only when that device is the printer.
  if (!printerDevice) out.deviceDescr.reset();
  return out;
}

}  // namespace zoprt::discover
