#pragma once
// Net-snmp's agent snmpd as a test peer: started on a free loopback UDP port with a
// private folder, configuration and communities, serving a Printer MIB data set (MibData)
// through the pass_persist handler printer_mib_agent.py. A test rewrites the data set
// between polls with write().
//
// Communities: "public" reads, "private" reads and writes. SNMPv3 users: kV3User
// (SHA + AES, read-write) and kV3AuthUser (SHA only, read-only).
//
// start() gives null and a reason when snmpd cannot run here; SNMPD_PEER_OR_SKIP (for
// GoogleTest tests) then skips the test, or fails it when ZO_REQUIRE_PEERS=1 (as CI sets).
//
// Threading: one test thread.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zosnmp_test {

inline constexpr const char* kV3User = "zoprtops";
inline constexpr const char* kV3AuthPass = "correct horse 42";
inline constexpr const char* kV3PrivPass = "battery staple 7";
inline constexpr const char* kV3AuthUser = "zoprtread";

// A Printer MIB data set: OID -> (pass type, value), and the objects a SET may change.
class MibData {
 public:
  MibData& text(const std::string& oid, const std::string& value);
  MibData& integer(const std::string& oid, long long value);
  MibData& gauge(const std::string& oid, long long value);
  MibData& octets(const std::string& oid, const std::vector<std::uint8_t>& value);
  MibData& objectId(const std::string& oid, const std::string& value);
  // Any pass type with its value as the handler writes it (counter, timeticks, ipaddress).
  MibData& typed(const std::string& oid, const std::string& passType, const std::string& value);
  MibData& writable(const std::string& oid);
  // Makes the handler answer a getnext inside the data set with the OID it was given.
  MibData& stuck(bool on) {
    stuck_ = on;
    return *this;
  }
  // Removes the object (and its right to be written).
  MibData& erase(const std::string& oid);
  std::string json() const;

 private:
  std::map<std::string, std::pair<std::string, std::string>> values_;
  std::vector<std::string> writable_;
  std::map<std::string, long long> integers_;
  bool stuck_ = false;
};

// A printer of three inputs, one bin, a toner and a waste receptacle, three interpreters,
// a two-line display, firmware entries and no alerts.
MibData standardPrinter();

class SnmpdPeer {
 public:
  static std::unique_ptr<SnmpdPeer> start(const MibData& data, std::string* reason);
  // The same with more lines for snmpd.conf (more createUser and rouser lines, say).
  static std::unique_ptr<SnmpdPeer> start(const MibData& data, const std::string& moreConfig,
                                          std::string* reason);
  ~SnmpdPeer();
  SnmpdPeer(const SnmpdPeer&) = delete;
  SnmpdPeer& operator=(const SnmpdPeer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& folder() const { return folder_; }
  std::string uri(const std::string& community = "public") const;
  // Replaces the data set; the handler reads it at its next request.
  void write(const MibData& data);
  // The value that snmpget (the tool, with the community "public") prints for `oid`,
  // e.g. "INTEGER: 4"; empty when it failed.
  std::string snmpget(const std::string& oid) const;

 private:
  SnmpdPeer() = default;
  static std::unique_ptr<SnmpdPeer> startOnce(const MibData& data, const std::string& moreConfig,
                                              std::string* reason, bool* exited);
  bool waitUntilAnswering();
  std::string folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A UDP socket bound to a free port of 127.0.0.1, which *port receives; -1 on failure.
int boundLoopbackUdp(std::uint16_t* port);
// A free UDP port on 127.0.0.1 (nothing listens on it once the call returns).
std::uint16_t freeUdpPort();

}  // namespace zosnmp_test

#define SNMPD_PEER_OR_SKIP(peer, reason)                                      \
  do {                                                                        \
    if (!(peer)) {                                                            \
      const char* require = std::getenv("ZO_REQUIRE_PEERS");                  \
      if (require != nullptr && std::string(require) == "1")                  \
        FAIL() << "snmpd is required (ZO_REQUIRE_PEERS=1) but: " << (reason); \
      GTEST_SKIP() << "snmpd cannot run here: " << (reason);                  \
    }                                                                         \
  } while (0)
