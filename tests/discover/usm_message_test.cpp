// SNMPv3 messages without a network: the keys of RFC 3414's own examples, every pair of
// protocols through an answer that an agent would send, and the messages that must be
// refused (a wrong digest, wrong keys, damage, a cut datagram).

#include "usm_message.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ber.hpp"

namespace zoprt::discover {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the high half of a byte first and keeps leading zeros, so every byte gives exactly two
// lower-case digits: 0x0C becomes "0c". The expected keys are written in the same form.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

const Bytes kEngine{0x80, 0x00, 0x1F, 0x88, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

// A GetResponse whose bindings say "printer" with its model and serial number.
Bytes printerResponse(std::int32_t requestId) {
  using namespace ber;
  // The value must already be encoded as a TLV. The name's OID goes in front of it and a SEQUENCE
  // is put around both.
  auto binding = [](Oid name, const Bytes& value) {
    Bytes b = oidTlv(name);
    append(b, value);
    return tlv(kSequence, b);
  };
  // Takes the OID by value, so appending the instance number leaves the caller's object as it was.
  auto with = [](Oid base, std::uint32_t last) {
    base.push_back(last);
    return base;
  };
  Bytes list;
  append(list, binding(with(ProbeObjects::sysDescr(), 0), textTlv("Zo LaserWriter")));
  // The value here is itself an OID: the device type names the printer type instead of holding a
  // text or number.
  append(list,
         binding(with(ProbeObjects::hrDeviceType(), 1), oidTlv(ProbeObjects::hrDevicePrinter())));
  append(list, binding(with(ProbeObjects::hrDeviceDescr(), 1), textTlv("Zo LaserWriter 4200")));
  append(list, binding(with(ProbeObjects::prtSerialNumber(), 1), textTlv("ZL4200-0042")));
  append(list, binding(with(ProbeObjects::printerMib(), 5), integerTlv(1)));
  // The order is fixed by the SNMP PDU: request id, error status, error index, then the list of
  // bindings. Both zeros mean that no error is reported.
  Bytes pdu = integerTlv(requestId);
  append(pdu, integerTlv(0));
  append(pdu, integerTlv(0));
  append(pdu, tlv(kSequence, list));
  return tlv(0xA2, pdu);
}

// Both master keys are made with the hash of the authentication protocol, the privacy one
// included; the cipher plays no part until the keys are fitted to an engine. Without privacy the
// second phrase is ignored and privMasterKey stays as constructed.
UsmUser userOf(AuthProtocol auth, PrivProtocol priv, const std::string& authPass,
               const std::string& privPass) {
  UsmUser user;
  user.name = "zoprtops";
  user.auth = auth;
  user.priv = priv;
  user.authMasterKey = masterKey(auth, authPass);
  if (priv != PrivProtocol::none) user.privMasterKey = masterKey(auth, privPass);
  return user;
}

TEST(UsmKeys, AreThoseOfTheExamplesOfRfc3414) {
  // RFC 3414 A.3.1 and A.3.2: "maplesyrup" localised to the engine 00...02.
  const Bytes engine{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const SecretBytes md5 = masterKey(AuthProtocol::md5, "maplesyrup");
  EXPECT_EQ(hex(md5.view()), "9faf3283884e92834ebc9847d8edd963");
  // Localising starts from the master key, not from the phrase, so a mistake in the first step
  // would show in both comparisons.
  EXPECT_EQ(hex(localizedKey(AuthProtocol::md5, md5, engine).view()),
            "526f5eed9fcce26f8964c2930787d82b");
  const SecretBytes sha = masterKey(AuthProtocol::sha1, "maplesyrup");
  EXPECT_EQ(hex(sha.view()), "9fb5cc0381497b3793528939ff788d5d79145211");
  EXPECT_EQ(hex(localizedKey(AuthProtocol::sha1, sha, engine).view()),
            "6695febc9288e36282235fc7151f128497b38f3f");
}

struct ProtocolCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  AuthProtocol auth;
  PrivProtocol priv;
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.name; }

class UsmAnswer : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(UsmAnswer, IsReadWithTheUsersKeysAndRefusedWithOthers) {
  const ProtocolCase& c = GetParam();
  const UsmUser user = userOf(c.auth, c.priv, "auth-pass-phrase", "priv-pass-phrase");
  const EngineKeys keys = engineKeys(user, kEngine);
  const EngineState engine{kEngine, 7, 123456};
  // The message's time, 123460, is passed apart from the engine state's 123456, so the check on
  // the envelope below shows which of the two is sent. 4242 serves as message id and as request
  // id, and each is read back on its own.
  const Bytes answer =
      encodeV3Message(user, keys, engine, 123460, 4242, printerResponse(4242), 0x0102030405060708);
  // Stops here on an empty result, because the loops over the answer's bytes at the end would then
  // run zero times and pass.
  ASSERT_FALSE(answer.empty());

  const auto envelope = readV3Envelope(answer);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->messageId, 4242);
  // The envelope is read without any key, so this only says that the message claims
  // authentication. The digest is checked in openV3, which gets the keys.
  EXPECT_TRUE(envelope->authenticated);
  EXPECT_EQ(envelope->encrypted, c.priv != PrivProtocol::none);
  EXPECT_EQ(envelope->engineId, kEngine);
  EXPECT_EQ(envelope->boots, 7);
  EXPECT_EQ(envelope->time, 123460);
  EXPECT_EQ(envelope->userName, "zoprtops");
  const std::string bytes(answer.begin(), answer.end());
  // Both sides must agree: without privacy the description is found in the datagram as plain text,
  // with privacy it must not be.
  EXPECT_EQ(bytes.find("LaserWriter") == std::string::npos, c.priv != PrivProtocol::none);

  const auto pdu = openV3(answer, *envelope, &user, &keys);
  ASSERT_TRUE(pdu);
  EXPECT_FALSE(pdu->report);
  EXPECT_EQ(pdu->requestId, 4242);
  const ProbeFindings findings = interpretProbe(*pdu);
  EXPECT_TRUE(findings.isPrinter);
  // The longer text of hrDeviceDescr is expected, not the "Zo LaserWriter" that sysDescr gives.
  EXPECT_EQ(findings.deviceDescr, "Zo LaserWriter 4200");
  EXPECT_EQ(findings.serialNumber, "ZL4200-0042");

  // Another pass phrase, or the keys of another engine, do not open it.
  const UsmUser other = userOf(c.auth, c.priv, "another-phrase", "priv-pass-phrase");
  // Only the authentication phrase differs, so the privacy phrase cannot be the reason for the
  // refusal.
  const EngineKeys otherKeys = engineKeys(other, kEngine);
  EXPECT_FALSE(openV3(answer, *envelope, &other, &otherKeys));
  // The same user and phrases, but localised to a five-byte engine id, which gives different keys.
  const EngineKeys otherEngine = engineKeys(user, Bytes{0x80, 0, 0, 0, 1});
  EXPECT_FALSE(openV3(answer, *envelope, &user, &otherEngine));
  EXPECT_FALSE(openV3(answer, *envelope, nullptr, nullptr));
  if (c.priv != PrivProtocol::none) {
    // The right digest with the wrong privacy key: decrypted into nothing readable.
    const UsmUser wrongPriv = userOf(c.auth, c.priv, "auth-pass-phrase", "another-phrase");
    const EngineKeys wrongPrivKeys = engineKeys(wrongPriv, kEngine);
    EXPECT_FALSE(openV3(answer, *envelope, &wrongPriv, &wrongPrivKeys));
  }
  // Any changed byte breaks the digest (or the message).
  for (std::size_t k = 0; k < answer.size(); ++k) {
    Bytes changed = answer;
    // Flipping the lowest bit guarantees a different byte. In the message flags that bit is the
    // authentication flag, so 0x03 becomes 0x02 and 0x01 becomes 0x00; that is the case skipped
    // below.
    changed[k] ^= 0x01;
    const auto changedEnvelope = readV3Envelope(changed);
    // A flag turned off leaves a message without authentication, which discovery takes only
    // as a Report or from a user who has none.
    if (!changedEnvelope || !changedEnvelope->authenticated) continue;
    EXPECT_FALSE(openV3(changed, *changedEnvelope, &user, &keys)) << "byte " << k;
  }
  // A cut datagram is no message.
  for (std::size_t size = 0; size < answer.size(); ++size)
    EXPECT_FALSE(readV3Envelope(std::span<const std::uint8_t>(answer.data(), size))) << size;
}

// The pairs cover keys of unequal length: SHA-1 gives 20 bytes and SHA-224 gives 28, both short of
// the 32 that AES-256 needs, while SHA-512 gives 64, more than enough.
INSTANTIATE_TEST_SUITE_P(
    EveryPair, UsmAnswer,
    ::testing::Values(ProtocolCase{"Md5", AuthProtocol::md5, PrivProtocol::none},
                      ProtocolCase{"Md5Des", AuthProtocol::md5, PrivProtocol::des},
                      ProtocolCase{"ShaAes", AuthProtocol::sha1, PrivProtocol::aes128},
                      ProtocolCase{"ShaAes192", AuthProtocol::sha1, PrivProtocol::aes192},
                      ProtocolCase{"ShaAes256", AuthProtocol::sha1, PrivProtocol::aes256},
                      ProtocolCase{"Sha224Aes256", AuthProtocol::sha224, PrivProtocol::aes256},
                      ProtocolCase{"Sha256Aes", AuthProtocol::sha256, PrivProtocol::aes128},
                      ProtocolCase{"Sha384Des", AuthProtocol::sha384, PrivProtocol::des},
                      ProtocolCase{"Sha512Aes256", AuthProtocol::sha512, PrivProtocol::aes256}),
    [](const ::testing::TestParamInfo<ProtocolCase>& c) { return std::string(c.param.name); });

TEST(UsmEngineDiscovery, AsksWithoutAUserAndReadsTheAgentsReport) {
  const Bytes request = encodeEngineDiscovery(99, 99);
  const auto asked = readV3Envelope(request);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->messageId, 99);
  EXPECT_FALSE(asked->authenticated);
  EXPECT_TRUE(asked->engineId.empty());
  EXPECT_TRUE(asked->userName.empty());
  EXPECT_FALSE(openV3(request, *asked, nullptr, nullptr)) << "a request is no answer";

  // The agent's Report: usmStatsUnknownEngineIDs.0 with its engine, boots and time.
  using namespace ber;
  Bytes counter = oidTlv({1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0});
  // 0x41 is the tag of SNMP's Counter32, here with the one content byte 3.
  append(counter, tlv(0x41, {3}));
  Bytes pdu = integerTlv(99);
  append(pdu, integerTlv(0));
  append(pdu, integerTlv(0));
  // The inner SEQUENCE is the single binding, the outer one the list that holds it.
  append(pdu, tlv(kSequence, tlv(kSequence, counter)));
  const UsmUser nobody;
  // A default user with empty keys yields an unauthenticated message, and 0xA8 is the tag of a
  // Report PDU.
  const Bytes report =
      encodeV3Message(nobody, {}, EngineState{kEngine, 3, 5000}, 5000, 99, tlv(0xA8, pdu), 0);
  const auto envelope = readV3Envelope(report);
  ASSERT_TRUE(envelope);
  EXPECT_FALSE(envelope->authenticated);
  EXPECT_EQ(envelope->engineId, kEngine);
  EXPECT_EQ(envelope->boots, 3);
  EXPECT_EQ(envelope->time, 5000);
  // Null user and keys are accepted here because the message is an unauthenticated Report; the
  // same call on the authenticated answer above is refused.
  const auto read = openV3(report, *envelope, nullptr, nullptr);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->report);
  EXPECT_EQ(reportOf(*read), UsmReport::unknownEngineId);
  EXPECT_EQ(reportName(UsmReport::wrongDigest), "usmStatsWrongDigests");
}

TEST(UsmKeys, AreExtendedToTheCiphersLengthWhereTheHashIsShorter) {
  for (const PrivProtocol priv : {PrivProtocol::aes192, PrivProtocol::aes256}) {
    // SHA-1 yields 20 bytes, so the extension has to supply 4 more for AES-192 and 12 more for
    // AES-256.
    const UsmUser user = userOf(AuthProtocol::sha1, priv, "auth-pass-phrase", "priv-pass-phrase");
    const EngineKeys keys = engineKeys(user, kEngine);
    EXPECT_EQ(keys.auth.size(), 20u);
    EXPECT_EQ(keys.priv.size(), priv == PrivProtocol::aes192 ? 24u : 32u);
    // The extension starts with the localised key itself.
    const SecretBytes localized = localizedKey(AuthProtocol::sha1, user.privMasterKey, kEngine);
    EXPECT_EQ(hex(keys.priv.view().first(20)), hex(localized.view()));
  }
}

}  // namespace
}  // namespace zoprt::discover
