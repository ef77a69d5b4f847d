#pragma once
// Faults that the simulated printer injects into its answers, per command.
//
// A fault applies to the next `times` exchanges of its command (-1: to every one) and
// then expires. Kinds:
//   result     the exchange fails with `result` and no reply
//   truncate   the reply is cut to its first `length` bytes
//   oversize   the reply is padded with zero bytes to `length` bytes (use more than 4096
//              to make the transport's repeated request run; at most kMaxFaultReplyLength)
//   garbage    the reply is replaced by `length` bytes of a fixed pseudo-random pattern
//              (at most kMaxFaultReplyLength)
//   delay      the exchange waits `milliseconds` before it is answered as usual, without
//              holding the printer meanwhile (a slow line, to interrupt a transfer midway)
// When several faults match a command the oldest applies first; an exchange takes one
// fault at most.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zosim {

struct Fault {
  enum class Kind { Result, Truncate, Oversize, Garbage, Delay };
  std::uint32_t command = 0;
  Kind kind = Kind::Result;
  std::uint32_t result = 0;
  std::uint32_t length = 0;
  std::uint32_t milliseconds = 0;
  int times = 1;
};

// The longest delay a fault may ask for, so that a mistyped value does not hang a run.
inline constexpr std::uint32_t kMaxFaultDelayMilliseconds = 60000;
// The longest reply that oversize and garbage may make (1 MiB), so that a mistyped value
// does not make a run take gigabytes; it is far above the largest reply the library
// reads (a device-file alert of 65,535 text bytes).
inline constexpr std::uint32_t kMaxFaultReplyLength = 1024 * 1024;

class FaultInjector {
 public:
  void add(const Fault& fault) { faults_.push_back(fault); }
  void clear() { faults_.clear(); }
  bool empty() const { return faults_.empty(); }
  // The fault that applies to this exchange of `command`, counted as used.
  std::optional<Fault> take(std::uint32_t command);
  // Applies a reply-shaping fault to `reply`.
  static void shape(const Fault& fault, std::vector<std::uint8_t>& reply);

 private:
  std::deque<Fault> faults_;
};

// Parses a fault written as COMMAND:KIND[:VALUE][xTIMES], for example "0x8021:16445x3",
// "0x800F:truncate:10", "0x9013:oversize:6000:always", "0x904E:delay:50:always"; see
// the printer's README.
std::optional<Fault> parseFault(std::string_view text, std::string* error);

}  // namespace zosim
