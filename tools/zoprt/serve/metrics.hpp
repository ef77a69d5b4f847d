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

#include "fleet.hpp"

namespace zoprt::serve {

// One printer's samples of every family, in family order; `at` receives where each
// family's samples begin (and, last, the end).
std::string printerMetrics(const PortRef& ref, const Snapshot& snapshot, const Json& card,
                           std::uint64_t exchanges,
                           std::array<std::uint32_t, kMetricFamilies + 1>& at);

// The whole exposition, handed to `write` in pieces of up to about `piece` bytes;
// stops early when `write` returns false. Returns false then.
bool writeMetrics(Fleet& fleet, const std::function<bool(std::string_view)>& write,
                  std::size_t piece = 64 * 1024);
// The whole exposition as one text (for tests and small fleets).
std::string metricsText(Fleet& fleet);

// A label value with backslash, double quote and newline escaped as the format wants.
std::string escapeLabel(std::string_view value);

}  // namespace zoprt::serve
