#include "uri.hpp"

#include <spooler/port_config.hpp>

namespace spooler {

std::string uriWithoutPassword(std::string_view uri) {
  std::string out(uri);
  if (const auto range = uriPasswordRange(uri)) {
    out = std::string(uri.substr(0, range->first)) + "***" +
          std::string(uri.substr(range->first + range->second));
  } else if (const auto community = snmpCommunityRange(uri)) {
    // An SNMP community is the agent's shared secret: shown nowhere, though a ports file
    // may hold one where others can read it (as "public" usually is).
    out = std::string(uri.substr(0, community->first)) + "***" +
          std::string(uri.substr(community->first + community->second));
  }
  // A secret given as a query parameter ("?auth-passphrase=...") is hidden the same way as a
  // secret option of the ports file, whatever the converter makes of it.
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const std::size_t fragment = out.find('#', query);
  const std::size_t end = fragment == std::string::npos ? out.size() : fragment;
  std::string hidden = out.substr(0, query + 1);
  std::size_t start = query + 1;
  while (start <= end) {
    std::size_t next = out.find('&', start);
    if (next == std::string::npos || next > end) next = end;
    const std::string_view parameter(out.data() + start, next - start);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && isSecretOption(parameter.substr(0, equals)))
      hidden += std::string(parameter.substr(0, equals + 1)) + "***";
    else
      hidden += parameter;
    if (next == end) break;
    hidden += '&';
    start = next + 1;
  }
  return hidden + out.substr(end);
}

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

// True when every byte is allowed by `allowed` or starts a complete %XX escape.
template <typename Allowed>
bool allEscapedOr(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (text.size() - i < 3 || !isHex(static_cast<unsigned char>(text[i + 1])) ||
          !isHex(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

bool fail(std::string* problem, std::string message) {
  if (problem != nullptr) *problem = std::move(message);
  return false;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }
// A URI in a message: never with its password.
std::string quotedUri(std::string_view uri) { return quoted(uriWithoutPassword(uri)); }

// Checks "//[user@]host[:port][/path]"; `needPath` asks for a path after the host.
bool checkHierarchical(std::string_view uri, std::string_view rest, bool needPath,
                       std::string* problem) {
  const std::string name = "malformed URI " + quotedUri(uri) + ": ";
  if (rest.substr(0, 2) != "//") return fail(problem, name + "expected '//' after the scheme");
  rest.remove_prefix(2);
  const std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (!allEscapedOr(user,
                      [](unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
      return fail(problem, name + "bad character in the user part");
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(problem, name + "unclosed '[' in the host");
    host = authority.substr(0, close + 1);
    const std::string_view inner = authority.substr(1, close - 1);
    if (inner.empty()) return fail(problem, name + "empty IPv6 address");
    for (unsigned char c : inner)
      if (!isHex(c) && c != ':' && c != '.')
        return fail(problem, name + "bad character in the IPv6 address");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(problem, name + "unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) return fail(problem, name + "empty port number");
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return fail(problem, name + "empty port number");
    }
    if (!allEscapedOr(host, [](unsigned char c) { return isUnreserved(c) || isSubDelim(c); }))
      return fail(problem, name + "bad character in the host name");
  }
  if (host.empty()) return fail(problem, name + "no host");
  if (!port.empty()) {
    unsigned long value = 0;
    for (unsigned char c : port) {
      if (!isDigit(c)) return fail(problem, name + "the port " + quoted(port) + " is not a number");
      value = value * 10 + (c - '0');
      if (value > 65535)
        return fail(problem, name + "the port " + quoted(port) + " is above 65535");
    }
    if (value == 0) return fail(problem, name + "port 0");
  }
  if (needPath && (path.size() < 2 || path[0] != '/'))
    return fail(problem, name + "expected a path after the host, as in ipp://HOST/ipp/print");
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7F) return fail(problem, name + "bad character in the path");
  return true;
}

}  // namespace

std::optional<std::string> converterNameOfUri(std::string_view uri, std::string* problem) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    fail(problem, "malformed URI " + quotedUri(uri) + ": expected SCHEME:...");
    return std::nullopt;
  }
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!isAlpha(u) && !isDigit(u) && c != '+' && c != '-' && c != '.') {
      fail(problem, "malformed URI " + quotedUri(uri) + ": bad character in the scheme");
      return std::nullopt;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view rest = uri.substr(colon + 1);
  if (scheme == "sim") {
    if (rest.empty() || !allEscapedOr(rest, [](unsigned char c) { return isUnreserved(c); })) {
      fail(problem, "malformed URI " + quotedUri(uri) + ": expected sim:MODEL, as in sim:bidi");
      return std::nullopt;
    }
    return std::string("sim");
  }
  if (scheme == "ipp" || scheme == "ipps") {
    if (!checkHierarchical(uri, rest, true, problem)) return std::nullopt;
    return std::string("ipp");
  }
  if (scheme == "snmp") {
    if (!checkHierarchical(uri, rest, false, problem)) return std::nullopt;
    return std::string("snmp");
  }
  fail(problem, "unknown scheme " + quoted(scheme) + " in the URI " + quotedUri(uri) +
                    " (known: sim, ipp, ipps, snmp)");
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> snmpCommunityRange(std::string_view uri) {
  const std::size_t start = uri.find("://");
  if (start == std::string_view::npos || start != 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if ((uri[i] | 0x20) != "snmp"[i]) return std::nullopt;
  const std::size_t authorityStart = start + 3;
  std::size_t authorityEnd = uri.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = uri.size();
  const std::string_view authority = uri.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::make_pair(authorityStart, at);
}

std::optional<std::pair<std::size_t, std::size_t>> uriPasswordRange(std::string_view uri) {
  const std::size_t start = uri.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t authorityStart = start + 3;
  std::size_t authorityEnd = uri.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = uri.size();
  const std::string_view authority = uri.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return std::make_pair(authorityStart + colon + 1, at - colon - 1);
}

}  // namespace spooler
