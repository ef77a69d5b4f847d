// zoprt against printers that misbehave on purpose: an IPP printer and an SNMP agent on
// loopback that stall, drip, flood, send huge, cut-off, mistagged or garbage answers, or
// answer another request. Every case states the code zoprt must name, the longest it may
// take and the most memory it may hold; status, info, panel and a setup receive each run
// against it as a child process, measured with wait4 (and, against a silent peer, the
// CPU that zoprt's wait costs). The ports get short time-outs and
// deadlines through their options, so the table runs in seconds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostile_support.hpp"

namespace zohostile {
namespace {

using namespace std::chrono_literals;

enum class Protocol { Ipp, Snmp };

struct HostileCase {
  const char* name;
  Protocol protocol;
  const char* mode;
  std::uint32_t code;  // 0: the commands succeed
  std::chrono::milliseconds longest;
  long mostKb;
};

// IPP: each wait 1.5 s, the exchange 2 s. Flood and swarm keep the default limit and
// deadline, so that the memory bound holds for the limit every port has. Under a
// sanitizer, whose allocator copies on every realloc (libcups grows an attribute's values
// a few at a time), they take a smaller limit: memory is not measured there.
const std::vector<std::string> kIppOptions = {"timeout=1.5", "deadline=2"};
const std::vector<std::string> kIppDefaults =
    kSanitized ? std::vector<std::string>{"max-reply=256K"} : std::vector<std::string>{};
// SNMP: one attempt of 0.5 s, the poll 1.5 s (the community check adds at most 0.5 s).
const std::vector<std::string> kSnmpOptions = {"timeout=0.5", "retries=0", "deadline=1.5"};

constexpr long kMostKb = 64 * 1024;

const HostileCase kCases[] = {
    {"IppStall", Protocol::Ipp, "stall", 21107, 2000ms, kMostKb},
    {"IppDrip", Protocol::Ipp, "drip", 21107, 2000ms, kMostKb},
    {"IppFlood", Protocol::Ipp, "flood", 21120, 30000ms, kMostKb},
    {"IppSwarmOfAttributes", Protocol::Ipp, "swarm", 21120, 30000ms, kMostKb},
    {"IppHuge", Protocol::Ipp, "huge", 21120, 2000ms, kMostKb},
    {"IppTruncated", Protocol::Ipp, "truncated", 21107, 2000ms, kMostKb},
    {"IppWrongTags", Protocol::Ipp, "wrong-tags", 21106, 2000ms, kMostKb},
    {"IppGarbage", Protocol::Ipp, "garbage", 21107, 2000ms, kMostKb},
    // HTTP pairs an answer with its request; a printer's request id is shown as it is.
    {"IppAnotherRequestId", Protocol::Ipp, "request-id", 0, 2000ms, kMostKb},
    {"SnmpStall", Protocol::Snmp, "stall", 21201, 1000ms, kMostKb},
    {"SnmpDrip", Protocol::Snmp, "drip", 21201, 1500ms, kMostKb},
    {"SnmpFlood", Protocol::Snmp, "flood", 21207, 1500ms, kMostKb},
    // The walk's bounds (64 rows a table, 32 requests a poll) hold an endless table.
    {"SnmpHuge", Protocol::Snmp, "huge", 0, 1500ms, kMostKb},
    {"SnmpTruncated", Protocol::Snmp, "truncated", 21207, 1500ms, kMostKb},
    {"SnmpWrongTags", Protocol::Snmp, "wrong-tags", 21207, 1500ms, kMostKb},
    {"SnmpGarbage", Protocol::Snmp, "garbage", 21207, 1500ms, kMostKb},
    {"SnmpAnotherRequestId", Protocol::Snmp, "request-id", 21207, 1500ms, kMostKb},
};

// What may come on top of a case's own longest time: starting zoprt and its converter
// on two busy cores (more under a sanitizer).
constexpr auto kStartMargin = kSanitized ? 6000ms : 3000ms;

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePeerTest : public testing::TestWithParam<HostileCase> {};

// Catches an exchange that a misbehaving peer keeps going past its deadline (a drip
// never trips a per-read time-out), a reply held in memory however large, a failure
// reported as success or under another cause's code, and a crash on a malformed answer.
TEST_P(HostilePeerTest, EveryCommandEndsInTimeWithItsCodeAndBoundedMemory) {
  const HostileCase& c = GetParam();
  const bool ipp = c.protocol == Protocol::Ipp;
  HostilePeer peer(ipp ? "hostile_ipp_printer.py" : "hostile_snmp_agent.py", c.mode);
  ASSERT_NE(peer.port(), 0) << "the hostile peer did not start: " << peer.log();
  const std::string uri = ipp ? "ipp://127.0.0.1:" + std::to_string(peer.port()) + "/ipp/print"
                              : "snmp://public@127.0.0.1:" + std::to_string(peer.port());
  const bool defaults = ipp && (std::string(c.mode) == "flood" || std::string(c.mode) == "swarm");
  const auto& options = ipp ? (defaults ? kIppDefaults : kIppOptions) : kSnmpOptions;
  Folder folder;
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + (folder.path() / "state").string(),
                                        "HOME=" + (folder.path() / "home").string()};
  const std::string setupFile = folder.path() / "printer.qs";
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"info"}, {"panel"}, {"setup", "receive", setupFile}};
  for (const auto& command : commands) {
    std::vector<std::string> argv = {ZOPRT_PATH, "--uri", uri};
    for (const std::string& o : options) argv.insert(argv.end(), {"--option", o});
    argv.insert(argv.end(), command.begin(), command.end());
    const Ended run = runChild(argv, env, folder.path(), c.longest + kStartMargin + 30s);
    const std::string what = command.front() + " against " + c.mode;
    if (c.code == 0) {
      EXPECT_EQ(run.status, 0) << what << ": " << run.err;
    } else {
      EXPECT_EQ(run.status, 1) << what << ": " << run.err;
      EXPECT_NE(run.err.find("result " + std::to_string(c.code)), std::string::npos)
          << what << ": " << run.err;
      if (command.front() == "setup") {
        EXPECT_FALSE(std::filesystem::exists(setupFile)) << what << ": no file from a failure";
      }
    }
    EXPECT_LE(run.took, c.longest + kStartMargin)
        << what << " took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count() << " ms";
    if (!kSanitized) {
      EXPECT_LE(run.maxRssKb, c.mostKb) << what << ": peak memory in KiB";
    }
    // A peer that never answers leaves zoprt asleep: its whole run, start-up included,
    // costs under 5 % of one core.
    if (!kSanitized && std::string(c.mode) == "stall") {
      const double took = std::chrono::duration<double>(run.took).count();
      EXPECT_LT(run.cpuSeconds, 0.05 * took)
          << what << ": " << run.cpuSeconds << " s of CPU in " << took << " s";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, HostilePeerTest, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zohostile
