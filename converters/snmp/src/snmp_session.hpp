#pragma once
// One agent session through net-snmp's single-session API (snmp_sess_*); each port has
// its own.
//
// poll() reads the scalars and walks the columns of a full poll: with GETBULK, every
// column in the same request, so a table of a few rows costs one round trip; with
// SNMPv1, GETNEXT of every unfinished column at once, a row per round trip. Every walk
// is bounded: at most kMaxRows rows per column and kMaxRoundTrips requests. A response
// whose names do not advance, or that holds fewer bindings than asked for, is garbage.
// A poll or a set, with all its requests and retransmissions, ends at the port's
// deadline (SnmpConfig::deadline()): an agent that answers each request just in time
// cannot stretch a poll over 32 time-outs. Telling a silent agent from a wrong community
// afterwards costs at most one more engine discovery (min(timeout, 1 s)).
//
// Failures come back as the converter's result codes (snmp_result.hpp).
//
// Threading: one thread at a time per session (the backend serialises its exchanges);
// sessions on different threads run at once. net-snmp (built without NETSNMP_REENTRANT)
// keeps its request IDs, SNMPv3 users and engine times process-wide: every net-snmp call
// holds one process-wide lock, and the wait for an answer does not, so a silent agent
// delays no other session. The first exchange of SNMPv3 sessions of one user name takes
// turns, until an answer proves the session's keys.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "snmp_config.hpp"
#include "varbind.hpp"

namespace zosnmp {

inline constexpr int kMaxRoundTrips = 32;

// One object to set, with its value as INTEGER or OCTET STRING.
struct SetItem {
  Oid oid;
  bool integer = false;
  std::int32_t number = 0;
  std::string bytes;
};

class SnmpSession {
 public:
  explicit SnmpSession(const SnmpConfig& config);
  ~SnmpSession();
  SnmpSession(const SnmpSession&) = delete;
  SnmpSession& operator=(const SnmpSession&) = delete;

  // 0 and the bindings, or a result code. roundTrips counts the requests sent.
  std::uint32_t poll(const std::vector<Oid>& scalars, const std::vector<Oid>& columns,
                     std::vector<Varbind>& out, int* roundTrips = nullptr);
  // One GETBULK of `scalars` (non-repeaters) and `columns` with the port's repetitions,
  // as the first request of a poll is: the measure that the benchmark sets a poll against.
  std::uint32_t bulkOnce(const std::vector<Oid>& scalars, const std::vector<Oid>& columns,
                         std::vector<Varbind>& out);
  // Sets every item in one request; 0 or the code of the agent's refusal.
  std::uint32_t set(const std::vector<SetItem>& items);

  const SnmpConfig& config() const { return config_; }

 private:
  // Starts the deadline of one poll or set.
  void startDeadline();
  std::uint32_t ensureOpen(std::unique_lock<std::mutex>& turn);
  std::uint32_t exchange(int command, const std::vector<Oid>& names, int nonRepeaters,
                         int repetitions, std::vector<Varbind>& out, long* errorStatus,
                         long* errorIndex);
  static std::uint32_t failureOf(int libError);
  enum class Liveness { Answers, Silent, Garbage };
  Liveness probeAgent();
  std::uint32_t classifyTimeout(std::uint64_t received);
  std::uint32_t v3Failure(std::uint64_t received);
  // The code of an exchange that got no usable response: a time-out (told apart from a
  // wrong community or garbage by what arrived) or net-snmp's own error.
  std::uint32_t unanswered(int status, std::uint64_t received);
  void close();
  std::uint32_t noteEngine();
  bool keysMatchUser(const std::string& engine) const;
  void wipeKeys();

  SnmpConfig config_;
  void* handle_ = nullptr;
  std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
  bool answered_ = false;  // a request of the current poll or set was answered
  std::string engine_;     // the SNMPv3 engine ID that the open session discovered
  // The master keys of the pass phrases, kept from opening until the engine is known, to
  // check them against an entry of the same user and engine that another session made.
  std::array<std::uint8_t, 64> authKu_{}, privKu_{};
  std::size_t authKuLen_ = 0, privKuLen_ = 0;
};

// net-snmp's one-time set-up, without reading any configuration or MIB file.
void initNetSnmp();

// Ends every wait for an agent within moments, with kInterrupted, and makes every later
// exchange fail at once the same way: for a process that is stopping. Safe in a signal
// handler and from any thread. resumeExchanges() lets exchanges run again (for tests).
void interruptExchanges();
void resumeExchanges();

}  // namespace zosnmp
