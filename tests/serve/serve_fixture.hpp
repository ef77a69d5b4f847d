#pragma once
// A dashboard on loopback port 0 over simulated printers attached in-process, and a
// client for it. Every wait is a condition polled against a deadline.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/server.hpp"

namespace zoserve_test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or `timeout` passes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

struct TestPrinter {
  std::string port;
  zosim::Model model = zosim::Model::Bidi;
  bool attach = true;  // false: a port that no printer answers
  // The backend the port's URI would name: what its variables and panel actions mean.
  zoprt::catalogue::Backend backend = zoprt::catalogue::Backend::simulated;
};

class TestDashboard {
 public:
  explicit TestDashboard(std::vector<TestPrinter> printers,
                         zoprt::serve::DashboardConfig config = {},
                         std::chrono::milliseconds interval = 100ms) {
    std::vector<zoprt::serve::PortRef> ports;
    for (const auto& p : printers) {
      std::shared_ptr<zosim::SimulatedPrinter> sim;
      if (p.attach) sim = zosim::attach("localhost", p.port, p.model);
      sims.push_back(sim);
      names.push_back(p.port);
      ports.push_back({"localhost", p.port, sim, p.backend});
    }
    config.listen.port = 0;
    if (config.listen.host.empty()) config.listen.host = "127.0.0.1";
    config.interval = interval;
    // Room for the tests' streams unless the test asks for a pool of its own; a smaller
    // pool starts faster.
    if (config.threads == zoprt::serve::DashboardConfig{}.threads) config.threads = 32;
    config.log = &log;
    dashboard = std::make_unique<zoprt::serve::Dashboard>(std::move(ports), config);
    port = dashboard->bind();
    server = std::thread([this] { dashboard->run(); });
  }
  ~TestDashboard() {
    shutdown();
    dashboard.reset();
    for (const auto& name : names) spooler::unregisterBackend("localhost", name);
  }

  // Stops the server; its threads (and so its log) are done afterwards.
  void shutdown() {
    if (!server.joinable()) return;
    dashboard->stop();
    server.join();
  }
  // The request log, once the server has stopped writing it.
  std::string logText() {
    shutdown();
    return log.str();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    return c;
  }
  std::string csrf() const { return dashboard->access().csrfToken(); }

  Json getJson(const std::string& path, int* status = nullptr) const {
    auto res = client().Get(path.c_str());
    if (!res) return nullptr;
    if (status) *status = res->status;
    return Json::parse(res->body, nullptr, false);
  }
  httplib::Result post(const std::string& path, const Json& body, bool withCsrf = true) const {
    httplib::Headers headers;
    if (withCsrf) headers.emplace("X-CSRF-Token", csrf());
    return client().Post(path.c_str(), headers, body.dump(), "application/json");
  }
  Json card(std::size_t index) const {
    Json printers = getJson("/api/printers");
    if (!printers.is_object()) return nullptr;
    return printers["printers"][index];
  }
  bool waitAvailable() const {
    return waitFor([&] {
      for (std::size_t i = 0; i < sims.size(); ++i)
        if (sims[i] && !dashboard->fleet().at(i).snapshot().available) return false;
      return true;
    });
  }

  std::vector<std::shared_ptr<zosim::SimulatedPrinter>> sims;
  std::vector<std::string> names;
  std::ostringstream log;
  std::unique_ptr<zoprt::serve::Dashboard> dashboard;
  int port = 0;
  std::thread server;
};

}  // namespace zoserve_test
