#pragma once
// The IPv4 networks that discovery may reach: a sweep's networks as given (CIDR), and the
// local networks (the broadcast address of each interface that has one).
//
// Threading: free functions; localBroadcastNetworks reads the interfaces at the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zoprt::discover {

struct Ipv4Network {
  std::uint32_t address = 0;  // host byte order, the network's first address
  int prefix = 32;
  std::string text() const;  // "10.0.0.0/24"
  std::uint64_t size() const { return std::uint64_t{1} << (32 - prefix); }
  bool contains(std::uint32_t host) const;
};

// The widest sweep taken without asking for a wide one explicitly.
inline constexpr int kWidestSweepPrefix = 16;

// Parses "A.B.C.D/N" or "A.B.C.D" (a /32). The address is masked to its network.
// std::nullopt with `error` set for anything else.
std::optional<Ipv4Network> parseNetwork(const std::string& text, std::string* error);

// The addresses a sweep of `network` probes: every address of a /31 or /32, else every
// address but the network's and its broadcast address.
std::vector<std::uint32_t> sweepAddresses(const Ipv4Network& network);

std::string ipv4Text(std::uint32_t address);

// A local network on which a broadcast goes out: its interface, network and broadcast address.
struct LocalNetwork {
  std::string interface;
  Ipv4Network network;
  std::uint32_t broadcast = 0;
};
// Every up, non-loopback interface with an IPv4 broadcast address.
std::vector<LocalNetwork> localBroadcastNetworks();

}  // namespace zoprt::discover
