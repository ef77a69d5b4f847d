// The shared pieces of the paired measurements: the prepared printer and the two floors.

#include "bench_support.hpp"

#include <spooler/prtbidi.h>

#include <cstring>

namespace zobench {

// Makes the same list of spooler exchanges at several levels of cost, so that an operation can be
// set against them. The bare form reuses one stack buffer, the transport form adds a heap scratch
// block and a reply copy per exchange, and a third form makes those allocations without any
// exchange. That last form takes its sizes from a prior pass that records the reply lengths. The
// prepared printer is built in member order: the port needs the backend, and the printer needs the
// port's names.
PreparedPrinter::PreparedPrinter(bool typicalPoll)
    : backend(makePreparedBackend(typicalPoll)),
      port(backend),
      printer(1, IString(port.server().c_str()), IString(port.port().c_str()),
              ZoPrtObj::netAccessNone) {}

namespace {

// One exchange straight through PrtQuery into `buffer`; `length` holds its size on entry.
std::uint32_t exchange(const BenchPort& port, const BareExchange& e, void* buffer,
                       std::uint32_t* length) {
  // An empty request goes out as a null pointer with size 0; the cast only drops const from the
  // caller's bytes.
  void* request = e.request.empty() ? nullptr : const_cast<std::uint8_t*>(e.request.data());
  std::uint32_t result =
      PrtQuery(port.server().c_str(), port.port().c_str(), e.type, e.command, request,
               static_cast<std::uint32_t>(e.request.size()), buffer, length);
  benchmark::DoNotOptimize(result);
  return result;
}

}  // namespace

void bareExchanges(const BenchPort& port, const std::vector<BareExchange>& exchanges) {
  std::uint8_t buffer[4096];
  for (const auto& e : exchanges) {
    // Set anew for each exchange, since the call overwrites it with the reply's length: after a
    // 40-byte reply the next exchange would otherwise be offered only 40 bytes.
    std::uint32_t length = sizeof buffer;
    exchange(port, e, buffer, &length);
    benchmark::DoNotOptimize(buffer[0]);
  }
}

void transportExchanges(const BenchPort& port, const std::vector<BareExchange>& exchanges) {
  constexpr std::uint32_t kScratchSize = 4096;
  for (const auto& e : exchanges) {
    void* scratch = ::operator new(kScratchSize);
    std::uint32_t length = kScratchSize;
    // A failed exchange has no reply to copy, so it costs one allocation where a successful one
    // costs two.
    if (exchange(port, e, scratch, &length) != 0) {
      ::operator delete(scratch);
      continue;
    }
    void* reply = ::operator new(length);
    std::memcpy(reply, scratch, length);
    ::operator delete(scratch);
    benchmark::DoNotOptimize(reply);
    ::operator delete(reply);
  }
}

std::vector<std::uint32_t> replyLengths(const BenchPort& port,
                                        const std::vector<BareExchange>& exchanges) {
  std::vector<std::uint32_t> lengths;
  std::uint8_t buffer[4096];
  for (const auto& e : exchanges) {
    std::uint32_t length = sizeof buffer;
    // A failure still adds an entry, which keeps index i of the result matched to exchange i.
    lengths.push_back(exchange(port, e, buffer, &length) == 0 ? length : 0);
  }
  return lengths;
}

// No length may exceed 4096, because the copy reads that many bytes from the scratch block.
void transportAllocationsAlone(const std::vector<std::uint32_t>& lengths, bool withCopy) {
  constexpr std::uint32_t kScratchSize = 4096;
  for (std::uint32_t length : lengths) {
    void* scratch = ::operator new(kScratchSize);
    benchmark::DoNotOptimize(scratch);
    if (withCopy) {
      void* reply = ::operator new(length);
      std::memcpy(reply, scratch, length);
      ::operator delete(scratch);
      benchmark::DoNotOptimize(reply);
      ::operator delete(reply);
    } else {
      ::operator delete(scratch);
    }
  }
}

namespace {
// The list starts null, so the release does nothing if the query sets no list.
void withList(ZoPrtObj& printer, int (ZoPrtObj::*form)(unsigned int*, ZoPrtObj::ZOPALERTDATA**)) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  (printer.*form)(&count, &list);
  ::operator delete(list);
}
}  // namespace

void fullPoll(ZoPrtObj& printer) {
  ZoPrtObj::PRINTERSTATUS status;
  printer.bidiQueryDeviceStatus(&status);
  for (auto form :
       {&ZoPrtObj::bidiQueryPaperJams, &ZoPrtObj::bidiQueryOperatorIV, &ZoPrtObj::bidiQueryWarnings,
        &ZoPrtObj::bidiQueryServiceReq, &ZoPrtObj::bidiQueryConfigChg, &ZoPrtObj::bidiQuerySupplies,
        &ZoPrtObj::bidiQuerySuppliesStatus, &ZoPrtObj::bidiQueryInputStatus,
        &ZoPrtObj::bidiQueryOutputStatus})
    withList(printer, form);
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  printer.bidiGetPageCounts(&counts);
  ::operator delete(counts);
}

}  // namespace zobench
