// The benchmark program: runs every benchmark, then prints a summary of each figure next
// to its floor: operation/bare ratios, allocations, the poll's ratio, the scaling of N
// threads against N times one thread, the transfers against their latency, and memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps every run (the medians, when repetitions are asked for) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the runs as usual, then stores one run per name. With repetitions, single runs are
  // stored first and the median, which has the same run name, replaces them; seenMedian_ then
  // keeps a later single run from overwriting it. Means and deviations are left out.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // A failed run may lack its counters, and the summary reads many of them with at(), which
      // throws when the key is missing.
      if (run.error_occurred) continue;
      bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (!aggregate && seenMedian_.contains(name)) continue;
      if (aggregate) seenMedian_.insert(name);
      runs_[name] = run;
    }
  }

  void printSummary() const {
    std::printf("\n== summary (each figure next to its floor, same run; the library linked %s)\n",
                ZO_BENCH_LINKAGE);
    std::printf(
        "bare: the operation's exchanges through PrtQuery alone; transp: the same exchanges "
        "with the two\nallocations that the transport makes for each; ratio: the operation's "
        "time to the floor before it\n");
    std::printf("%-28s %9s %9s %7s %9s %7s %7s %7s %7s\n", "operation", "op ns", "bare ns", "ratio",
                "transp ns", "ratio", "allocs", "bare", "transp");
    for (const auto& [name, run] : runs_) {
      // A missing counter reads as 0, so an operation without transport figures still gets its
      // row.
      auto c = [&](const char* key) {
        auto it = run.counters.find(key);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      // Only operations measured against a floor carry both counters; scaling, transfer and memory
      // runs are printed further down.
      if (run.counters.count("ratio") && run.counters.count("floor_ns")) {
        // Cuts the name at the first slash, dropping the arguments. Without a slash, find gives
        // npos and the whole name stays.
        const std::string shortName = name.substr(0, name.find('/'));
        std::printf("%-28s %9.1f %9.1f %7.2f %9.1f %7.2f %7.2f %7.2f %7.2f\n", shortName.c_str(),
                    run.GetAdjustedRealTime(), c("floor_ns"), c("ratio"), c("transport_ns"),
                    c("ratio_transport"), c("allocs"), c("floor_allocs"), c("transport_allocs"));
      }
    }
    for (const auto& [name, run] : runs_) {
      if (!run.counters.count("ratio_without_scratch")) continue;
      // Unlike the lookup above, this one throws on a missing key, so a benchmark that sets
      // ratio_without_scratch must set the other three counters as well.
      auto c = [&](const char* key) { return static_cast<double>(run.counters.at(key)); };
      std::printf(
          "\n%s: the transport's scratch blocks cost %.1f ns a call, with the reply copies "
          "%.1f ns;\n  ratio to the transport floor without the scratch blocks on the "
          "library's side %.2f, without both allocations on both sides %.2f\n",
          name.substr(0, name.find('/')).c_str(), c("scratch_ns"), c("transport_allocations_ns"),
          c("ratio_without_scratch"), c("ratio_without_allocations"));
    }
    printScaling("BM_ScalingPoll", "scaling of polls (polls/s)");
    printScaling("BM_ScalingBare", "the poll's bare exchanges");
    printScaling("BM_ScalingAllocations", "the poll's allocations alone");
    printScaling("BM_ScalingCompute", "the machine's own scaling");
    for (const char* transfer : {"BM_QuickSetupReceive74", "BM_QuickSetupSend74"}) {
      for (const auto& [name, run] : runs_) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (name.rfind(transfer, 0) != 0) continue;
        std::printf(
            "\n%-28s %8.2f ms  floor %.0f ms  ratio %.3f (to 74 measured bare "
            "exchanges %.3f)",
            transfer, run.GetAdjustedRealTime(),
            static_cast<double>(run.counters.at("nominal_floor_ms")),
            static_cast<double>(run.counters.at("ratio_nominal")),
            static_cast<double>(run.counters.at("ratio_measured")));
        // Optional: only a transfer that reports a durable write gets the second line.
        if (run.counters.count("ratio_durable"))
          std::printf(
              "\n%-28s %8s     floor %.2f ms (74 bare exchanges and one durable write of the "
              "%.0f-byte file)  ratio %.3f",
              "", "", static_cast<double>(run.counters.at("durable_floor_ms")),
              static_cast<double>(run.counters.at("file_bytes")),
              static_cast<double>(run.counters.at("ratio_durable")));
      }
    }
    for (const auto& [name, run] : runs_) {
      if (name.rfind("BM_ObjectMemory", 0) != 0) continue;
      std::printf(
          "\n\nmemory: object %.0f bytes, heap held after initialisation %.0f bytes, "
          "resident per initialised object %.0f bytes (10,000 objects: %.1f MiB)\n",
          static_cast<double>(run.counters.at("object_bytes")),
          static_cast<double>(run.counters.at("heap_bytes_per_object")),
          static_cast<double>(run.counters.at("resident_bytes_per_object")),
          static_cast<double>(run.counters.at("resident_MiB_10000")));
    }
    std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  }

 private:
  // Throughput of each thread count against N times the one-thread figure.
  void printScaling(const std::string& prefix, const char* title) const {
    // The one-thread figure is found first, as every row is divided by it. If that run was
    // filtered out or failed, the table is skipped, which also avoids a division by zero.
    double oneThread = 0;
    for (const auto& [name, run] : runs_)
      if (name.rfind(prefix, 0) == 0 && run.threads == 1)
        oneThread = static_cast<double>(run.counters.at("items_per_second"));
    if (oneThread <= 0) return;
    std::printf("\n%-30s %8s %14s %10s %10s\n", title, "threads", "per second", "xN*1", "speedup");
    // Pointers into runs_ avoid copying the runs, and stay valid because nothing changes the map
    // during printing.
    std::vector<const Run*> ordered;
    for (const auto& [name, run] : runs_)
      if (name.rfind(prefix, 0) == 0) ordered.push_back(&run);
    // The map is ordered by name as text, which puts 16 threads before 2, so the rows are sorted
    // by number.
    std::sort(ordered.begin(), ordered.end(),
              [](const Run* a, const Run* b) { return a->threads < b->threads; });
    for (const Run* run : ordered) {
      double ips = static_cast<double>(run->counters.at("items_per_second"));
      // With 1000 per second on one thread and 3200 on four, xN*1 is 3200 / 4000 = 0.80 and the
      // speedup is 3.20.
      std::printf("%-30s %8lld %14.0f %10.2f %10.2f\n", "", static_cast<long long>(run->threads),
                  ips, ips / (oneThread * static_cast<double>(run->threads)), ips / oneThread);
    }
  }

  std::map<std::string, Run> runs_;
  std::set<std::string> seenMedian_;
};

}  // namespace

int main(int argc, char** argv) {
  // glibc's allocator skips its locking while a process has one thread, so a one-thread
  // figure taken then is not comparable with the N-thread figures, nor with a real
  // application, which has its window and worker threads. A parked thread keeps the
  // whole run multi-threaded.
  std::mutex parkMutex;
  std::condition_variable parkCondition;
  // Guarded by parkMutex. The wait tests it as a predicate, so a notification sent before the
  // thread starts waiting is not lost, and a spurious wake-up does not end the parking.
  bool done = false;
  std::thread parked([&] {
    std::unique_lock lock(parkMutex);
    parkCondition.wait(lock, [&] { return done; });
  });
  // Has to run on every way out of main once the thread exists, since destroying a std::thread
  // that is still joinable terminates the program. The inner scope gives up the mutex before
  // notifying, so the woken thread can take it at once.
  auto unpark = [&] {
    {
      std::lock_guard lock(parkMutex);
      done = true;
    }
    parkCondition.notify_one();
    parked.join();
  };
  // Removes the flags it knows from argv, so whatever is left over is reported as unrecognised.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    unpark();
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  unpark();
  return 0;
}
