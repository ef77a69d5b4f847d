#pragma once
// The settings of one SNMP port, from its URI and its options:
//
//   snmp://[COMMUNITY@]HOST[:PORT][?version=1|2c|3&user=NAME&auth=PROTO&priv=PROTO
//                                   &timeout=SECONDS&retries=N]
//
// Port options (the ports file's KEY=VALUE words) take the same keys and, besides them:
//   auth-passphrase, priv-passphrase   the SNMPv3 pass phrases (else $ZOPRT_SNMP_AUTH_PASS and
//                          $ZOPRT_SNMP_PRIV_PASS); never accepted in the URI
//   cache=MILLISECONDS     how long one poll's answers serve (default 1000; 0: every time)
//   state=PATH|none        where the host page count is kept (default: beside the
//                          simulated printer's state files, named by port and agent)
//   max-repetitions=N      GETBULK's repetitions per column (default 8)
//   deadline=SECONDS       the longest one poll or set takes, all its requests together
//                          (default timeout x (1 + retries))
// An option overrides the same key of the URI.
//
// Threading: plain data and a pure parser.

#include <cstdint>
#include <optional>
#include <spooler/ports.hpp>
#include <string>

namespace zosnmp {

struct SnmpConfig {
  std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
  std::uint16_t port = 161;
  std::string version = "2c";  // "1", "2c" or "3"
  std::string community = "public";
  std::string user;
  std::string authProtocol;  // "", MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512
  std::string privProtocol;  // "", DES, AES, AES-192, AES-256
  std::string authPass;      // secrets: never shown, never logged
  std::string privPass;
  int timeoutMs = 2000;
  int retries = 1;
  int cacheMs = 1000;
  int maxRepetitions = 8;
  int deadlineMs = 0;     // 0: timeoutMs * (1 + retries)
  std::string statePath;  // empty: the host count lasts only as long as the port

  // "HOST:PORT", for messages and descriptions (never the community or a pass phrase).
  std::string agent() const;
  // The deadline of one poll or set in milliseconds.
  int deadline() const { return deadlineMs > 0 ? deadlineMs : timeoutMs * (1 + retries); }
};

// Overwrites a secret's bytes before it is emptied.
void wipeSecret(std::string& secret);

// Parses `entry` (URI and options); false with *error naming the fault (never a secret).
// `environment` stands for getenv, so that tests need not change the process's.
bool parseConfig(const spooler::PortEntry& entry, SnmpConfig& config, std::string* error,
                 const char* (*environment)(const char*) = nullptr);

}  // namespace zosnmp
