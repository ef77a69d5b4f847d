#pragma once
// The backend URIs of the ports file: which converter serves one, whether it is well
// formed, and where a password sits in it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace spooler {

// The converter library's name for the URI's scheme ("sim", "ipp" for ipp and ipps,
// "snmp"), or nothing with `problem` set when the scheme is unknown or the URI is not
// well formed.
std::optional<std::string> converterNameOfUri(std::string_view uri, std::string* problem);

// The offset and length of the password in the URI's user part ("ipp://user:PASSWORD@..."),
// or nothing when it holds none.
std::optional<std::pair<std::size_t, std::size_t>> uriPasswordRange(std::string_view uri);

// The offset and length of the community of an SNMP URI ("snmp://COMMUNITY@..."), or
// nothing when it names none.
std::optional<std::pair<std::size_t, std::size_t>> snmpCommunityRange(std::string_view uri);

// The URI with its password (or an SNMP URI's community), if any, and the values of secret
// query parameters replaced by "***".
std::string uriWithoutPassword(std::string_view uri);

}  // namespace spooler
