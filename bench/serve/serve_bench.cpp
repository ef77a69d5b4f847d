// The dashboard under load: 50 simulated printers polled every interval, watched by 0,
// 10 and 100 browsers on the event stream. For each load it reports the server's CPU time
// per poll interval, the printer exchanges per interval and the bytes the streams carried.
// The browsers run in a child process, so that the server's CPU time (getrusage of this
// process) holds the pollers, the HTTP threads and the event streams only.
//
// Usage: zoprt_serve_bench [--printers N] [--interval SECONDS] [--intervals N]
//                          [--browsers A,B,C] [--json]
//        zoprt_serve_bench --fleet N,M,... [--interval SECONDS] [--intervals N]
//                          [--browsers A,B,C] [--scrapes N] [--json]
//
// --fleet measures whole fleets (5,000, 20,000 and 50,000 printers at a 10 s interval, as
// docs/performance.md reports): for each size and each number of browsers, the cores the
// server used, its threads, its resident memory per printer, the age of the oldest
// snapshot, and the latency of /metrics and /api/printers; then whether memory stays flat
// over repeated scrapes of both.

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "serve/metrics.hpp"
#include "serve/server.hpp"
#include "serve/text_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The browsers: `count` event streams on one port, each counting what it receives, until
// `seconds` pass. Writes the total bytes and events, and how many streams received an
// event, to `fd`.
[[noreturn]] void runBrowsers(int port, int count, double seconds, int fd) {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};
  std::atomic<int> served{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::seconds(30));
      bool counted = false;
      client.Get("/api/events", [&](const char* data, std::size_t size) {
        if (!counted && std::string_view(data, size).find("event: ") != std::string_view::npos) {
          counted = true;
          ++served;
        }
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
  const std::string report = std::to_string(bytes.load()) + " " + std::to_string(events.load()) +
                             " " + std::to_string(served.load());
  [[maybe_unused]] ssize_t n = write(fd, report.data(), report.size());
  _exit(0);
}

// Resident memory of this process, in bytes.
double residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  unsigned long resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return n == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0;
}

// What the allocator has handed out and not had back, in bytes (the resident memory less
// what it keeps free for later and the rest of the process: code, stacks), with the
// dashboard's text pool (the texts that polls leave for their readers), which takes its
// memory apart from the allocator.
double heapInUseBytes() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks) + double(info.hblkhd) +
         double(zoprt::serve::textpool::usage().inUseBytes);
}

// Threads of this process.
int threadCount() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  std::fclose(f);
  return threads;
}

// One GET of `path`, read to its end; its time in milliseconds and its size.
std::pair<double, std::size_t> timedGet(int port, const char* path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(120));
  std::size_t size = 0;
  const auto start = Clock::now();
  auto res = client.Get(path, [&](const char*, std::size_t n) {
    size += n;
    return true;
  });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return {res && res->status == 200 ? ms : -1, size};
}

// The same GET as a scraper reads it: one request on a new connection, the answer read
// into a large buffer until the server closes, as Prometheus's client and curl do. (The
// HTTP library's client reads 4 KiB at a time, which at 100 MB costs more than the server's
// whole answer: its figure is kept beside this one.) Its time in milliseconds, or -1 when
// the answer was not 200.
double leanGet(int port, const char* path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request =
      std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::vector<char> buffer(1 << 20);
  std::string head;
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
    if (head.size() < 12) head.append(buffer.data(), std::min<std::size_t>(12, std::size_t(n)));
  ::close(fd);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return n == 0 && head.rfind("HTTP/1.1 200", 0) == 0 ? ms : -1;
}

// The floor of an answer of `bytes`: the same number of bytes sent over a loopback TCP
// connection of this process by one thread, in pieces of 1 MiB from memory that is already
// written, and read by another into a large buffer, as leanGet reads. No HTTP, no
// exposition: what the machine's loopback alone costs at that moment. Milliseconds.
double loopbackFloor(std::size_t bytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(listener, 1) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  std::thread sender([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const std::string piece(1 << 20, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
      const std::size_t n = std::min(piece.size(), bytes - sent);
      const ssize_t k = ::send(fd, piece.data(), n, MSG_NOSIGNAL);
      if (k <= 0) break;
      sent += std::size_t(k);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto start = Clock::now();
  std::size_t got = 0;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    std::vector<char> buffer(1 << 20);
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) got += std::size_t(n);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (fd >= 0) ::close(fd);
  sender.join();
  ::close(listener);
  return got == bytes ? ms : -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<int> parseList(const char* text);

// Whole fleets: see the head of the file.
int runFleets(const std::vector<int>& sizes, double interval, int intervals,
              const std::vector<int>& loads, int scrapes, bool json) {
  nlohmann::json results = nlohmann::json::array();
  for (int printers : sizes) {
    std::vector<zoprt::serve::PortRef> ports;
    for (int i = 1; i <= printers; ++i) {
      const std::string name = "FLEET" + std::to_string(i);
      ports.push_back(
          {"localhost", name,
           zosim::attach("localhost", name, i % 2 ? zosim::Model::Bidi : zosim::Model::AugBidi)});
    }
    const double rssSimulators = residentBytes();
    const double heapSimulators = heapInUseBytes();
    const int threadsBefore = threadCount();
    zoprt::serve::DashboardConfig config;
    config.listen = {"127.0.0.1", 0};
    config.interval = std::chrono::milliseconds(static_cast<long>(interval * 1000));
    config.threads = 160;
    // Every browser here comes from the one loopback address.
    config.limits.perClient = config.limits.total;
    auto dashboard = std::make_unique<zoprt::serve::Dashboard>(std::move(ports), config);
    const int port = dashboard->bind();
    std::thread server([&] { dashboard->run(); });
    zoprt::serve::Fleet& fleet = dashboard->fleet();
    // Every printer initialised and polled once (the first polls are spread over one
    // interval), then one more interval in the steady state.
    const auto startup = Clock::now();
    while (fleet.totalPolls() < static_cast<std::uint64_t>(printers) &&
           Clock::now() - startup < std::chrono::duration<double>(interval * 20))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double startupSeconds = std::chrono::duration<double>(Clock::now() - startup).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));

    for (int browsers : loads) {
      int fds[2] = {-1, -1};
      if (pipe(fds) != 0) return 1;
      const double window = interval * intervals;
      const double settle = interval;
      pid_t child = -1;
      if (browsers > 0) {
        child = fork();
        if (child == 0) {
          close(fds[0]);
          runBrowsers(port, browsers, settle + window + 1.0, fds[1]);
        }
      }
      close(fds[1]);
      std::this_thread::sleep_for(std::chrono::duration<double>(settle));
      const auto start = Clock::now();
      const double cpu0 = cpuSeconds();
      const std::uint64_t polls0 = fleet.totalPolls();
      // The window, with a scrape of each endpoint every interval.
      std::vector<double> metricsMs;
      std::vector<double> printersMs;
      std::vector<double> metricsLeanMs;
      std::vector<double> floorMs;
      std::vector<double> assembleMs;
      std::vector<double> printersLeanMs;
      std::size_t metricsBytes = 0;
      std::size_t printersBytes = 0;
      // The oldest snapshot and the threads, sampled every quarter second of the window.
      std::atomic<long> oldestMs{0};
      std::atomic<int> threadsSeen{0};
      std::atomic<bool> windowOver{false};
      std::thread sampler([&] {
        while (!windowOver) {
          oldestMs = std::max<long>(oldestMs, fleet.poolState().oldestSnapshot.count());
          threadsSeen = std::max(threadsSeen.load(), threadCount());
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
      });
      for (int k = 0; k < intervals; ++k) {
        const auto until = start + std::chrono::duration<double>(interval * (k + 1));
        const auto [m, mb] = timedGet(port, "/metrics");
        const auto [p, pb] = timedGet(port, "/api/printers");
        metricsMs.push_back(m);
        printersMs.push_back(p);
        metricsLeanMs.push_back(leanGet(port, "/metrics"));
        floorMs.push_back(loopbackFloor(metricsBytes));
        {
          // The exposition put together in its pieces with no socket behind: the server's
          // own share of a scrape.
          const auto t0 = Clock::now();
          std::size_t assembled = 0;
          zoprt::serve::writeMetrics(fleet, [&](std::string_view piece) {
            assembled += piece.size();
            return true;
          });
          assembleMs.push_back(
              assembled > 0 ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count()
                            : -1);
        }
        printersLeanMs.push_back(leanGet(port, "/api/printers"));
        metricsBytes = mb;
        printersBytes = pb;
        std::this_thread::sleep_until(until);
      }
      windowOver = true;
      sampler.join();
      const std::chrono::milliseconds oldest(oldestMs.load());
      const int threads = threadsSeen.load();
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu1 = cpuSeconds();
      const std::uint64_t polls1 = fleet.totalPolls();
      const zoprt::serve::Fleet::PoolState pool = fleet.poolState();
      std::uint64_t bytes = 0;
      std::uint64_t events = 0;
      int served = 0;
      if (child > 0) {
        char buffer[96] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        if (n > 0) std::sscanf(buffer, "%lu %lu %d", &bytes, &events, &served);
        waitpid(child, nullptr, 0);
      }
      close(fds[0]);
      const double rss = residentBytes();
      const double heap = heapInUseBytes();
      // What the snapshots' texts hold, by kind, per printer.
      nlohmann::json texts = {{"card", 0.0},         {"identity", 0.0},    {"details", 0.0},
                              {"identityFull", 0.0}, {"detailsFull", 0.0}, {"metrics", 0.0}};
      for (std::size_t i = 0; i < fleet.size(); ++i) {
        const auto t = fleet.at(i).texts();
        texts["card"] = texts["card"].get<double>() + double(t->card.capacity()) / printers;
        // The packed texts as they are kept, and as they would be at full size.
        texts["identity"] =
            texts["identity"].get<double>() + double(t->identity->packedSize()) / printers;
        texts["details"] =
            texts["details"].get<double>() + double(t->details->packedSize()) / printers;
        texts["identityFull"] =
            texts["identityFull"].get<double>() + double(t->identity->size()) / printers;
        texts["detailsFull"] =
            texts["detailsFull"].get<double>() + double(t->details->size()) / printers;
        texts["metrics"] =
            texts["metrics"].get<double>() + double(t->metrics.capacity()) / printers;
      }
      nlohmann::json row = {
          {"textBytesPerPrinter", texts},
          {"printers", printers},
          {"browsers", browsers},
          {"browsersServed", served},
          {"intervalSeconds", interval},
          {"startupSeconds", startupSeconds},
          {"coresUsed", (cpu1 - cpu0) / elapsed},
          {"threads", threads},
          {"threadsBeforeDashboard", threadsBefore},
          {"pollingWorkers", pool.workers},
          {"maxPollingWorkers", pool.maxWorkers},
          {"pollsPerInterval", double(polls1 - polls0) / (elapsed / interval)},
          {"oldestSnapshotSeconds", double(oldest.count()) / 1000},
          {"rssBytes", rss},
          {"rssSimulatorsBytes", rssSimulators},
          {"rssPerPrinterBytes", (rss - rssSimulators) / printers},
          {"heapInUsePerPrinterBytes", (heap - heapSimulators) / printers},
          {"metricsMs", median(metricsMs)},
          {"metricsLeanMs", median(metricsLeanMs)},
          {"metricsLoopbackFloorMs", median(floorMs)},
          {"metricsAssembleMs", median(assembleMs)},
          {"printersLeanMs", median(printersLeanMs)},
          {"metricsBytes", metricsBytes},
          {"printersMs", median(printersMs)},
          {"printersBytes", printersBytes},
          {"streamBytesPerBrowserPerInterval",
           browsers > 0 ? double(bytes) / browsers / ((settle + window) / interval) : 0.0}};
      results.push_back(row);
      if (!json)
        std::printf(
            "%6d printers, %3d browsers (%d served): %.2f cores, %3d threads (%zu polling), %.0f "
            "polls per "
            "interval, oldest snapshot %.1f s, %.1f KB per printer, /metrics %.0f ms (%.1f MB), "
            "/api/printers %.0f ms (%.1f MB); read as a scraper reads: /metrics %.0f ms "
            "(its bytes over bare loopback %.0f ms, put together without a socket %.0f ms), "
            "/api/printers %.0f ms\n",
            printers, browsers, served, row["coresUsed"].get<double>(), threads, pool.workers,
            row["pollsPerInterval"].get<double>(), row["oldestSnapshotSeconds"].get<double>(),
            row["rssPerPrinterBytes"].get<double>() / 1024, row["metricsMs"].get<double>(),
            double(metricsBytes) / 1e6, row["printersMs"].get<double>(),
            double(printersBytes) / 1e6, row["metricsLeanMs"].get<double>(),
            row["metricsLoopbackFloorMs"].get<double>(), row["metricsAssembleMs"].get<double>(),
            row["printersLeanMs"].get<double>());
      if (!json)
        std::printf("    heap in use %.1f KB per printer; texts per printer: %s\n",
                    row["heapInUsePerPrinterBytes"].get<double>() / 1024, texts.dump().c_str());
      std::fflush(stdout);
    }

    // Memory over repeated scrapes: after the first of each endpoint, and after `scrapes`
    // of each.
    if (scrapes > 0) {
      timedGet(port, "/metrics");
      timedGet(port, "/api/printers");
      const double first = residentBytes();
      for (int k = 1; k < scrapes; ++k) {
        timedGet(port, "/metrics");
        timedGet(port, "/api/printers");
      }
      const double last = residentBytes();
      nlohmann::json row = {{"printers", printers},
                            {"scrapes", scrapes},
                            {"rssAfterFirstBytes", first},
                            {"rssAfterLastBytes", last},
                            {"ratio", last / first}};
      results.push_back(row);
      if (!json)
        std::printf("%6d printers: RSS after 1 scrape of each %.1f MiB, after %d %.1f MiB (%.3f)\n",
                    printers, first / 1048576, scrapes, last / 1048576, last / first);
      std::fflush(stdout);
    }
    dashboard->stop();
    server.join();
    dashboard.reset();
    for (int i = 1; i <= printers; ++i)
      spooler::unregisterBackend("localhost", "FLEET" + std::to_string(i));
  }
  if (json) std::printf("%s\n", results.dump(2).c_str());
  return 0;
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
  std::vector<int> fleets;
  bool intervalGiven = false;
  bool intervalsGiven = false;
  int scrapes = 100;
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
      interval = std::atof(next()), intervalGiven = true;
    else if (arg == "--intervals")
      intervals = std::atoi(next()), intervalsGiven = true;
    else if (arg == "--fleet")
      fleets = parseList(next());
    else if (arg == "--scrapes")
      scrapes = std::atoi(next());
    else if (arg == "--browsers")
      loads = parseList(next());
    else if (arg == "--json")
      json = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  if (!fleets.empty())
    return runFleets(fleets, intervalGiven ? interval : 10.0, intervalsGiven ? intervals : 2, loads,
                     scrapes, json);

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
