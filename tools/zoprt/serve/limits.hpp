#pragma once
// The limits of the dashboard's listener (see listener.hpp for how they are applied).

#include <chrono>
#include <cstddef>

namespace zoprt::serve {

struct ConnectionLimits {
  // Open connections at once, and from one client address.
  std::size_t total = 4096;
  std::size_t perClient = 64;
  std::chrono::milliseconds headerTimeout{10000};
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxBodyBytes = 1024 * 1024;
  std::chrono::milliseconds bodyTimeout{60000};
  std::chrono::milliseconds ioTimeout{10000};  // one read of a body, one write of an answer
  std::size_t workers = 64;
};

// The limits as they are applied: `total` is lowered to what the process's descriptor
// limit allows (after raising the soft limit to the hard one), keeping a reserve for the
// printers' connections and files.
ConnectionLimits effectiveLimits(ConnectionLimits limits);

}  // namespace zoprt::serve
