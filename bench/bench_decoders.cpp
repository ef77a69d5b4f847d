// One operation of every decoder family against the bare exchanges it makes, on the
// instant backend.

#include "bench_support.hpp"

namespace zobench {

namespace {

// The instant backend's 0x800F entry has an empty request, so it answers these eight bytes as
// well.
const Bytes kAllOnes8(8, 0xFF);

// Marks the benchmark as failed, after which a timing loop started on this state runs no
// iterations. It does not return from the caller, which still goes on to measureAgainstFloor.
void checkResult(benchmark::State& state, std::uint32_t result, const char* what) {
  if (result != 0) state.SkipWithError(what);
}

void BM_Capabilities(benchmark::State& state) {
  PreparedPrinter p;
  ZoPrtObj::BIDICAPABILITIES caps;
  checkResult(state, p.printer.bidiQueryCaps(&caps, 0), "bidiQueryCaps failed");
  // The last argument lists the exchanges that form the floor, each as type, command and request
  // bytes. It has to match what the operation sends, or the ratio would compare unequal work; here
  // one call stands against two exchanges.
  measureAgainstFloor(state, p.port, [&] { p.printer.bidiQueryCaps(&caps, 0); },
                      {{2, 0x800B, {}}, {5, 0x8021, {}}});
}
BENCHMARK(BM_Capabilities)->Apply(pairedWithFloors);

void BM_InputSources8(benchmark::State& state) {
  PreparedPrinter p;
  // The operation frees the array it receives, so each iteration starts afresh and the release
  // counts towards its time. The pointer starts as null, so delete[] is harmless if the call
  // leaves it unset.
  auto op = [&] {
    unsigned int count = 0;
    ZoPrtObj::INPUTBIN* bins = nullptr;
    std::uint32_t r = p.printer.bidiGetInputChars(&count, &bins);
    delete[] bins;
    return r;
  };
  checkResult(state, op(), "bidiGetInputChars failed");
  measureAgainstFloor(state, p.port, op, {{5, 0x800F, kAllOnes8}});
}
BENCHMARK(BM_InputSources8)->Apply(pairedWithFloors);

void BM_OutputBins(benchmark::State& state) {
  PreparedPrinter p;
  auto op = [&] {
    unsigned int count = 0;
    ZoPrtObj::OUTPUTBIN* bins = nullptr;
    std::uint32_t r = p.printer.bidiGetOutputChars(&count, &bins);
    delete[] bins;
    return r;
  };
  checkResult(state, op(), "bidiGetOutputChars failed");
  // The one-byte request finds no exact entry and is answered by the 0x9013 entry with the empty
  // request.
  measureAgainstFloor(state, p.port, op, {{5, 0x9013, {0x00}}});
}
BENCHMARK(BM_OutputBins)->Apply(pairedWithFloors);

void BM_DeviceCharacteristics(benchmark::State& state) {
  PreparedPrinter p;
  // The result is a single object here, so it is released with delete, not delete[].
  auto op = [&] {
    ZoPrtObj::DEVICECHARS* chars = nullptr;
    std::uint32_t r = p.printer.bidiGetDeviceChars(&chars);
    delete chars;
    return r;
  };
  checkResult(state, op(), "bidiGetDeviceChars failed");
  measureAgainstFloor(state, p.port, op, {{5, 0x800D, {}}});
}
BENCHMARK(BM_DeviceCharacteristics)->Apply(pairedWithFloors);

void BM_CodeLevels(benchmark::State& state) {
  PreparedPrinter p;
  p.printer.deviceCodeLevel = IString("3.10.0");  // cached: one exchange per call
  auto op = [&] {
    ZoPrtObj::CODELEVELS* levels = nullptr;
    std::uint32_t r = p.printer.bidiGetCodeLevels(&levels);
    delete levels;
    return r;
  };
  checkResult(state, op(), "bidiGetCodeLevels failed");
  // The request bytes must equal the prepared ones, because 0x9056 has no entry with an empty
  // request to fall back on.
  measureAgainstFloor(state, p.port, op, {{5, 0x9056, {0x00, 0xA6}}});
}
BENCHMARK(BM_CodeLevels)->Apply(pairedWithFloors);

void BM_AlertList16(benchmark::State& state) {
  PreparedPrinter p;
  auto op = [&] {
    unsigned int count = 0;
    // This list is released as raw storage with ::operator delete, which runs no destructors,
    // unlike the arrays of the input and output benchmarks.
    ZoPrtObj::ZOPALERTDATA* list = nullptr;
    int r = p.printer.bidiQueryPaperJams(&count, &list);
    ::operator delete(list);
    // The cast gives checkResult its unsigned type; a negative result stays non-zero and still
    // counts as a failure.
    return static_cast<std::uint32_t>(r);
  };
  checkResult(state, op(), "bidiQueryPaperJams failed");
  measureAgainstFloor(state, p.port, op, {{5, 0x9006, {}}});
}
BENCHMARK(BM_AlertList16)->Apply(pairedWithFloors);

void BM_DeviceStatus(benchmark::State& state) {
  PreparedPrinter p;
  // Declared outside the timed call and reused by every iteration, so its construction is not
  // measured.
  ZoPrtObj::PRINTERSTATUS status;
  checkResult(state, static_cast<std::uint32_t>(p.printer.bidiQueryDeviceStatus(&status)),
              "bidiQueryDeviceStatus failed");
  // Selector 0 asks for no section, so this measures the 13-byte reply in which every section is
  // empty.
  measureAgainstFloor(state, p.port, [&] { p.printer.bidiQueryDeviceStatus(&status); },
                      {{5, 0x8015, selector(0)}});
}
BENCHMARK(BM_DeviceStatus)->Apply(pairedWithFloors);

void BM_PageCounts(benchmark::State& state) {
  PreparedPrinter p;
  auto op = [&] {
    ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
    int r = p.printer.bidiGetPageCounts(&counts);
    ::operator delete(counts);
    return static_cast<std::uint32_t>(r);
  };
  checkResult(state, op(), "bidiGetPageCounts failed");
  // Same command as the device status benchmark, but with type 2 and selector 0x100, whose reply
  // fills only the last section.
  measureAgainstFloor(state, p.port, op, {{2, 0x8015, selector(0x100)}});
}
BENCHMARK(BM_PageCounts)->Apply(pairedWithFloors);

void BM_PanelText(benchmark::State& state) {
  PreparedPrinter p;
  ZoPrtObj::OPPANELDATA panel;
  checkResult(state, p.printer.bidiROPQueryData(&panel), "bidiROPQueryData failed");
  measureAgainstFloor(state, p.port, [&] { p.printer.bidiROPQueryData(&panel); },
                      {{5, 0x9043, {}}});
}
BENCHMARK(BM_PanelText)->Apply(pairedWithFloors);

void BM_VariableRead(benchmark::State& state) {
  PreparedPrinter p;
  // Both the identifier and the floor's request must be 00 30, the only 0x904E request the backend
  // has prepared.
  unsigned char id[2] = {0x00, 0x30};
  auto op = [&] {
    void* value = nullptr;
    std::uint32_t length = 0;
    std::uint32_t r = p.printer.bidiReadOMVar(id, &value, &length);
    ::operator delete(value);
    return r;
  };
  checkResult(state, op(), "bidiReadOMVar failed");
  measureAgainstFloor(state, p.port, op, {{5, 0x904E, {0x00, 0x30}}});
}
BENCHMARK(BM_VariableRead)->Apply(pairedWithFloors);

void BM_VariableSet(benchmark::State& state) {
  PreparedPrinter p;
  unsigned char id[2] = {0x00, 0x30};
  unsigned char value[2] = {0x01, 0x02};
  checkResult(state, p.printer.bidiSetOMVar(id, value, 2), "bidiSetOMVar failed");
  // The floor's request is the identifier followed by the value, four bytes in all, and matches
  // the prepared 0x904F entry exactly.
  measureAgainstFloor(state, p.port, [&] { p.printer.bidiSetOMVar(id, value, 2); },
                      {{5, 0x904F, {0x00, 0x30, 0x01, 0x02}}});
}
BENCHMARK(BM_VariableSet)->Apply(pairedWithFloors);

// bidiQuery alone: exactly two allocations for a reply of at most 4096 bytes (the
// scratch block and the exact-size copy).
void BM_TransportQuery(benchmark::State& state) {
  PreparedPrinter p;
  auto op = [&] {
    void* reply = nullptr;
    std::uint32_t length = 0;
    std::uint32_t r = p.printer.bidiQuery(0x9043, nullptr, 0, &reply, &length);
    ::operator delete(reply);
    return r;
  };
  checkResult(state, op(), "bidiQuery failed");
  // The same floor as for the panel text, so the difference between the two benchmarks shows what
  // decoding that reply adds.
  measureAgainstFloor(state, p.port, op, {{5, 0x9043, {}}});
}
BENCHMARK(BM_TransportQuery)->Apply(pairedWithFloors);

}  // namespace
}  // namespace zobench
