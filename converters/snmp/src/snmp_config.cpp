#include "snmp_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <printersim/state_file.hpp>

namespace zosnmp {

namespace {

// Accepts the text only if the whole of it is a decimal number in range: "12x", "" and " 5" fail.
// out may be written even when the result is false, so callers use it only after true.
bool number(const std::string& text, long long low, long long high, long long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= low && out <= high;
}

// Seconds with an optional fraction ("5", "0.5") as milliseconds.
bool seconds(const std::string& text, int& ms) {
  const auto dot = text.find('.');
  long long whole = 0;
  if (!number(text.substr(0, dot), 0, 3600, whole)) return false;
  long long fraction = 0;
  if (dot != std::string::npos) {
    // At most three digits may follow the dot, and at least one must. They are padded on the right
    // to make milliseconds: "0.5" gives "500" and so 500, "0.05" gives "050" and so 50. The length
    // is checked on the full text, because substr has already cut the digits to three.
    std::string digits = text.substr(dot + 1, 3);
    if (digits.empty() || text.size() - dot - 1 > 3) return false;
    digits.resize(3, '0');
    if (!number(digits, 0, 999, fraction)) return false;
  }
  ms = static_cast<int>(whole * 1000 + fraction);
  // Zero is refused, in forms such as "0" and "0.000" alike.
  return ms > 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nullopt if a % is not followed by two hex digits; "a%40b" becomes "a@b". A plus sign stays
// a plus sign.
std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    // Three characters must remain, counting the % itself, so that the two reads below stay inside
    // the text.
    if (text.size() - k < 3) return std::nullopt;
    const int hi = hexValue(text[k + 1]), lo = hexValue(text[k + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    k += 2;
  }
  return out;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool isSecretKey(const std::string& key) {
  return key == "auth-passphrase" || key == "priv-passphrase";
}

}  // namespace

void wipeSecret(std::string& secret) {
  // The writes go through a volatile pointer because the compiler could otherwise drop them as
  // useless, the string being cleared straight after.
  volatile char* p = secret.data();
  for (std::size_t k = 0; k < secret.size(); ++k) p[k] = 0;
  secret.clear();
}

// A colon inside the host can only mean an IPv6 address. The brackets keep its colons apart from
// the port's: host ::1 and port 161 give [::1]:161. The text also keys the default state file, so
// a change of format would change that file's name.
std::string SnmpConfig::agent() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Fields that no setting names keep the values config came with. They are filled in along the way,
// so config is to be used only if the result is true. error may be null.
bool parseConfig(const spooler::PortEntry& entry, SnmpConfig& config, std::string* error,
                 const char* (*environment)(const char*)) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  // A null environment means the process's own; a caller can pass another lookup in its place.
  if (environment == nullptr)
    environment = [](const char* name) -> const char* { return std::getenv(name); };
  const std::string& uri = entry.uri;
  const std::string scheme = "snmp://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return fail("not an snmp:// URI");
  std::string rest = uri.substr(scheme.size());
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  // Trailing slashes are dropped, while anything else after the first slash is an error. This runs
  // before the community is split off, so a slash in a community must be written %2F.
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    if (rest.find_first_not_of('/', slash) != std::string::npos)
      return fail("an snmp:// URI has no path");
    rest.resize(slash);
  }
  // Splits at the last @, so a community may itself hold one. Decoding comes after the split,
  // which keeps an encoded %40 from being taken for the separator.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    auto community = percentDecode(rest.substr(0, at));
    if (!community || community->empty()) return fail("the community in the URI is not valid");
    config.community = *community;
    rest = rest.substr(at + 1);
  }
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return fail("an IPv6 address lacks its closing ']'");
    config.host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("unexpected text after the IPv6 address");
      portText = after.substr(1);
    }
  } else {
    const auto colon = rest.find(':');
    config.host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
  }
  if (config.host.empty()) return fail("the URI names no host");
  if (config.host.find_first_of(" \t/\\@%#") != std::string::npos)
    return fail("the host name is not valid");
  if (!portText.empty() || rest.find(':') != std::string::npos) {
    long long port = 0;
    if (!number(portText, 1, 65535, port))
      return fail("the UDP port is not a number from 1 to 65535");
    config.port = static_cast<std::uint16_t>(port);
  }

  // The URI's query, then the options over it.
  std::map<std::string, std::string> settings;
  std::size_t pos = 0;
  while (!query.empty() && pos <= query.size()) {
    const auto amp = query.find('&', pos);
    const std::string item =
        query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // One past the end stops the loop after the last item. A trailing & leaves pos equal to the
    // size, which gives one more, empty item that is skipped.
    pos = amp == std::string::npos ? query.size() + 1 : amp + 1;
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos)
      return fail("the URI's query item '" + item.substr(0, 32) + "' has no value");
    const std::string key = item.substr(0, eq);
    // Checked here because after the merge below nothing tells a URI item from a port option, and
    // options may carry these keys.
    if (isSecretKey(key) || key == "community")
      return fail("the URI may not carry " + key +
                  ": give it as a port option or in the environment");
    auto value = percentDecode(item.substr(eq + 1));
    if (!value) return fail("the URI's query item '" + key + "' is not valid");
    settings[key] = *value;
  }
  // Written over the query's entries, so an option wins over the same key in the URI.
  for (const auto& [key, value] : entry.options) settings[key] = value;

  // The map yields its keys in sorted order, which settles which error is reported when several
  // values are bad. No branch relies on another having run.
  for (const auto& [key, value] : settings) {
    long long n = 0;
    if (key == "version") {
      if (value != "1" && value != "2c" && value != "3") return fail("version must be 1, 2c or 3");
      config.version = value;
    } else if (key == "user") {
      config.user = value;
    } else if (key == "auth") {
      // Stored in upper case, so "sha-256" and "SHA-256" give the same setting.
      const std::string p = upper(value);
      if (p != "MD5" && p != "SHA" && p != "SHA-224" && p != "SHA-256" && p != "SHA-384" &&
          p != "SHA-512")
        return fail("auth must be MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512");
      config.authProtocol = p;
    } else if (key == "priv") {
      const std::string p = upper(value);
      if (p != "DES" && p != "AES" && p != "AES-192" && p != "AES-256")
        return fail("priv must be DES, AES, AES-192 or AES-256");
      config.privProtocol = p;
    } else if (key == "timeout") {
      if (!seconds(value, config.timeoutMs))
        return fail("timeout must be a number of seconds above 0, at most 3600");
    } else if (key == "deadline") {
      if (!seconds(value, config.deadlineMs))
        return fail("deadline must be a number of seconds above 0, at most 3600");
    } else if (key == "retries") {
      if (!number(value, 0, 10, n)) return fail("retries must be a number from 0 to 10");
      config.retries = static_cast<int>(n);
    } else if (key == "cache") {
      if (!number(value, 0, 3600000, n)) return fail("cache must be a number of milliseconds");
      config.cacheMs = static_cast<int>(n);
    } else if (key == "max-repetitions") {
      if (!number(value, 1, 100, n)) return fail("max-repetitions must be a number from 1 to 100");
      config.maxRepetitions = static_cast<int>(n);
    } else if (key == "state") {
      // "none" gives an empty path, with which the backend neither reads nor writes a state file.
      // As the key is present, the default path below is not applied either.
      config.statePath = value == "none" ? std::string() : value;
    } else if (key == "auth-passphrase") {
      config.authPass = value;
    } else if (key == "priv-passphrase") {
      config.privPass = value;
    } else if (key == "community") {
      // Runs after the URI was taken apart, so this option replaces a community given before the
      // @.
      config.community = value;
    } else {
      return fail("unknown option '" + key.substr(0, 32) + "'");
    }
  }
  if (settings.find("state") == settings.end()) {
    // Keyed by the agent too, so that two agents driven through one port name (zoprt
    // --uri) never share a host count.
    const std::string base =
        zosim::defaultStatePath(entry.computer, entry.port + "@" + config.agent());
    // The ending is exchanged, x.json becoming x.snmp.json, so that the name differs from the one
    // defaultStatePath gives. If the base path lacks the ending, statePath is left as it was.
    const std::string suffix = ".json";
    if (base.size() > suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
      config.statePath = base.substr(0, base.size() - suffix.size()) + ".snmp.json";
  }

  // The environment is asked only for version 3 and only where no option gave a pass phrase, so an
  // option wins over it.
  if (config.version == "3") {
    if (config.user.empty()) return fail("SNMPv3 needs a user (user=NAME)");
    if (config.authPass.empty())
      if (const char* p = environment("ZOPRT_SNMP_AUTH_PASS")) config.authPass = p;
    if (config.privPass.empty())
      if (const char* p = environment("ZOPRT_SNMP_PRIV_PASS")) config.privPass = p;
    // SNMPv3 has no security level with privacy but without authentication.
    if (!config.privProtocol.empty() && config.authProtocol.empty())
      return fail("SNMPv3 privacy needs authentication too (auth=PROTO)");
    // The length is tested after the environment was read, so it holds for either source. Without
    // an authentication protocol no pass phrase is required.
    if (!config.authProtocol.empty() && config.authPass.size() < 8)
      return fail(
          "SNMPv3 authentication needs a pass phrase of at least 8 characters "
          "(auth-passphrase option or ZOPRT_SNMP_AUTH_PASS)");
    if (!config.privProtocol.empty() && config.privPass.size() < 8)
      return fail(
          "SNMPv3 privacy needs a pass phrase of at least 8 characters "
          "(priv-passphrase option or ZOPRT_SNMP_PRIV_PASS)");
  }
  return true;
}

}  // namespace zosnmp
