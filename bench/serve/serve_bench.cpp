// The dashboard under load: 50 simulated printers polled every interval, watched by 0,
// 10 and 100 browsers on the event stream. For each load it reports the server's CPU time
// per poll interval, the printer exchanges per interval and the bytes the streams carried.
// The browsers run in a child process, so that the server's CPU time (getrusage of this
// process) holds the pollers, the HTTP threads and the event streams only.
//
// Usage: zoprt_serve_bench [--printers N] [--interval SECONDS] [--intervals N]
//                          [--browsers A,B,C] [--json]

#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The browsers: `count` event streams on one port, each counting what it receives, until
// `seconds` pass. Writes the total bytes and events to `fd`.
[[noreturn]] void runBrowsers(int port, int count, double seconds, int fd) {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::seconds(30));
      client.Get("/api/events", [&](const char* data, std::size_t size) {
        bytes += size;
        for (std::size_t at = 0;
             (at = std::string_view(data, size).find("event: ", at)) != std::string_view::npos;
             at += 7)
          ++events;
        return !stop.load();
      });
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const std::string report = std::to_string(bytes.load()) + " " + std::to_string(events.load());
  [[maybe_unused]] ssize_t n = write(fd, report.data(), report.size());
  _exit(0);
}

std::vector<int> parseList(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int printers = 50;
  double interval = 1.0;
  int intervals = 10;
  std::vector<int> loads = {0, 10, 100};
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--printers")
      printers = std::atoi(next());
    else if (arg == "--interval")
      interval = std::atof(next());
    else if (arg == "--intervals")
      intervals = std::atoi(next());
    else if (arg == "--browsers")
      loads = parseList(next());
    else if (arg == "--json")
      json = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  std::vector<zoprt::serve::PortRef> ports;
  std::vector<std::shared_ptr<zosim::SimulatedPrinter>> sims;
  for (int i = 1; i <= printers; ++i) {
    const std::string port = "BENCH" + std::to_string(i);
    auto sim = zosim::attach("localhost", port, i % 2 ? zosim::Model::Bidi : zosim::Model::AugBidi);
    sims.push_back(sim);
    ports.push_back({"localhost", port, sim});
  }
  zoprt::serve::DashboardConfig config;
  config.listen = {"127.0.0.1", 0};
  config.interval = std::chrono::milliseconds(static_cast<long>(interval * 1000));
  config.threads = 160;
  // Every browser here comes from the one loopback address.
  config.limits.perClient = config.limits.total;
  zoprt::serve::Dashboard dashboard(std::move(ports), config);
  const int port = dashboard.bind();
  std::thread server([&] { dashboard.run(); });
  // Let every printer initialise and poll once before measuring.
  std::this_thread::sleep_for(std::chrono::duration<double>(interval * 2));

  nlohmann::json results = nlohmann::json::array();
  for (int browsers : loads) {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return 1;
    const double window = interval * intervals;
    const double settle = interval;  // the streams connect and receive their first cards
    pid_t child = -1;
    if (browsers > 0) {
      child = fork();
      if (child == 0) {
        close(fds[0]);
        runBrowsers(port, browsers, settle + window + 0.2, fds[1]);
      }
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const auto start = Clock::now();
    const double cpu0 = cpuSeconds();
    const std::uint64_t exchanges0 = dashboard.fleet().totalExchanges();
    const std::uint64_t polls0 = dashboard.fleet().totalPolls();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double cpu1 = cpuSeconds();
    const std::uint64_t exchanges1 = dashboard.fleet().totalExchanges();
    const std::uint64_t polls1 = dashboard.fleet().totalPolls();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
    if (child > 0) {
      char buffer[64] = {};
      const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
      if (n > 0) std::sscanf(buffer, "%lu %lu", &bytes, &events);
      waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    const double perInterval = elapsed / interval;
    nlohmann::json row = {
        {"browsers", browsers},
        {"printers", printers},
        {"intervalSeconds", interval},
        {"cpuMsPerInterval", (cpu1 - cpu0) * 1000 / perInterval},
        {"exchangesPerInterval", double(exchanges1 - exchanges0) / perInterval},
        {"pollsPerInterval", double(polls1 - polls0) / perInterval},
        {"exchangesPerPoll",
         double(exchanges1 - exchanges0) / double(std::max<std::uint64_t>(1, polls1 - polls0))},
        {"streamBytesPerInterval", double(bytes) / ((settle + window) / interval)},
        {"streamEventsPerBrowserPerInterval",
         browsers > 0 ? double(events) / browsers / ((settle + window) / interval) : 0.0}};
    results.push_back(row);
    if (!json)
      std::printf(
          "browsers %3d: server CPU %7.1f ms per interval, %6.0f exchanges per interval "
          "(%4.1f polls of %4.1f exchanges), streams %8.0f bytes per interval\n",
          browsers, row["cpuMsPerInterval"].get<double>(),
          row["exchangesPerInterval"].get<double>(), row["pollsPerInterval"].get<double>(),
          row["exchangesPerPoll"].get<double>(), row["streamBytesPerInterval"].get<double>());
    std::fflush(stdout);
  }
  if (json) std::printf("%s\n", results.dump(2).c_str());
  dashboard.stop();
  server.join();
  for (int i = 1; i <= printers; ++i)
    spooler::unregisterBackend("localhost", "BENCH" + std::to_string(i));
  return 0;
}
