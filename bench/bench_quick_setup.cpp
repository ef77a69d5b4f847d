// A quick-setup receive and send of the 74-variable list on the latency backend
// (1 ms per exchange), against 74 exchanges' worth of latency. The receive is also set
// against 74 bare exchanges plus one durable write of the file it keeps, made the plain
// way in the same iteration: the least that a receive which keeps a whole file or none,
// and keeps it across a crash, must do.

#include <fcntl.h>
#include <unistd.h>

#include <classlib/iwindow.hpp>
#include <cstdio>
#include <filesystem>

#include "bench_support.hpp"

namespace zobench {
namespace {

constexpr auto kLatency = std::chrono::microseconds(1000);
constexpr int kVariables = 74;

// Waits for the transfer's final event; false when it did not arrive or an error came.
bool awaitEnd(IWindow& window) {
  for (;;) {
    auto event = window.waitEvent(std::chrono::milliseconds(10000));
    if (!event) return false;
    if (event->kind == 10) return true;
    if (event->kind == 0x8001) return false;
  }
}

// The time of one bare exchange with the latency backend, measured in the same run.
double bareLatencySeconds(const BenchPort& port) {
  using clock = std::chrono::steady_clock;
  constexpr int kSamples = 20;
  auto t0 = clock::now();
  for (int i = 0; i < kSamples; ++i) bareExchanges(port, {{5, 0x904E, {0x00, 0x30}}});
  return std::chrono::duration<double>(clock::now() - t0).count() / kSamples;
}

std::vector<char> fileBytes(const std::string& path) {
  std::vector<char> bytes;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
  }
  return bytes;
}

// One durable write of `bytes` in place of `target`: a new file beside it written with one
// write, pushed to disk, renamed over the target, and the folder pushed to disk so that
// the new name lasts. False when a step failed.
bool durableWrite(const std::filesystem::path& target, const std::vector<char>& bytes) {
  const std::filesystem::path temporary = target.string() + ".floor";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  return ok;
}

// The receive's floor: its 74 variable reads as bare exchanges, then the durable write of
// the file that it keeps.
double receiveFloorSeconds(const BenchPort& port, const std::filesystem::path& target,
                           const std::vector<char>& bytes) {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  for (const auto& variable : AugOMVars)
    bareExchanges(port, {{5, 0x904E, {variable.id[0], variable.id[1]}}});
  if (!durableWrite(target, bytes)) return -1;
  return std::chrono::duration<double>(clock::now() - t0).count();
}

void transfer(benchmark::State& state, bool send) {
  auto backend = std::make_shared<LatencyBackend>(kLatency);
  BenchPort port(backend);
  BenchPrinter printer(1, IString(port.server().c_str()), IString(port.port().c_str()),
                       ZoPrtObj::netAccessNone);
  auto dir = std::filesystem::temp_directory_path() /
             ("zo_bench_" + std::to_string(::getpid()) + (send ? "_send" : "_receive"));
  std::filesystem::create_directories(dir);
  IString file((dir / "settings.qs").string().c_str());
  IWindow window;
  std::uint32_t progress = 0;
  if (send) {
    // A complete file to send: made by one receive first.
    if (printer.bidiQuickSetupReceive(file, window.handle(), &progress, nullptr, 74) != 0 ||
        !awaitEnd(window)) {
      state.SkipWithError("could not prepare the setup file");
      return;
    }
  }
  using clock = std::chrono::steady_clock;
  double total = 0;
  double floorTotal = 0;
  const std::filesystem::path floorTarget = dir / "floor.qs";
  std::vector<char> kept;
  for (auto _ : state) {
    auto t0 = clock::now();
    std::uint32_t r =
        send ? printer.bidiQuickSetupSend(file, window.handle(), &progress, nullptr, 74)
             : printer.bidiQuickSetupReceive(file, window.handle(), &progress, nullptr, 74);
    if (r != 0 || !awaitEnd(window)) {
      state.SkipWithError("the transfer failed");
      break;
    }
    double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!send) {
      // The floor of this iteration, right after it, on the file it kept.
      if (kept.empty()) kept = fileBytes(file.c_str());
      const double floor = receiveFloorSeconds(port, floorTarget, kept);
      if (floor < 0) {
        state.SkipWithError("the durable write of the floor failed");
        break;
      }
      floorTotal += floor;
    }
  }
  double bare = bareLatencySeconds(port);
  if (state.iterations() > 0) {
    double perTransfer = total / static_cast<double>(state.iterations());
    state.counters["nominal_floor_ms"] = kVariables * 1e-3 * static_cast<double>(kLatency.count());
    state.counters["ratio_nominal"] =
        perTransfer / (kVariables * 1e-6 * static_cast<double>(kLatency.count()));
    state.counters["ratio_measured"] = perTransfer / (kVariables * bare);
    if (!send && floorTotal > 0) {
      state.counters["durable_floor_ms"] =
          1e3 * floorTotal / static_cast<double>(state.iterations());
      state.counters["ratio_durable"] = total / floorTotal;
      state.counters["file_bytes"] = static_cast<double>(kept.size());
    }
  }
  std::filesystem::remove_all(dir);
}

void BM_QuickSetupReceive74(benchmark::State& state) { transfer(state, false); }
void BM_QuickSetupSend74(benchmark::State& state) { transfer(state, true); }
BENCHMARK(BM_QuickSetupReceive74)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QuickSetupSend74)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zobench
