// A full poll through the IPP converter against ippeveprinter (device status summary, every
// alert list, input and output status, page counts), next to one libcups
// Get-Printer-Attributes round trip to the same printer, in the same run: each iteration
// makes one of each, one after the other. Each poll starts with the cache emptied, as a
// poll does when it comes later than the cache's lifetime. The printer starts with the
// benchmark; without ippeveprinter the benchmark reports an error and the others run.

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include <chrono>
#include <memory>
#include <zoprtobj/zoprtobj.hpp>

#include "bench_support.hpp"
#include "ipp/peers.hpp"
#include "ipp_backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The same Get-Printer-Attributes the converter sends, on a keep-alive connection of its own,
// through cupsDoRequest. With `requestTimeout`, the connection has the converter's request
// time-out (httpSetTimeout), under which libcups waits on the socket before each of its
// small reads of the response.
class PlainClient {
 public:
  explicit PlainClient(int port, bool requestTimeout = false) : port_(port) {
    http_ = httpConnect2("localhost", port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                         3000, nullptr);
    if (http_ != nullptr && requestTimeout)
      httpSetTimeout(
          http_, 5.0, [](http_t*, void*) { return 0; }, nullptr);
  }
  ~PlainClient() {
    if (http_ != nullptr) httpClose(http_);
  }
  bool roundTrip(const std::vector<const char*>& requested) {
    const std::string uri = "ipp://localhost:" + std::to_string(port_) + "/ipp/print";
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "zoprt");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(requested.size()), nullptr, requested.data());
    ipp_t* response = cupsDoRequest(http_, request, "/ipp/print");
    const bool ok = response != nullptr;
    ippDelete(response);
    return ok;
  }

 private:
  int port_;
  http_t* http_ = nullptr;
};

void BM_IppFullPollAgainstGetPrinterAttributes(benchmark::State& state) {
  std::string reason;
  auto peer = zopeer::IppEvePeer::start({}, &reason);
  if (!peer) {
    state.SkipWithError(reason.c_str());
    return;
  }
  spooler::PortEntry entry;
  entry.computer = "ippbench";
  entry.port = "IPP1";
  entry.uri = peer->uri();
  entry.options = {{"cache", "60"}, {"state-dir", (peer->dir() / "state").string()}};
  zoipp::Target target;
  zoipp::BackendOptions options;
  std::string error;
  if (zoipp::parseOptions(entry, &target, &options, &error) != 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto backend = std::make_shared<zoipp::IppBackend>(target, options);
  spooler::registerBackend("ippbench", "IPP1", backend);
  {
    ZoPrtObj printer(IString("ippbench"), IString("IPP1"), ZoPrtObj::netAccessNone, 1);
    PlainClient plain(peer->port());
    PlainClient timed(peer->port(), true);
    const std::vector<const char*> requested = zoipp::requestedAttributes();
    zobench::fullPoll(printer);  // the connection, and the jobs of a printer without counters
    plain.roundTrip(requested);
    timed.roundTrip(requested);
    Clock::duration polls{};
    Clock::duration trips{};
    Clock::duration timedTrips{};
    const int requestsBefore = backend->requestsSent();
    bool pollFirst = true;
    for (auto _ : state) {
      // The two take turns at going first, so that neither gains from the order.
      backend->invalidate();
      const auto t0 = Clock::now();
      bool ok = true;
      if (pollFirst) {
        zobench::fullPoll(printer);
        const auto t1 = Clock::now();
        ok = plain.roundTrip(requested);
        polls += t1 - t0;
        trips += Clock::now() - t1;
      } else {
        ok = plain.roundTrip(requested);
        const auto t1 = Clock::now();
        zobench::fullPoll(printer);
        trips += t1 - t0;
        polls += Clock::now() - t1;
      }
      pollFirst = !pollFirst;
      const auto t2 = Clock::now();
      ok = timed.roundTrip(requested) && ok;
      timedTrips += Clock::now() - t2;
      if (!ok) {
        state.SkipWithError("the plain Get-Printer-Attributes failed");
        break;
      }
    }
    // The converter's own part: the same poll answered from the cache.
    const auto c0 = Clock::now();
    for (int i = 0; i < 200; ++i) zobench::fullPoll(printer);
    const double cachedUs =
        std::chrono::duration<double, std::micro>(Clock::now() - c0).count() / 200;
    state.counters["cached_poll_us"] = cachedUs;
    const double n = static_cast<double>(state.iterations());
    auto us = [&](Clock::duration d) {
      return n > 0 ? std::chrono::duration<double, std::micro>(d).count() / n : 0.0;
    };
    state.counters["poll_us"] = us(polls);
    state.counters["gpa_us"] = us(trips);
    state.counters["gpa_with_timeout_us"] = us(timedTrips);
    state.counters["ratio"] = us(trips) > 0 ? us(polls) / us(trips) : 0;
    state.counters["connections"] = backend->connectionsOpened();
    state.counters["requests_per_poll"] =
        n > 0 ? (backend->requestsSent() - requestsBefore) / n : 0;
  }
  spooler::unregisterBackend("ippbench", "IPP1");
}
BENCHMARK(BM_IppFullPollAgainstGetPrinterAttributes)->Unit(benchmark::kMicrosecond);

}  // namespace
