#pragma once
// /metrics: the fleet in the Prometheus text exposition format (version 0.0.4), one
// series per printer labelled by server and port. Each poll writes its printer's samples
// once (printerMetrics, on the worker); a scrape only puts those texts together under
// each family's HELP and TYPE, so scraping sends nothing to any printer and builds
// nothing per printer.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet.hpp"
#include "system_pages.hpp"

namespace zoprt::serve {

// How much of an answer of the whole fleet is put together before it is written: large
// enough that the system calls and the HTTP library's own work per write do not count,
// small enough that a scrape holds little beyond the references to the texts.
inline constexpr std::size_t kMetricsPiece = 1024 * 1024;

// One printer's samples of every family, in family order; `at` receives where each
// family's samples begin (and, last, the end).
std::string printerMetrics(const PortRef& ref, const Snapshot& snapshot, const Json& card,
                           std::uint64_t exchanges,
                           std::array<std::uint32_t, kMetricFamilies + 1>& at);

// The exposition of one moment: the texts of every printer's last poll, taken once (one
// reference each, whatever polls meanwhile), so that its length is known before the first
// byte is written and the answer can say it up front instead of in chunks.
class MetricsExposition {
 public:
  explicit MetricsExposition(Fleet& fleet);
  std::size_t size() const { return size_; }
  // Appends the next bytes to `out`, up to about `piece` of them (always at least one
  // printer's family or header); false once everything has been given.
  bool next(LargeText& out, std::size_t piece);

 private:
  // Where each printer's families lie, copied out of its texts in one pass, so that the
  // family-by-family passes read a compact array instead of every printer's texts again.
  struct Entry {
    const char* data;
    std::array<std::uint32_t, kMetricFamilies + 1> at;
  };
  LargeVector<std::shared_ptr<const PollTexts>> texts_;  // keeps the bytes alive
  LargeVector<Entry> entries_;
  std::size_t size_ = 0;
  std::size_t family_ = 0;
  std::size_t printer_ = 0;  // in family_; texts_.size(): its header is still to come
};

// The whole exposition, handed to `write` in pieces of up to about `piece` bytes;
// stops early when `write` returns false. Returns false then.
bool writeMetrics(Fleet& fleet, const std::function<bool(std::string_view)>& write,
                  std::size_t piece = kMetricsPiece);
// The whole exposition as one text (for tests and small fleets).
std::string metricsText(Fleet& fleet);

// A label value with backslash, double quote and newline escaped as the format wants.
std::string escapeLabel(std::string_view value);

}  // namespace zoprt::serve
