// Memory: the size of a printer object, the heap it holds after initialisation, and the
// resident memory of 10,000 initialised objects.

#include <unistd.h>

#include <fstream>

#include "bench_support.hpp"

namespace zobench {
namespace {

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  // The first two fields of statm are counted in pages, hence the multiplication: 2500 resident
  // pages of 4096 bytes are 10,240,000 bytes.
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_ObjectMemory(benchmark::State& state) {
  auto backend = makePreparedBackend();
  BenchPort port(backend);
  IString server(port.server().c_str());
  IString name(port.port().c_str());
  constexpr int kObjects = 10000;
  double heldBytes = 0;
  double residentPerObject = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<ZoPrtObj>> objects;
    // Reserved before the first readings, so the vector's own array is not counted as part of the
    // objects and never grows in the timed loop.
    objects.reserve(kObjects);
    std::size_t before = residentBytes();
    countBytes(true);
    auto a0 = threadAllocations();
    state.ResumeTiming();
    for (int i = 0; i < kObjects; ++i)
      objects.push_back(std::make_unique<ZoPrtObj>(server, name, ZoPrtObj::netAccessNone, 1));
    state.PauseTiming();
    auto a1 = threadAllocations();
    countBytes(false);
    // Bytes still held are those allocated minus those freed. make_unique puts the object itself
    // on the heap, so its size is taken off: 1200 bytes held per object of 1000 leave 200.
    heldBytes = static_cast<double>((a1.bytesAllocated - a0.bytesAllocated) -
                                    (a1.bytesFreed - a0.bytesFreed)) /
                    kObjects -
                static_cast<double>(sizeof(ZoPrtObj));
    residentPerObject = static_cast<double>(residentBytes() - before) / kObjects;
    // Destroyed only after both readings, and with the clock stopped.
    objects.clear();
    state.ResumeTiming();
  }
  // The figures come from the last iteration, as each one overwrites them.
  state.counters["object_bytes"] = static_cast<double>(sizeof(ZoPrtObj));
  state.counters["heap_bytes_per_object"] = heldBytes;
  state.counters["resident_bytes_per_object"] = residentPerObject;
  state.counters["resident_MiB_10000"] = residentPerObject * kObjects / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ObjectMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zobench
