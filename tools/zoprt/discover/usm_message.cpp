/*
 * Builds and opens SNMPv3 messages under the user-based security model, and derives the keys for
 * them. A pass phrase becomes a master key, and that a key bound to one engine ID. Sending wraps a
 * PDU in a scoped PDU, encrypts it if asked, builds the message around a zeroed digest and signs
 * it last. Receiving takes two calls: readV3Envelope gives the header, by which the caller picks
 * the user and keys, then openV3 checks the digest, decrypts and decodes. Both directions find the
 * fields through one strict parser. The ciphers are shared state, fetched once on first use.
 */
#include "usm_message.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

#include "ber.hpp"

namespace zoprt::discover {

namespace {

using namespace ber;

// The bits of the message flags: an encrypted request carries 0x04 | 0x01 | 0x02 = 0x07, an engine
// discovery 0x04 alone.
constexpr std::uint8_t kFlagAuth = 0x01;
constexpr std::uint8_t kFlagPriv = 0x02;
// Asks the receiver to answer a request it cannot process with a Report. The engine discovery
// depends on that Report.
constexpr std::uint8_t kFlagReportable = 0x04;
constexpr std::int64_t kUsmSecurityModel = 3;
// 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr std::int64_t kMaxMessageSize = 65507;  // the largest UDP datagram over IPv4
// Only the upper bound is enforced, so an empty engine ID still parses and a caller that needs one
// must test for it.
constexpr std::size_t kMaxEngineIdLength = 32;   // RFC 3411: 5 to 32 octets
constexpr std::size_t kMaxUserNameLength = 32;

// A null result means no authentication; masterKey takes it as the sign that there is no key to
// derive.
const EVP_MD* digestOf(AuthProtocol auth) {
  switch (auth) {
    case AuthProtocol::md5:
      return EVP_md5();
    case AuthProtocol::sha1:
      return EVP_sha1();
    case AuthProtocol::sha224:
      return EVP_sha224();
    case AuthProtocol::sha256:
      return EVP_sha256();
    case AuthProtocol::sha384:
      return EVP_sha384();
    case AuthProtocol::sha512:
      return EVP_sha512();
    case AuthProtocol::none:
      break;
  }
  return nullptr;
}

// EVP_Q_mac takes its digest by name, not as an EVP_MD, so this list must stay in step with
// digestOf.
const char* digestName(AuthProtocol auth) {
  switch (auth) {
    case AuthProtocol::md5:
      return "MD5";
    case AuthProtocol::sha1:
      return "SHA1";
    case AuthProtocol::sha224:
      return "SHA2-224";
    case AuthProtocol::sha256:
      return "SHA2-256";
    case AuthProtocol::sha384:
      return "SHA2-384";
    case AuthProtocol::sha512:
      return "SHA2-512";
    case AuthProtocol::none:
      break;
  }
  return "";
}

// The length of msgAuthenticationParameters: the truncated HMAC.
std::size_t digestLength(AuthProtocol auth) {
  // Both directions rely on these lengths: encodeV3Message reserves exactly this many zero bytes
  // for the digest, and openV3 refuses a message whose digest field has another length.
  switch (auth) {
    case AuthProtocol::md5:
    case AuthProtocol::sha1:
      return 12;
    case AuthProtocol::sha224:
      return 16;
    case AuthProtocol::sha256:
      return 24;
    case AuthProtocol::sha384:
      return 32;
    case AuthProtocol::sha512:
      return 48;
    case AuthProtocol::none:
      break;
  }
  return 0;
}

// The bytes of privacy key that engineKeys must deliver. For DES this is more than the cipher
// itself takes, since ivOf reads the second half.
std::size_t cipherKeyLength(PrivProtocol priv) {
  switch (priv) {
    case PrivProtocol::des:
      return 16;  // the DES key and the pre-IV
    case PrivProtocol::aes128:
      return 16;
    case PrivProtocol::aes192:
      return 24;
    case PrivProtocol::aes256:
      return 32;
    case PrivProtocol::none:
      break;
  }
  return 0;
}

// The ciphers, fetched once. Single DES lives in OpenSSL's legacy provider, which is
// loaded into a library context of discovery's own rather than into the process's.
struct Ciphers {
  // Must outlive the DES cipher that is fetched from it, so it is kept as well.
  OSSL_LIB_CTX* legacy = nullptr;
  // Stays null when the legacy provider cannot be loaded; DES then fails in crypt while the AES
  // ciphers still work.
  EVP_CIPHER* des = nullptr;
  EVP_CIPHER* aes128 = nullptr;
  EVP_CIPHER* aes192 = nullptr;
  EVP_CIPHER* aes256 = nullptr;
};

// call_once lets threads race to the first use. A fetch that failed is not tried again, as the
// null pointer stays for the life of the process.
const Ciphers& ciphers() {
  static std::once_flag once;
  static Ciphers c;  // kept for the life of the process
  std::call_once(once, [] {
    c.legacy = OSSL_LIB_CTX_new();
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // both are named.
    if (c.legacy != nullptr && OSSL_PROVIDER_load(c.legacy, "legacy") != nullptr &&
        OSSL_PROVIDER_load(c.legacy, "default") != nullptr)
      c.des = EVP_CIPHER_fetch(c.legacy, "DES-CBC", nullptr);
    // The null context is the process's default one; AES needs nothing from the legacy provider.
    c.aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr);
    c.aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CFB", nullptr);
    c.aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CFB", nullptr);
  });
  return c;
}

// Null for no privacy and also for a cipher that could not be fetched; crypt turns either into an
// empty result.
const EVP_CIPHER* cipherOf(PrivProtocol priv) {
  const Ciphers& c = ciphers();
  switch (priv) {
    case PrivProtocol::des:
      return c.des;
    case PrivProtocol::aes128:
      return c.aes128;
    case PrivProtocol::aes192:
      return c.aes192;
    case PrivProtocol::aes256:
      return c.aes256;
    case PrivProtocol::none:
      break;
  }
  return nullptr;
}

// The buffer starts at the largest digest size and is cut to what was written. An empty result
// means failure, which the callers pass on as an empty key.
Bytes hashOf(AuthProtocol auth, std::span<const std::uint8_t> data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, digestOf(auth), nullptr) != 1)
    return {};
  out.resize(length);
  return out;
}

// The truncated HMAC of `data`; empty when it cannot be computed.
Bytes hmacOf(AuthProtocol auth, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) {
  // Room for the full HMAC, which is truncated only after it is computed.
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, digestName(auth), nullptr, key.data(), key.size(),
                data.data(), data.size(), out.data(), out.size(), &length) == nullptr)
    return {};
  // SHA-1 gives 20 bytes of which 12 are kept, SHA-256 gives 32 of which 24 are kept.
  out.resize(std::min(length, digestLength(auth)));
  return out;
}

// Encrypts or decrypts with the privacy protocol; empty on failure.
Bytes crypt(PrivProtocol priv, const SecretBytes& key, std::span<const std::uint8_t> iv,
            std::span<const std::uint8_t> input, bool encrypt) {
  // One routine serves both directions. Empty input is refused, so an empty result can only mean
  // failure.
  const EVP_CIPHER* cipher = cipherOf(priv);
  if (cipher == nullptr) return {};
  // Single DES takes 8 key bytes; the other 8 of its 16-byte privacy key are the pre-IV and never
  // reach the cipher.
  const std::size_t keyLength = priv == PrivProtocol::des ? 8 : cipherKeyLength(priv);
  if (key.size() < keyLength || input.empty()) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Slack of one AES block beyond the input, for what the final call may write.
  Bytes out(input.size() + 16);
  int written = 0;
  int last = 0;
  // Padding is switched off because the message format has none of its own. DES-CBC then needs
  // whole 8-byte blocks, or the final call fails; AES in CFB mode takes any length and returns as
  // many bytes as it was given.
  if (!ctx ||
      EVP_CipherInit_ex2(ctx.get(), cipher, key.view().data(), iv.data(), encrypt ? 1 : 0,
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
    return {};
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// The IV of a message: DES XORs the pre-IV (the key's second half) with the salt; AES
// takes the engine's boots and time and the salt.
Bytes ivOf(PrivProtocol priv, const SecretBytes& key, std::int64_t boots, std::int64_t time,
           std::span<const std::uint8_t> salt) {
  // The caller must pass an 8-byte salt, and for DES a key of at least 16 bytes, since neither is
  // checked here. encodeV3Message builds the salt at that size and openV3 tests the received one.
  Bytes iv;
  if (priv == PrivProtocol::des) {
    // Bytes 8 to 15 of the key, XORed one by one with the salt, give DES's 8-byte IV.
    for (std::size_t k = 0; k < 8; ++k) iv.push_back(key.view()[8 + k] ^ salt[k]);
    return iv;
  }
  // Big-endian, four bytes each: boots 5 becomes 00 00 00 05. With the time and the 8-byte salt
  // that makes the 16 bytes AES needs.
  for (int shift = 24; shift >= 0; shift -= 8)
    iv.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(boots) >> shift) & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8)
    iv.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(time) >> shift) & 0xFF));
  iv.insert(iv.end(), salt.begin(), salt.end());
  return iv;
}

// Where the parts of a v3 message lie in its bytes.
struct Parts {
  std::int64_t messageId = 0;
  std::uint8_t flags = 0;
  // The spans in this struct point into the parsed buffer and are valid only as long as it is. The
  // digest's offset in the message is worked out from such a pointer.
  std::span<const std::uint8_t> engineId;
  std::int64_t boots = 0;
  std::int64_t time = 0;
  std::span<const std::uint8_t> userName;
  std::span<const std::uint8_t> authParameters;
  std::span<const std::uint8_t> privParameters;
  std::uint8_t dataTag = 0;  // a SEQUENCE (a scoped PDU) or an OCTET STRING (encrypted)
  // The element's content, without its tag and length.
  std::span<const std::uint8_t> data;
};

// Walks the nested elements of a message and checks the structure only; no digest is verified.
// Each level must be used up exactly, so trailing bytes at any level reject the message. Callers
// may therefore rely on the ranges and flag rules tested here.
std::optional<Parts> locate(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  std::span<const std::uint8_t> message;
  if (!outer.expect(kSequence, &message) || !outer.atEnd()) return std::nullopt;
  Reader fields(message);
  std::span<const std::uint8_t> version, global, security;
  Parts parts;
  if (!fields.expect(kInteger, &version) || !fields.expect(kSequence, &global) ||
      !fields.expect(kOctetString, &security) || !fields.next(&parts.dataTag, &parts.data) ||
      !fields.atEnd())
    return std::nullopt;
  if (signedValue(version) != 3) return std::nullopt;
  // Which of the two tags is right depends on the privacy flag, which has not been read yet; the
  // last check compares them.
  if (parts.dataTag != kSequence && parts.dataTag != kOctetString) return std::nullopt;

  Reader header(global);
  std::span<const std::uint8_t> id, size, flags, model;
  if (!header.expect(kInteger, &id) || !header.expect(kInteger, &size) ||
      !header.expect(kOctetString, &flags) || !header.expect(kInteger, &model) || !header.atEnd() ||
      flags.size() != 1)
    return std::nullopt;
  // The message ID must lie in 0 to INT32_MAX, which lets readV3Envelope narrow it without loss.
  const auto idValue = signedValue(id);
  if (!idValue || *idValue < 0 || *idValue > INT32_MAX || signedValue(model) != kUsmSecurityModel)
    return std::nullopt;
  parts.messageId = *idValue;
  parts.flags = flags[0];
  // Privacy without authentication is not a valid security level. openV3 counts on this rule when
  // it uses the user and keys to decrypt.
  if ((parts.flags & kFlagPriv) != 0 && (parts.flags & kFlagAuth) == 0) return std::nullopt;

  // The security parameters are an OCTET STRING whose bytes are themselves a BER SEQUENCE, so they
  // need a second reader.
  Reader wrapped(security);
  std::span<const std::uint8_t> usm;
  if (!wrapped.expect(kSequence, &usm) || !wrapped.atEnd()) return std::nullopt;
  Reader usmFields(usm);
  std::span<const std::uint8_t> boots, time;
  if (!usmFields.expect(kOctetString, &parts.engineId) || !usmFields.expect(kInteger, &boots) ||
      !usmFields.expect(kInteger, &time) || !usmFields.expect(kOctetString, &parts.userName) ||
      !usmFields.expect(kOctetString, &parts.authParameters) ||
      !usmFields.expect(kOctetString, &parts.privParameters) || !usmFields.atEnd())
    return std::nullopt;
  // Boots and time are bounded to 31 bits, so the four bytes that ivOf takes from each hold the
  // whole value.
  const auto bootsValue = signedValue(boots);
  const auto timeValue = signedValue(time);
  if (!bootsValue || !timeValue || *bootsValue < 0 || *bootsValue > INT32_MAX || *timeValue < 0 ||
      *timeValue > INT32_MAX || parts.engineId.size() > kMaxEngineIdLength ||
      parts.userName.size() > kMaxUserNameLength)
    return std::nullopt;
  parts.boots = *bootsValue;
  parts.time = *timeValue;
  // The flag and the form of the data must agree: encrypted data is an OCTET STRING, plain data a
  // SEQUENCE.
  if ((parts.dataTag == kOctetString) != ((parts.flags & kFlagPriv) != 0)) return std::nullopt;
  return parts;
}

// `pdu` must already be a complete element with tag and length, as it is appended unchanged.
Bytes scopedPdu(std::span<const std::uint8_t> contextEngineId, const Bytes& pdu) {
  Bytes scoped = octetsTlv(contextEngineId);
  append(scoped, textTlv(""));
  append(scoped, pdu);
  return tlv(kSequence, scoped);
}

// Writes the fields in the order in which locate reads them. `data` must be a whole element: the
// scoped PDU's SEQUENCE, or the OCTET STRING of its encrypted form.
Bytes message(std::int32_t messageId, std::uint8_t flags, const Bytes& securityParameters,
              const Bytes& data) {
  Bytes global = integerTlv(messageId);
  append(global, integerTlv(kMaxMessageSize));
  // The flags travel as an OCTET STRING of exactly one byte.
  append(global, tlv(kOctetString, {flags}));
  append(global, integerTlv(kUsmSecurityModel));
  Bytes out = integerTlv(3);
  append(out, tlv(kSequence, global));
  append(out, tlv(kOctetString, securityParameters));
  append(out, data);
  return tlv(kSequence, out);
}

// Returns the inner SEQUENCE; message adds the OCTET STRING around it. `auth` holds zeros when a
// digest is to be filled in later, because its length must be final before the message is
// assembled.
Bytes securityParameters(std::span<const std::uint8_t> engineId, std::int64_t boots,
                         std::int64_t time, const std::string& user, const Bytes& auth,
                         const Bytes& priv) {
  Bytes usm = octetsTlv(engineId);
  append(usm, integerTlv(boots));
  append(usm, integerTlv(time));
  append(usm, textTlv(user));
  append(usm, octetsTlv(auth));
  append(usm, octetsTlv(priv));
  return tlv(kSequence, usm);
}

}  // namespace

// Upper-cases ASCII letters by hand, so the locale has no influence: "sha-256" matches SHA-256.
// Plain "SHA" means SHA-1, and a name that is not listed gives std::nullopt.
std::optional<AuthProtocol> authProtocolNamed(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (n == "MD5") return AuthProtocol::md5;
  if (n == "SHA") return AuthProtocol::sha1;
  if (n == "SHA-224") return AuthProtocol::sha224;
  if (n == "SHA-256") return AuthProtocol::sha256;
  if (n == "SHA-384") return AuthProtocol::sha384;
  if (n == "SHA-512") return AuthProtocol::sha512;
  return std::nullopt;
}

// Compares without regard to case, like authProtocolNamed. Plain "AES" selects the 128-bit key.
std::optional<PrivProtocol> privProtocolNamed(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (n == "DES") return PrivProtocol::des;
  if (n == "AES") return PrivProtocol::aes128;
  if (n == "AES-192") return PrivProtocol::aes192;
  if (n == "AES-256") return PrivProtocol::aes256;
  return std::nullopt;
}

// The self-assignment test is essential, since the wipe would otherwise destroy the source before
// it is copied.
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The old key is overwritten first, because assigning to a vector may release or reuse its
    // storage without clearing it.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // A moved-from vector is only guaranteed to be valid; clearing it makes the source definitely
  // empty.
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is about to be
// released. It must run before clear(), after which the size is 0.
void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

// The slow step from pass phrase to key, independent of any agent, so one result can serve for
// every engine ID. An empty result means no authentication protocol, an empty pass phrase or a
// failed digest.
SecretBytes masterKey(AuthProtocol auth, const std::string& passphrase) {
  const EVP_MD* md = digestOf(auth);
  // An empty pass phrase must stop here, as the modulo below would divide by zero.
  if (md == nullptr || passphrase.empty()) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  // The pass phrase repeated over one megabyte, hashed in blocks of 64 bytes.
  std::uint8_t block[64];
  // Carries over from block to block, so the repetition has no seam: with a pass phrase of 3
  // characters the first block ends at position 64 % 3 = 1, and the second starts with its second
  // character. The loop makes 1048576 / 64 = 16384 rounds.
  std::size_t position = 0;
  for (std::size_t done = 0; done < 1048576; done += sizeof block) {
    for (std::uint8_t& byte : block) {
      byte = static_cast<std::uint8_t>(passphrase[position]);
      position = (position + 1) % passphrase.size();
    }
    if (EVP_DigestUpdate(ctx.get(), block, sizeof block) != 1) {
      OPENSSL_cleanse(block, sizeof block);
      return {};
    }
  }
  // The block holds pass phrase text, so it is overwritten on the failure path above as well as
  // here.
  OPENSSL_cleanse(block, sizeof block);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) return {};
  out.resize(length);
  return SecretBytes(std::move(out));
}

// Hashes the master key, the engine ID and the master key again. The result differs from agent to
// agent, so it has to be derived anew for each engine ID.
SecretBytes localizedKey(AuthProtocol auth, const SecretBytes& master,
                         std::span<const std::uint8_t> engineId) {
  if (master.empty()) return {};
  Bytes input(master.view().begin(), master.view().end());
  input.insert(input.end(), engineId.begin(), engineId.end());
  input.insert(input.end(), master.view().begin(), master.view().end());
  SecretBytes out(hashOf(auth, input));
  // The input holds the master key twice and is overwritten before its memory is released.
  OPENSSL_cleanse(input.data(), input.size());
  return out;
}

// An empty `auth` or `priv` in the result means unused or failed. encodeV3Message tells the two
// apart by the user's protocols and refuses to send when a needed key is empty.
EngineKeys engineKeys(const UsmUser& user, std::span<const std::uint8_t> engineId) {
  EngineKeys keys;
  // Without authentication there is no privacy either, so both keys stay empty.
  if (user.auth == AuthProtocol::none) return keys;
  keys.auth = localizedKey(user.auth, user.authMasterKey, engineId);
  if (user.priv == PrivProtocol::none) return keys;
  // The privacy key is localised with the authentication protocol's hash, since a privacy protocol
  // has none of its own.
  SecretBytes priv = localizedKey(user.auth, user.privMasterKey, engineId);
  // A hash shorter than the cipher's key is extended by hashing all of it so far and
  // appending the result, until it is long enough.
  Bytes extended(priv.view().begin(), priv.view().end());
  // SHA-1 with AES-256 starts at 20 bytes, grows to 40 and is cut to 32 below. SHA-256 already
  // gives 32 and skips the loop. An empty key also skips it and stays empty.
  while (!extended.empty() && extended.size() < cipherKeyLength(user.priv)) {
    Bytes more = hashOf(user.auth, extended);
    if (more.empty()) {
      extended.clear();
      break;
    }
    extended.insert(extended.end(), more.begin(), more.end());
    OPENSSL_cleanse(more.data(), more.size());
  }
  // An empty key must not be resized, or a failure would turn into a key of zeros.
  if (!extended.empty()) extended.resize(cipherKeyLength(user.priv));
  keys.priv = SecretBytes(std::move(extended));
  return keys;
}

// A GetRequest without bindings and without authentication, sent with an empty engine ID and boots
// and time 0. The agent's Report carries its real values in the header, where receiveV3 reads
// them; the message ID ties the Report to the address asked.
std::vector<std::uint8_t> encodeEngineDiscovery(std::int32_t messageId, std::int32_t requestId) {
  Bytes get = integerTlv(requestId);
  append(get, integerTlv(0));
  append(get, integerTlv(0));
  append(get, tlv(kSequence, {}));
  return message(messageId, kFlagReportable, securityParameters({}, 0, 0, "", {}, {}),
                 scopedPdu({}, tlv(kGetRequest, get)));
}

// `engineTime` is the agent's clock as the caller estimates it now: the time it reported plus the
// seconds since.
std::vector<std::uint8_t> encodeV3GetNext(const UsmUser& user, const EngineKeys& keys,
                                          const EngineState& engine, std::int64_t engineTime,
                                          std::int32_t messageId, std::int32_t requestId,
                                          const std::vector<Oid>& names, std::uint64_t salt) {
  return encodeV3Message(user, keys, engine, engineTime, messageId,
                         encodeGetNextPdu(requestId, names), salt);
}

// The order is fixed: encrypt, assemble, then sign, because the digest covers the encrypted data
// and the header. Returns an empty vector on any failure, which sendAgent takes as a reason to go
// on to the next credential.
std::vector<std::uint8_t> encodeV3Message(const UsmUser& user, const EngineKeys& keys,
                                          const EngineState& engine, std::int64_t engineTime,
                                          std::int32_t messageId,
                                          const std::vector<std::uint8_t>& pdu,
                                          std::uint64_t salt) {
  const bool authenticated = user.auth != AuthProtocol::none;
  const bool encrypted = authenticated && user.priv != PrivProtocol::none;
  // A missing key ends the attempt here; the message is never sent at a lower security level than
  // the user asks for.
  if ((authenticated && keys.auth.empty()) || (encrypted && keys.priv.empty())) return {};
  Bytes data = scopedPdu(engine.engineId, pdu);
  Bytes privParameters;
  if (encrypted) {
    // The salt goes out as 8 big-endian bytes. The caller must give each message a new one, since
    // with AES a repeated salt in the same second of engine time repeats the IV.
    for (int shift = 56; shift >= 0; shift -= 8)
      privParameters.push_back(static_cast<std::uint8_t>((salt >> shift) & 0xFF));
    if (user.priv == PrivProtocol::des) {
      // DES's salt is the engine's boots and the counter's low half.
      const auto boots = static_cast<std::uint64_t>(engine.boots);
      // Overwrites the high half: with boots 5 and salt 0x0000000100000002 the bytes become 00 00
      // 00 05 00 00 00 02.
      for (int k = 0; k < 4; ++k)
        privParameters[static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>((boots >> (24 - 8 * k)) & 0xFF);
      // A scoped PDU of 61 bytes grows to (61 + 7) / 8 * 8 = 64, one of 64 stays as it is.
      data.resize((data.size() + 7) / 8 * 8, 0);  // whole blocks; the padding is not read
    }
    // Must use the same boots and time that go into the header below, because the receiver
    // rebuilds the IV from those.
    const Bytes iv = ivOf(user.priv, keys.priv, engine.boots, engineTime, privParameters);
    Bytes sealed = crypt(user.priv, keys.priv, iv, data, true);
    if (sealed.empty()) return {};
    // The ciphertext takes the scoped PDU's place as an OCTET STRING, the form that the privacy
    // flag announces.
    data = octetsTlv(sealed);
  }
  const std::uint8_t flags = static_cast<std::uint8_t>(
      kFlagReportable | (authenticated ? kFlagAuth : 0) | (encrypted ? kFlagPriv : 0));
  Bytes out = message(messageId, flags,
                      securityParameters(engine.engineId, engine.boots, engineTime, user.name,
                                         Bytes(digestLength(user.auth), 0), privParameters),
                      data);
  if (!authenticated) return out;
  // Parses the finished message to find where the zeroed digest lies, which depends on the lengths
  // of all the fields before it.
  const auto parts = locate(out);
  if (!parts) return {};
  const Bytes digest = hmacOf(user.auth, keys.auth.view(), out);
  // Also catches a failed HMAC, whose empty result has the wrong length.
  if (digest.size() != parts->authParameters.size()) return {};
  const auto offset = static_cast<std::size_t>(parts->authParameters.data() - out.data());
  // Replaces the zeros in place. The lengths are equal, so no BER length changes, and nothing may
  // alter the message after this.
  std::copy(digest.begin(), digest.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

// Reads the header only. Nothing in it is verified yet: `authenticated` says that the message
// claims a digest, not that the digest is right. The fields are copied, so the result does not
// depend on the receive buffer.
std::optional<V3Envelope> readV3Envelope(std::span<const std::uint8_t> bytes) {
  const auto parts = locate(bytes);
  if (!parts) return std::nullopt;
  V3Envelope out;
  out.messageId = static_cast<std::int32_t>(parts->messageId);
  out.authenticated = (parts->flags & kFlagAuth) != 0;
  out.encrypted = (parts->flags & kFlagPriv) != 0;
  out.engineId.assign(parts->engineId.begin(), parts->engineId.end());
  out.boots = parts->boots;
  out.time = parts->time;
  out.userName.assign(parts->userName.begin(), parts->userName.end());
  return out;
}

// `envelope` must come from readV3Envelope on the same bytes, as its flags decide which checks
// run. `user` and `keys` may be null for a message without authentication. Any failed step gives
// std::nullopt, without saying which.
std::optional<DecodedPdu> openV3(std::span<const std::uint8_t> bytes, const V3Envelope& envelope,
                                 const UsmUser* user, const EngineKeys* keys) {
  const auto parts = locate(bytes);
  if (!parts) return std::nullopt;
  Bytes plain;
  std::span<const std::uint8_t> scoped = parts->data;
  if (envelope.authenticated) {
    if (user == nullptr || keys == nullptr || keys->auth.empty() ||
        parts->authParameters.size() != digestLength(user->auth))
      return std::nullopt;
    // The digest is over the whole message with its own place zeroed.
    Bytes copy(bytes.begin(), bytes.end());
    // The spans point into `bytes`, so the digest's offset there holds for the copy too.
    const auto offset = static_cast<std::size_t>(parts->authParameters.data() - bytes.data());
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(offset), parts->authParameters.size(),
                0);
    const Bytes digest = hmacOf(user->auth, keys->auth.view(), copy);
    // The comparison takes the same time wherever the bytes differ. The lengths are compared
    // first, which also rejects an HMAC that failed and came back empty.
    if (digest.size() != parts->authParameters.size() ||
        CRYPTO_memcmp(digest.data(), parts->authParameters.data(), digest.size()) != 0)
      return std::nullopt;
  }
  // Decryption comes after the digest check, so altered ciphertext is not decrypted. An encrypted
  // envelope is always authenticated too, as locate demands, so `user` and `keys` have passed the
  // null test above.
  if (envelope.encrypted) {
    if (user->priv == PrivProtocol::none || keys->priv.empty() ||
        parts->privParameters.size() != 8 ||
        (user->priv == PrivProtocol::des && parts->data.size() % 8 != 0))
      return std::nullopt;
    // Takes boots and time from the message, not from the caller's estimate, since the sender
    // encrypted with the values it put there.
    const Bytes iv = ivOf(user->priv, keys->priv, parts->boots, parts->time, parts->privParameters);
    plain = crypt(user->priv, keys->priv, iv, parts->data, false);
    if (plain.empty()) return std::nullopt;
    // A DES message ends in padding after the scoped PDU.
    Reader padded(plain);
    std::span<const std::uint8_t> content;
    if (!padded.expect(kSequence, &content)) return std::nullopt;
    // From here on plain and decrypted messages look alike: `scoped` is the content inside the
    // SEQUENCE.
    scoped = content;
  }
  Reader context(scoped);
  std::span<const std::uint8_t> contextEngine, contextName;
  std::uint8_t pduTag = 0;
  std::span<const std::uint8_t> pduContent;
  if (!context.expect(kOctetString, &contextEngine) || !context.expect(kOctetString, &contextName))
    return std::nullopt;
  // Taken before the next read so that it still includes the PDU's tag and length, which decodePdu
  // needs. The read after it only proves that exactly one element is left.
  const auto pduBytes = context.rest();
  if (!context.next(&pduTag, &pduContent) || !context.atEnd()) return std::nullopt;
  return decodePdu(pduBytes);
}

// Finds the refusal by the counter that the Report names; the counter's value does not matter.
// Anything but a Report gives `none`.
UsmReport reportOf(const DecodedPdu& pdu) {
  if (!pdu.report) return UsmReport::none;
  static const Oid usmStats{1, 3, 6, 1, 6, 3, 15, 1, 1};
  for (const auto& binding : pdu.bindings) {
    if (!hasPrefix(binding.name, usmStats)) continue;
    // The number after the prefix selects the counter: 1.3.6.1.6.3.15.1.1.5.0 has 5 there, a wrong
    // digest.
    switch (binding.name[usmStats.size()]) {
      case 1:
        return UsmReport::unsupportedSecurityLevel;
      case 2:
        return UsmReport::notInTimeWindow;
      case 3:
        return UsmReport::unknownUserName;
      case 4:
        return UsmReport::unknownEngineId;
      case 5:
        return UsmReport::wrongDigest;
      case 6:
        return UsmReport::decryptionError;
      default:
        // Leaves only the switch, so an unknown counter does not keep a later binding from being
        // recognised.
        break;
    }
  }
  return UsmReport::other;
}

// The counter's name in the SNMP standard, which nextCredential lists next to the readable cause.
std::string reportName(UsmReport report) {
  switch (report) {
    case UsmReport::unsupportedSecurityLevel:
      return "usmStatsUnsupportedSecLevels";
    case UsmReport::notInTimeWindow:
      return "usmStatsNotInTimeWindows";
    case UsmReport::unknownUserName:
      return "usmStatsUnknownUserNames";
    case UsmReport::unknownEngineId:
      return "usmStatsUnknownEngineIDs";
    case UsmReport::wrongDigest:
      return "usmStatsWrongDigests";
    case UsmReport::decryptionError:
      return "usmStatsDecryptionErrors";
    case UsmReport::other:
      return "another report";
    case UsmReport::none:
      break;
  }
  return "";
}

// The explanation shown for a refused credential. The text for the time window is reached after an
// authenticated report only once the prober has corrected its clock as often as it may.
std::string reportCause(UsmReport report) {
  switch (report) {
    case UsmReport::unsupportedSecurityLevel:
      return "the agent does not take this user at this security level";
    case UsmReport::notInTimeWindow:
      return "the agent's clock could not be followed";
    case UsmReport::unknownUserName:
      return "the agent does not know this user";
    case UsmReport::unknownEngineId:
      return "the agent did not take its own engine ID";
    case UsmReport::wrongDigest:
      return "wrong authentication pass phrase or protocol";
    case UsmReport::decryptionError:
      return "wrong privacy pass phrase or protocol";
    case UsmReport::other:
      return "the agent refused the request with a report";
    case UsmReport::none:
      break;
  }
  return "";
}

}  // namespace zoprt::discover
