#pragma once
// Real IPP printers for the tests: ippeveprinter (with a private message bus) and lprint,
// each started on a free loopback port with a folder of its own, and stopped by its
// process id when the test ends. Every wait has a deadline.
//
// A peer that cannot start makes the test skip with the reason, unless ZO_REQUIRE_PEERS=1
// (as CI sets), which makes it a failure: see ZO_PEER_OR_SKIP.
//
// Threading: one test thread uses a peer.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zopeer {

bool requirePeers();

// Waits until `done` holds or `deadline` passes, asking every 20 ms.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A free TCP port on loopback.
int freePort();

// A fresh folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process, stopped (SIGTERM, then SIGKILL after a deadline) with the object.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& log);
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept;
  ~Process() { stop(); }
  pid_t pid() const { return pid_; }
  bool running();
  void stop();
  void signal(int sig);
  // Stops the process and returns once every one of its threads has stopped (a signal
  // stops a multi-threaded process only when one of its threads next runs, and a thread
  // woken by a request may answer it first). False when it ended instead.
  bool suspend();

 private:
  pid_t pid_ = -1;
};

// Sends one HTTP GET to 127.0.0.1:port and returns the status line ("" on failure).
std::string httpGet(int port, const std::string& target);

// Runs a program to its end (bounded by `deadline`) and returns its standard output; the
// exit status goes to *status (-1 when it had to be killed).
std::string run(const std::vector<std::string>& argv, int* status = nullptr,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

struct IppEveOptions {
  std::string name = "Name";
  std::string attributesFile;  // -a
  std::string command;         // -c
  std::string location;        // -l
};

class IppEvePeer {
 public:
  // Null, with `reason` set, when the printer cannot start here.
  static std::unique_ptr<IppEvePeer> start(const IppEveOptions& options, std::string* reason);
  std::string uri() const;
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The web forms: supply levels (waste, toner) and the loaded media of tray 1.
  bool setSupplies(int waste, int toner);
  bool setMainTray(const std::string& size, int level);
  Process& process() { return printer_; }

 private:
  TempDir dir_;
  Process bus_;
  Process printer_;
  int port_ = 0;
};

// Whether this process may run lprint: it must be inside a network namespace of its own
// (the peer test program enters one at start, see peer_main.cpp).
bool inPrivateNetwork();

class LprintPeer {
 public:
  static std::unique_ptr<LprintPeer> start(std::string* reason);
  ~LprintPeer();
  std::string uri() const;
  // lprint's own command line against this server, e.g. {"pause", "-d", "Label1"}.
  std::string command(std::vector<std::string> args, int* status = nullptr);

 private:
  TempDir dir_;
  Process server_;
  int port_ = 0;
  int lock_ = -1;  // held while this lprint runs
};

}  // namespace zopeer

// Gives `peer` or ends the test: a skip with the reason, or a failure under
// ZO_REQUIRE_PEERS=1.
#define ZO_PEER_OR_SKIP(peer, reason)                                      \
  do {                                                                     \
    if (!(peer)) {                                                         \
      if (zopeer::requirePeers()) FAIL() << "peer required: " << (reason); \
      GTEST_SKIP() << (reason);                                            \
    }                                                                      \
  } while (0)
