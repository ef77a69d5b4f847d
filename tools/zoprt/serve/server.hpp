#pragma once
// Dashboard: the HTTP side of `zoprt serve`. It owns the Fleet (one poller per port), the
// quick-setup jobs and the HTTP server with its routes: the pages, /api/..., the event
// stream /api/events and /metrics. See docs/serve.md for the API.
//
// Threading: the HTTP server answers on its own pool of threads; run() blocks the caller
// until stop() is called from another thread (or a signal handler's helper thread).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../history/store.hpp"
#include "fleet.hpp"
#include "limits.hpp"
#include "security.hpp"
#include "setup_jobs.hpp"

namespace zoprt::serve {

class GatedServer;

struct DashboardConfig {
  ListenAddress listen{"127.0.0.1", 8080};
  std::optional<std::string> token;  // required for an address other than loopback
  std::chrono::milliseconds interval{2000};
  PoolLimits pool;            // the polling workers; by default sized by the machine
  std::size_t threads = 256;  // every open event stream holds one
  // How long a request waits for its printer's worker; an action not begun by then is
  // dropped, never run later.
  std::chrono::milliseconds actionTimeout{20000};
  std::ostream* log = nullptr;  // one line per request; no header, body or query is logged
  // Connections: in total and per client address, and the time-outs of a request's head
  // and body. The workers and the body limit follow `threads` and the upload limit.
  ConnectionLimits limits;
  // A signed-in session ends when it has not been used for this long.
  std::chrono::seconds sessionIdle{std::chrono::hours(12)};
  // Where each poll is recorded; none: no history. Failures of the store go to
  // historyLog (standard error in zoprt serve).
  std::optional<history::StoreConfig> history;
  std::ostream* historyLog = nullptr;
};

class DashboardHistory;

class Dashboard {
 public:
  // Throws std::runtime_error when the access rules refuse the configuration.
  Dashboard(std::vector<PortRef> ports, DashboardConfig config);
  ~Dashboard();
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // Binds the listening socket; returns the port (the one chosen, for port 0). Throws
  // std::runtime_error when the address cannot be bound.
  int bind();
  // Serves until stop().
  void run();
  void stop();

  Fleet& fleet() { return *fleet_; }
  SetupJobs& jobs() { return *jobs_; }
  const Access& access() const { return access_; }
  // The connection limits in force (the total may be lower than configured: see
  // effectiveLimits) and the connections open now.
  const ConnectionLimits& limits() const;
  std::size_t openConnections() const;
  // The history, when the configuration asked for one.
  DashboardHistory* history() { return history_.get(); }
  // How many event streams may be open at once: the pool less the threads kept for
  // every other request. A stream beyond it is refused with 503.
  std::size_t maxStreams() const;

  // The ports the dashboard has just written to the ports file (the "added" list of a
  // discovery's add): each is watched from now on, without a restart, and its entry gains
  // "printer", its number in the fleet (null when the file no longer has it).
  void watchAddedPorts(Json& added);
  // The computer of the ports the dashboard adds.
  static constexpr const char* kAddedPortsComputer = "localhost";

 private:
  void routes();
  // One line in the log (sign-ins and sign-outs): never a token or a session id.
  void logLine(const std::string& line);

  DashboardConfig config_;
  Access access_;
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<SetupJobs> jobs_;
  std::unique_ptr<DashboardHistory> history_;
  std::unique_ptr<GatedServer> http_;
  std::shared_ptr<std::mutex> logMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::atomic<std::size_t>> streams_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace zoprt::serve
