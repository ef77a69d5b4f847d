// The cost of the history: N simulated printers polled every interval by the dashboard's
// pollers, once with the history off and once recording into SQLite, in one run. For each
// it reports the process's CPU time per poll (the pollers, plus the recorder's writer
// when the history is on) and the pollers' own time per poll; for the history it reports
// the rows written and the store's growth in bytes per row and per printer per day.
//
// The simulated printer prints one job at every poll, so every poll changes its counters:
// the store's growth is that of printers that print all day long, the worst case.
//
// Usage: zoprt_history_bench [--printers N] [--interval SECONDS] [--intervals N] [--json]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <string>
#include <thread>
#include <vector>

#include "history/recorder.hpp"
#include "serve/fleet.hpp"
#include "serve/history_view.hpp"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uintmax_t storeBytes(const std::string& path) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

struct Result {
  double cpuPerPoll = 0;     // seconds
  double pollerPerPoll = 0;  // seconds, the pollers' own measure
  std::uint64_t polls = 0;
  std::uint64_t rows = 0;
  std::uintmax_t bytes = 0;
};

Result measure(const std::vector<zoprt::serve::PortRef>& ports, double interval, int intervals,
               const std::string& store) {
  const auto period = std::chrono::milliseconds(static_cast<long>(interval * 1000));
  std::unique_ptr<zoprt::history::Recorder> recorder;
  if (!store.empty())
    recorder = std::make_unique<zoprt::history::Recorder>(zoprt::history::openSqliteStore(store));
  Result r;
  {
    zoprt::serve::Fleet fleet(ports, period);
    if (recorder)
      fleet.setPollListener([rec = recorder.get()](const zoprt::serve::PortRef& ref,
                                                   const zoprt::serve::Snapshot& snapshot) {
        rec->poll(zoprt::serve::pollFacts(ref, snapshot));
      });
    // The first round initialises every printer object: measured from the second on.
    std::this_thread::sleep_for(period + std::chrono::milliseconds(500));
    if (recorder) recorder->flush();
    const std::uintmax_t bytesBefore = store.empty() ? 0 : storeBytes(store);
    const std::uint64_t rowsBefore = recorder ? recorder->health().rowsWritten : 0;
    const std::uint64_t pollsBefore = fleet.totalPolls();
    double pollerBefore = 0;
    for (std::size_t i = 0; i < fleet.size(); ++i)
      pollerBefore += fleet.at(i).snapshot().lastPollSeconds;
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(period * intervals);
    if (recorder) recorder->flush();
    const double cpu = cpuSeconds() - cpuBefore;
    r.polls = fleet.totalPolls() - pollsBefore;
    r.cpuPerPoll = cpu / static_cast<double>(std::max<std::uint64_t>(1, r.polls));
    double poller = 0;
    for (std::size_t i = 0; i < fleet.size(); ++i) poller += fleet.at(i).snapshot().lastPollSeconds;
    (void)pollerBefore;
    r.pollerPerPoll = poller / static_cast<double>(fleet.size());
    if (recorder) r.rows = recorder->health().rowsWritten;
    (void)rowsBefore;
    (void)bytesBefore;
  }
  // Closing the store folds its write-ahead log into the file: its size is then what the
  // rows take, indexes and free space included.
  if (recorder) {
    recorder.reset();
    r.bytes = storeBytes(store);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int printers = 500;
  double interval = 10.0;
  int intervals = 3;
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
    else if (arg == "--json")
      json = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  std::vector<zoprt::serve::PortRef> ports;
  std::vector<std::string> names;
  for (int i = 0; i < printers; ++i) {
    const std::string port = "BENCH" + std::to_string(i);
    ports.push_back({"localhost", port, zosim::attach("localhost", port, zosim::Model::Bidi)});
    names.push_back(port);
  }
  char folder[] = "/tmp/zoprt-history-bench-XXXXXX";
  const std::string dir = ::mkdtemp(folder);
  const std::string store = dir + "/history.sqlite";

  const Result off = measure(ports, interval, intervals, "");
  const Result on = measure(ports, interval, intervals, store);
  const double seconds = interval * intervals;
  // Every row of the run (the first round's too) against the file's size; a busy printer
  // writes rowsPerPoll rows a poll, 86400 / interval polls a day.
  const double bytesPerRow = on.rows ? double(on.bytes) / double(on.rows) : 0;
  const double rowsPerPoll = on.polls ? double(on.rows) / double(on.polls + printers) : 0;
  const double bytesPerPrinterDay = bytesPerRow * rowsPerPoll * (86400.0 / interval);
  (void)seconds;
  const nlohmann::json out = {
      {"printers", printers},
      {"intervalSeconds", interval},
      {"intervals", intervals},
      {"off",
       {{"polls", off.polls},
        {"cpuPerPollUs", off.cpuPerPoll * 1e6},
        {"pollerPerPollUs", off.pollerPerPoll * 1e6}}},
      {"on",
       {{"polls", on.polls},
        {"cpuPerPollUs", on.cpuPerPoll * 1e6},
        {"pollerPerPollUs", on.pollerPerPoll * 1e6},
        {"rows", on.rows},
        {"storeBytes", on.bytes}}},
      {"cpuRatio", off.cpuPerPoll > 0 ? on.cpuPerPoll / off.cpuPerPoll : 0},
      {"pollerRatio", off.pollerPerPoll > 0 ? on.pollerPerPoll / off.pollerPerPoll : 0},
      {"bytesPerRow", bytesPerRow},
      {"bytesPerPrinterPerDayBusy", bytesPerPrinterDay},
      {"rowsPerPoll", rowsPerPoll}};
  if (json) {
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%d printers every %.1f s, %d intervals\n", printers, interval, intervals);
    std::printf("history off: %llu polls, %.1f us CPU per poll, %.1f us per poll (poller)\n",
                static_cast<unsigned long long>(off.polls), off.cpuPerPoll * 1e6,
                off.pollerPerPoll * 1e6);
    std::printf("history on:  %llu polls, %.1f us CPU per poll, %.1f us per poll (poller)\n",
                static_cast<unsigned long long>(on.polls), on.cpuPerPoll * 1e6,
                on.pollerPerPoll * 1e6);
    std::printf("CPU per poll on/off: %.3f; poller time on/off: %.3f\n",
                out["cpuRatio"].get<double>(), out["pollerRatio"].get<double>());
    std::printf(
        "store: %llu rows (%.2f a poll), %.1f bytes a row, %.0f bytes per busy printer "
        "per day\n",
        static_cast<unsigned long long>(on.rows), out["rowsPerPoll"].get<double>(), bytesPerRow,
        bytesPerPrinterDay);
  }
  ports.clear();
  for (const auto& name : names) spooler::unregisterBackend("localhost", name);
  std::filesystem::remove_all(dir);
  return 0;
}
