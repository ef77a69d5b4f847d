/*
 * Turns CIDR text into masked networks, lists the addresses a sweep probes, and reads the host's
 * interfaces for broadcast targets. Addresses are held in host byte order throughout, so masks and
 * counting are plain arithmetic; they are converted to or from network order only where a socket
 * structure is filled or read.
 */
#include "networks.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>

namespace zoprt::discover {

namespace {
// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the shift
// is 8, giving 0xFFFFFF00.
std::uint32_t maskOf(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }
}  // namespace

std::string Ipv4Network::text() const { return ipv4Text(address) + "/" + std::to_string(prefix); }

// Relies on address being masked already: with a host bit set in it, no host would match.
bool Ipv4Network::contains(std::uint32_t host) const { return (host & maskOf(prefix)) == address; }

std::string ipv4Text(std::uint32_t address) {
  in_addr in{htonl(address)};
  char buffer[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in, buffer, sizeof buffer);
  return buffer;
}

std::optional<Ipv4Network> parseNetwork(const std::string& text, std::string* error) {
  const auto slash = text.find('/');
  // Without a slash this takes the whole text, and the prefix stays 32.
  const std::string host = text.substr(0, slash);
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // rejects "24x". It does accept a minus sign, which the range check catches.
    if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
        prefix > 32) {
      *error = "'" + text + "' is not a network: the prefix length must be 0 to 32";
      return std::nullopt;
    }
  }
  in_addr in{};
  if (::inet_pton(AF_INET, host.c_str(), &in) != 1) {
    *error = "'" + text + "' is not a network: expected an IPv4 address such as 10.0.0.0/24";
    return std::nullopt;
  }
  Ipv4Network out;
  out.prefix = prefix;
  out.address = ntohl(in.s_addr) & maskOf(prefix);
  return out;
}

std::vector<std::uint32_t> sweepAddresses(const Ipv4Network& network) {
  std::vector<std::uint32_t> out;
  // 64 bits wide because a /0 has 2^32 addresses, which a 32-bit size or counter cannot hold.
  const std::uint64_t size = network.size();
  const bool skipEnds = network.prefix < 31;
  out.reserve(static_cast<std::size_t>(size));
  // A /30 has size 4, so i runs over 1 and 2; a /31 keeps both 0 and 1.
  for (std::uint64_t i = skipEnds ? 1 : 0; i < (skipEnds ? size - 1 : size); ++i)
    out.push_back(network.address + static_cast<std::uint32_t>(i));
  return out;
}

std::vector<LocalNetwork> localBroadcastNetworks() {
  std::vector<LocalNetwork> out;
  ifaddrs* list = nullptr;
  // A failure looks to the caller the same as having no usable interface.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    if (!(at->ifa_flags & IFF_UP) || (at->ifa_flags & IFF_LOOPBACK) ||
        !(at->ifa_flags & IFF_BROADCAST) || at->ifa_netmask == nullptr)
      continue;
    LocalNetwork local;
    local.interface = at->ifa_name;
    const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
    const auto mask = ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr);
    if (at->ifa_broadaddr != nullptr)
      local.broadcast =
          ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_broadaddr)->sin_addr.s_addr);
    int prefix = 0;
    for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit); bit >>= 1) ++prefix;
    local.network.prefix = prefix;
    local.network.address = address & mask;
    // An interface given no broadcast address of its own (getifaddrs then gives its own
    // address, or none), or one outside its network,
    // gets its network's: the address with every host bit set.
    if (!local.network.contains(local.broadcast) || local.broadcast == local.network.address ||
        local.broadcast == address)
      local.broadcast = local.network.address | ~mask;
    if (prefix >= 31) continue;  // a point-to-point link has no broadcast address
    out.push_back(std::move(local));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace zoprt::discover
