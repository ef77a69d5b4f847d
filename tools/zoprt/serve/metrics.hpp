#pragma once
// /metrics: the fleet in the Prometheus text exposition format (version 0.0.4), one
// series per printer labelled by server and port. Built from the pollers' snapshots, so
// scraping sends nothing to any printer.

#include <string>
#include <string_view>

#include "fleet.hpp"

namespace zoprt::serve {

std::string metricsText(Fleet& fleet);
// A label value with backslash, double quote and newline escaped as the format wants.
std::string escapeLabel(std::string_view value);

}  // namespace zoprt::serve
