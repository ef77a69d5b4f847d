// Discovery's own pieces without a network: the SNMP probe's encoding and the decoding of
// answers (damaged ones included), the networks a sweep may take, the request's limits,
// and the merging of sightings into one row per printer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery.hpp"
#include "networks.hpp"
#include "sighting.hpp"
#include "snmp_probe_codec.hpp"

namespace zoprt::discover {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- a small BER writer for answers -------------------------------------------------

Bytes tlv(std::uint8_t tag, const Bytes& body) {
  // Writes tag, length and content. Lengths below 128 take one byte; longer ones take 0x82 and two
  // bytes, high byte first, so 300 becomes 82 01 2C. The content may have at most 65,535 bytes, as
  // a larger size would lose its upper bits.
  Bytes out{tag};
  if (body.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(body.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s) { return tlv(0x04, Bytes(s.begin(), s.end())); }
// Holds one content byte, so v must stay below 0x80: BER integers are signed and a set top bit
// would read as negative.
Bytes integer(std::uint8_t v) { return tlv(0x02, {v}); }
Bytes oid(const Oid& arcs) {
  // Only arcs below 128 after the first two, and one two-byte arc form below, are needed.
  Bytes body{static_cast<std::uint8_t>(arcs[0] * 40 + arcs[1])};
  for (std::size_t i = 2; i < arcs.size(); ++i) {
    if (arcs[i] >= 128) {
      // Seven bits go into each byte, and the top bit says that another follows: arc 200 becomes
      // 81 48. Two bytes reach up to 16,383; a larger arc would be written wrongly.
      body.push_back(static_cast<std::uint8_t>(0x80 | (arcs[i] >> 7)));
      body.push_back(static_cast<std::uint8_t>(arcs[i] & 0x7F));
    } else {
      body.push_back(static_cast<std::uint8_t>(arcs[i]));
    }
  }
  return tlv(0x06, body);
}
Oid with(Oid base, std::initializer_list<std::uint32_t> more) {
  // base is a copy, so the shared object name stays as it is while the instance arcs are added.
  base.insert(base.end(), more);
  return base;
}
Bytes binding(const Oid& name, const Bytes& value) { return tlv(0x30, cat({oid(name), value})); }
Bytes response(const std::vector<Bytes>& bindings, std::uint8_t status = 0,
               const std::string& community = "public") {
  Bytes list;
  for (const auto& b : bindings) list.insert(list.end(), b.begin(), b.end());
  // The order is fixed by SNMP: request id, error status, error index, then the bindings. The
  // request id is always 7 here.
  const Bytes pdu = cat({integer(7), integer(status), integer(0), tlv(0x30, list)});
  // Version 1 on the wire means SNMPv2c, and tag 0xA2 marks the PDU as a response.
  return tlv(0x30, cat({integer(1), text(community), tlv(0xA2, pdu)}));
}

// Lies outside the subtrees the probe asks about. As the name in a binding it stands for a GETNEXT
// that ran past the end of what was asked.
const Oid kOtherMib{1, 3, 6, 1, 2, 1, 55, 1, 1, 0};
const Oid kProcessor{1, 3, 6, 1, 2, 1, 25, 3, 1, 3};
// The SNMPv2 value endOfMibView: here 0x82 is the tag and the content is empty.
const Bytes kEndOfView = tlv(0x82, {});

// The answers of a printer and of a host, as a GETNEXT of the probe's five names gets them.
std::vector<Bytes> printerBindings() {
  // The position matters: one binding for each name of the probe, in this order. The cases below
  // replace entries by index, 3 being the serial number and 4 the Printer MIB.
  return {binding(with(ProbeObjects::sysDescr(), {0}), text("SHARP MX-3570N")),
          binding(with(ProbeObjects::hrDeviceType(), {1}), oid(ProbeObjects::hrDevicePrinter())),
          binding(with(ProbeObjects::hrDeviceDescr(), {1}), text("SHARP MX-3570N series")),
          binding(with(ProbeObjects::prtSerialNumber(), {1}), text("6509415X00")),
          binding(with(ProbeObjects::printerMib(), {5, 1, 1, 1, 1}), tlv(0x41, {5}))};
}
std::vector<Bytes> hostBindings() {
  // The agent has neither a serial number nor a Printer MIB, so the last two names walk on into
  // another MIB.
  return {binding(with(ProbeObjects::sysDescr(), {0}), text("Linux host")),
          binding(with(ProbeObjects::hrDeviceType(), {1}), oid(kProcessor)),
          binding(with(ProbeObjects::hrDeviceDescr(), {1}), text("GenuineIntel CPU")),
          binding(kOtherMib, integer(2)), binding(kOtherMib, integer(2))};
}

TEST(SnmpProbe, EncodesAGetNextRequestOfTheNamesAsked) {
  // GetNextRequest, SNMPv2c, community "public", request id 1, one name: sysUpTime.0.
  const Bytes expected = {0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',
                          'l',  'i',  'c',  0xA1, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01,
                          0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08,
                          0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x05, 0x00};
  EXPECT_EQ(encodeGetNext(SnmpVersion::v2c, "public", 1, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}), expected);
  // A request is never taken for an answer.
  EXPECT_FALSE(decodeResponse(expected));
}

struct ProbeCase {
  std::string name;
  std::vector<Bytes> bindings;
  std::uint8_t errorStatus;
  bool isPrinter;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeAnswer : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeAnswer, SaysWhetherTheAgentIsAPrinterAndWhichOne) {
  const ProbeCase& c = GetParam();
  const auto decoded = decodeResponse(response(c.bindings, c.errorStatus));
  // Each case here is a well-formed message, even the one with an error status. What it says about
  // the agent is left to interpretProbe.
  ASSERT_TRUE(decoded);
  const ProbeFindings found = interpretProbe(*decoded);
  EXPECT_EQ(found.isPrinter, c.isPrinter);
  // Both sides are optional, so an expected nullopt also fails when an empty string is found.
  EXPECT_EQ(found.deviceDescr, c.model);
  EXPECT_EQ(found.serialNumber, c.serial);
}

std::vector<ProbeCase> probeCases() {
  std::vector<ProbeCase> out;
  out.push_back({"Printer", printerBindings(), 0, true, "SHARP MX-3570N series", "6509415X00"});
  out.push_back({"Host", hostBindings(), 0, false, std::nullopt, std::nullopt});
  {
    // First device a processor, but a Printer MIB answers: a printer, its model unknown
    // (the first device's description is not the printer's).
    auto b = hostBindings();
    b[4] = binding(with(ProbeObjects::printerMib(), {5, 1, 1, 1, 1}), tlv(0x41, {5}));
    out.push_back({"PrinterMibOnly", b, 0, true, std::nullopt, std::nullopt});
  }
  {
    // No serial column: GETNEXT walks on into the next column; the serial is unknown.
    auto b = printerBindings();
    b[3] = binding({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 18, 1}, text("x"));
    out.push_back({"NoSerialColumn", b, 0, true, "SHARP MX-3570N series", std::nullopt});
  }
  {
    auto b = printerBindings();
    // Every name ran off the end of the agent's view, so all five values are end markers and
    // nothing is learned.
    for (auto& one : b) one = binding(kOtherMib, kEndOfView);
    out.push_back({"EndOfView", b, 0, false, std::nullopt, std::nullopt});
  }
  // The bindings are those of a real printer, so only the error status can make the result
  // negative: they must not be used when it is not 0.
  out.push_back({"ErrorStatus", printerBindings(), 2, false, std::nullopt, std::nullopt});
  {
    // An answer with the printer's device type but not of the OBJECT IDENTIFIER type.
    auto b = hostBindings();
    // The text spells out the arcs of a printer's device type, so a comparison that ignored the
    // value's type would be fooled.
    b[1] = binding(with(ProbeObjects::hrDeviceType(), {1}), text("1.3.6.1.2.1.25.3.1.5"));
    out.push_back({"DeviceTypeAsText", b, 0, false, std::nullopt, std::nullopt});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeAnswer, ::testing::ValuesIn(probeCases()),
                         [](const auto& test) { return test.param.name; });

struct DamageCase {
  std::string name;
  Bytes bytes;
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedAnswer : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedAnswer, IsRefusedWithoutReadingPastIt) {
  // The bytes are copied into a buffer of exactly their size, so that a read past them is
  // caught by the sanitizers.
  const Bytes exact = GetParam().bytes;
  EXPECT_FALSE(decodeResponse(exact));
}

std::vector<DamageCase> damageCases() {
  const Bytes good = response(printerBindings());
  std::vector<DamageCase> out;
  out.push_back({"Empty", {}});
  // The outer length still counts the five bytes that were cut off.
  out.push_back({"Truncated", Bytes(good.begin(), good.end() - 5)});
  // The message itself is complete, but a datagram has to end where it ends.
  out.push_back({"TrailingByte", cat({good, {0x00}})});
  Bytes longer = good;
  longer[1] = static_cast<std::uint8_t>(longer[1] + 1);  // the message claims one byte more
  out.push_back({"LengthBeyondTheDatagram", longer});
  out.push_back({"IndefiniteLength", cat({{0x30, 0x80}, Bytes(good.begin() + 2, good.end())})});
  // The length field announces five bytes of its own (0x85) and spells 16, with no content after
  // it.
  out.push_back({"FiveByteLength", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x10}});
  // The last byte, 0x86, has its top bit set and so promises another, but the object name ends
  // there. It is built with tlv because oid can write only finished arcs.
  out.push_back(
      {"ArcWithoutEnd", response({tlv(0x30, cat({tlv(0x06, {0x2B, 0x86}), tlv(0x05, {})}))})});
  // The five bytes carry 5 + 4 * 7 = 33 one bits, which is 8,589,934,591, while an arc may be at
  // most 4,294,967,295.
  out.push_back(
      {"ArcOver32Bits", response({tlv(0x30, cat({tlv(0x06, {0x2B, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F}),
                                                 tlv(0x05, {})}))})});
  out.push_back({"NullWithContent", response({binding(kOtherMib, tlv(0x05, {0x01}))})});
  out.push_back({"UnknownValueType", response({binding(kOtherMib, tlv(0x47, {0x01}))})});
  // Nine content bytes are one more than a 64-bit integer can hold.
  out.push_back({"IntegerOfNineBytes", response({binding(kOtherMib, tlv(0x02, Bytes(9, 0x01)))})});
  // Built by hand because response always writes version 1. Apart from the version number the
  // message has the usual form, with an empty list of bindings.
  out.push_back({"VersionThree", [] {
                   Bytes pdu = cat({integer(7), integer(0), integer(0), tlv(0x30, {})});
                   return tlv(0x30, cat({integer(3), text("public"), tlv(0xA2, pdu)}));
                 }()});
  // One binding above the limit. Each of them is valid, so the count alone must cause the refusal.
  std::vector<Bytes> many(kMaxBindings + 1, binding(kOtherMib, integer(1)));
  out.push_back({"TooManyBindings", response(many)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedAnswer, ::testing::ValuesIn(damageCases()),
                         [](const auto& test) { return test.param.name; });

// ---- networks and the request ---------------------------------------------------------

struct NetworkCase {
  std::string name;
  std::string text;
  std::optional<std::string> parsed;  // nullopt: refused
  std::size_t sweep;                  // addresses a sweep probes
  friend void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkText : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkText, ParsesToTheNetworkItNames) {
  const NetworkCase& c = GetParam();
  std::string error;
  const auto network = parseNetwork(c.text, &error);
  // A refusal must quote the text it was given, so that the user can tell which network was meant.
  if (!c.parsed) {
    EXPECT_FALSE(network);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(network) << error;
  EXPECT_EQ(network->text(), *c.parsed);
  // Counts the addresses to probe, which below /31 leaves out the network and broadcast addresses:
  // a /28 has 16 and gives 14.
  EXPECT_EQ(sweepAddresses(*network).size(), c.sweep);
}

// HostBitsMasked: a /28 keeps the upper four bits of the last byte, so 77 (0x4D) becomes 64
// (0x40). PointToPoint and PlainAddress have no addresses to leave out, so they give 2 and 1.
INSTANTIATE_TEST_SUITE_P(Cases, NetworkText,
                         ::testing::ValuesIn(std::vector<NetworkCase>{
                             {"Slash24", "10.0.0.0/24", "10.0.0.0/24", 254},
                             {"HostBitsMasked", "192.0.2.77/28", "192.0.2.64/28", 14},
                             {"PlainAddress", "127.0.0.1", "127.0.0.1/32", 1},
                             {"PointToPoint", "198.51.100.4/31", "198.51.100.4/31", 2},
                             {"PrefixTooLong", "10.0.0.0/33", std::nullopt, 0},
                             {"EmptyPrefix", "10.0.0.0/", std::nullopt, 0},
                             {"NotAnAddress", "printers/24", std::nullopt, 0},
                             {"Ipv6", "fd00::/64", std::nullopt, 0},
                             {"TrailingWord", "10.0.0.0/24x", std::nullopt, 0},
                         }),
                         [](const auto& test) { return test.param.name; });

TEST(DiscoveryRequest, RefusesASweepWiderThanASlash16UnlessAskedFor) {
  // A /16 spans 65,536 addresses and is still taken; a /15 spans twice as many and needs
  // allowWideSweep.
  EXPECT_NO_THROW(parseRequest({{"networks", {"10.1.0.0/16"}}}));
  try {
    parseRequest({{"networks", {"10.0.0.0/15"}}});
    // Reached only when nothing was thrown. An exception of another type passes the handler below
    // and fails the test as well.
    FAIL() << "a /15 was taken";
  } catch (const std::invalid_argument& e) {
    // The message has to name the command line option, which is not spelled like the request's own
    // key.
    EXPECT_NE(std::string(e.what()).find("--wide-sweep"), std::string::npos) << e.what();
  }
  const Request wide = parseRequest({{"networks", {"10.0.0.0/15"}}, {"allowWideSweep", true}});
  EXPECT_EQ(wide.networks.size(), 1u);
  EXPECT_THROW(parseRequest({{"version", "3"}}), std::invalid_argument);
  EXPECT_THROW(parseRequest({{"communities", {""}}}), std::invalid_argument);
  EXPECT_THROW(parseRequest({{"concurrency", 0}}), std::invalid_argument);
  // An empty object is a complete request, and the timeout then is ten seconds.
  EXPECT_EQ(parseRequest(nlohmann::json::object()).timeout, std::chrono::milliseconds(10000));
}

// ---- merging ----------------------------------------------------------------------------

Sighting ipp(const std::string& address, const std::string& uuid, const std::string& name,
             long long at = 10) {
  // Host name, model and service type are the same in every sighting made here. Where a case
  // expects two rows, it therefore also shows that sharing these does not join sightings.
  Sighting s;
  s.source = "dns-sd";
  s.scheme = "ipp";
  s.serviceType = "_ipp._tcp";
  s.serviceName = name;
  s.address = address;
  s.hostName = "printer.local";
  s.uri = "ipp://" + (address.find(':') != std::string::npos ? "[" + address + "]" : address) +
          ":631/ipp/print";
  s.uuid = uuid;
  s.makeAndModel = "Acme Model 1";
  s.foundAfterMs = at;
  return s;
}
Sighting snmpAgent(const std::string& address, std::optional<std::string> serial,
                   long long at = 20) {
  // Carries no UUID, service name or host name, so only the address or the serial number can tie
  // it to another sighting.
  Sighting s;
  s.source = "snmp";
  s.scheme = "snmp";
  s.address = address;
  s.uri = "snmp://" + address;
  s.serialNumber = std::move(serial);
  // Differs from the model in ipp, so that the two sources can be told apart in a row.
  s.makeAndModel = "ACME LaserThing";
  s.foundAfterMs = at;
  return s;
}

struct MergeCase {
  std::string name;
  std::vector<Sighting> sightings;
  std::vector<std::string> rowUris;  // each row's offered URI, in order
  friend void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }
};

class Merging : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merging, GivesOneRowPerPrinter) {
  const auto rows = mergeSightings(GetParam().sightings);
  std::vector<std::string> uris;
  // Compares the offered URIs in row order, so a missing row, an extra one and a wrong order all
  // fail.
  for (const auto& row : rows) uris.push_back(rowJson(row)["uri"].get<std::string>());
  EXPECT_EQ(uris, GetParam().rowUris);
}

// Arrival order does not decide the URI: IPv4 wins over an IPv6 sighting found earlier, and IPP
// over an earlier SNMP answer. U-1 and u-1 count as one UUID. Different UUIDs keep two queues
// apart even on one address, and empty serial numbers never join two agents.
INSTANTIATE_TEST_SUITE_P(
    Cases, Merging,
    ::testing::ValuesIn(std::vector<MergeCase>{
        {"Ipv4AndIpv6OfOneService",
         {ipp("fd77::5", "u-1", "P1", 5), ipp("10.0.0.5", "u-1", "P1", 9)},
         {"ipp://10.0.0.5:631/ipp/print"}},
        {"IppAndSnmpOfOneAddress",
         {snmpAgent("10.0.0.5", "SN1", 3), ipp("10.0.0.5", "u-1", "P1", 9)},
         {"ipp://10.0.0.5:631/ipp/print"}},
        {"TwoQueuesWithTheirOwnUuidsOnOneAddress",
         {ipp("10.0.0.5", "u-1", "Queue A"), ipp("10.0.0.5", "u-2", "Queue B", 11)},
         {"ipp://10.0.0.5:631/ipp/print", "ipp://10.0.0.5:631/ipp/print"}},
        {"TwoNamesOfOneUuid",
         {ipp("10.0.0.5", "U-1", "Name A"), ipp("10.0.0.6", "u-1", "Name B", 12)},
         {"ipp://10.0.0.5:631/ipp/print"}},
        {"TwoInterfacesOfOneSerial",
         {snmpAgent("10.0.0.5", "SN1"), snmpAgent("10.0.1.5", "SN1", 25)},
         {"snmp://10.0.0.5"}},
        {"TwoSerialsNeverJoin",
         {snmpAgent("10.0.0.5", "SN1"), snmpAgent("10.0.0.6", "SN2", 25)},
         {"snmp://10.0.0.5", "snmp://10.0.0.6"}},
        {"AnEmptySerialIsNoKey",
         {snmpAgent("10.0.0.5", ""), snmpAgent("10.0.0.6", "", 25)},
         {"snmp://10.0.0.5", "snmp://10.0.0.6"}},
    }),
    [](const auto& test) { return test.param.name; });

TEST(MergedRow, OffersTheBestBackendWithTheOthersBesideAndKeepsUnknownsNull) {
  Sighting agent = snmpAgent("10.0.0.5", std::nullopt, 3);
  // Without a model of its own, the agent leaves the row's model to the IPP sightings.
  agent.makeAndModel.reset();
  const auto rows =
      mergeSightings({agent, ipp("fd77::5", "u-1", "P1", 7), ipp("10.0.0.5", "u-1", "P1", 9)});
  ASSERT_EQ(rows.size(), 1u);
  const nlohmann::json row = rowJson(rows[0]);
  EXPECT_EQ(row["backend"], "ipp");
  // The remaining URIs are ordered by preference, not by time: IPP over IPv6, found at 7 ms,
  // stands before SNMP, found at 3 ms.
  EXPECT_EQ(row["otherUris"], nlohmann::json({"ipp://[fd77::5]:631/ipp/print", "snmp://10.0.0.5"}));
  EXPECT_EQ(row["makeAndModel"], "Acme Model 1");
  EXPECT_TRUE(row["serial"].is_null());  // no sighting reported one: unknown, not ""
  EXPECT_TRUE(row["adminUrl"].is_null());
  // The earliest of 3, 7 and 9 ms, although the offered URI comes from the sighting at 9.
  EXPECT_EQ(row["foundAfterMs"], 3);
  // Two sightings came from dns-sd, but each source is listed once.
  EXPECT_EQ(row["sources"], nlohmann::json({"dns-sd", "snmp"}));
}

}  // namespace
}  // namespace zoprt::discover
