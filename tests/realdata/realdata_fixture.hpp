#pragma once
// Real printers' recorded answers served on loopback, for tests that read them as a user
// would: an SNMP walk (.snmprec) through snmpd and its pass_persist handler, and a recorded
// Get-Printer-Attributes response replayed by a small HTTP responder.
//
// The walks' rows are served under the subtrees that the handler owns (the Printer MIB,
// hrDevice, hrPrinter, hrSWInstalled); snmpd answers the system group itself. The responder
// answers every Get-Printer-Attributes with the recorded bytes (its request-id set to the
// request's) and any other operation (Get-Jobs) with an empty successful response.
//
// Threading: one test thread uses a fixture; the responder runs a thread that accepts and a
// thread per connection, all stopped and joined by the destructor.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "snmp/snmpd_peer.hpp"

namespace zorealdata {

// The folder of the recorded data (tests/realdata/data).
std::filesystem::path dataFolder();

// The rows of a .snmprec walk as a data set for SnmpdPeer. Throws std::runtime_error naming
// the line when a row cannot be read.
zosnmp_test::MibData mibDataFromSnmprec(const std::filesystem::path& walk);

// Replays one recorded IPP response on a free loopback port.
class IppReplay {
 public:
  // Null, with `reason`, when no socket can be bound or the file cannot be read.
  static std::unique_ptr<IppReplay> start(const std::filesystem::path& response,
                                          std::string* reason);
  ~IppReplay();
  IppReplay(const IppReplay&) = delete;
  IppReplay& operator=(const IppReplay&) = delete;
  std::string uri() const;

 private:
  IppReplay() = default;
  void serve();
  void answer(int connection);
  std::vector<std::uint8_t> response_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to by the destructor to end serve()
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by thread_ only, until it is joined
};

}  // namespace zorealdata
