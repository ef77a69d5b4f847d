// Waits for a silent peer: an SNMP agent's socket that never answers, and an IPP
// printer's listening socket that takes the connection (the kernel completes it) and
// never answers. A wait must sleep until its socket is ready or its time-out ends (one
// that polls without sleeping costs a whole core), and a process that stops must be able
// to end it at once.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipp_client.hpp"
#include "ipp_codes.hpp"
#include "snmp_result.hpp"
#include "snmp_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A socket of `type` bound to a free port of 127.0.0.1 (listening, for a stream), which
// reads nothing and answers nothing; closed with the object.
class SilentSocket {
 public:
  explicit SilentSocket(int type) {
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether a datagram, or a connection to accept, has arrived within `limit`.
  bool asked(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct SilentCase {
  const char* name;
  int socketType;
  // Waits on the silent peer at `port` and returns the code it ended with.
  std::function<std::uint32_t(std::uint16_t port)> wait;
  std::uint32_t code;
  std::function<void()> interrupt, resume;
  std::uint32_t interruptedCode;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

std::uint32_t snmpPoll(std::uint16_t port) {
  zosnmp::SnmpConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.timeoutMs = 1500;
  config.retries = 1;
  zosnmp::SnmpSession session(config);
  std::vector<zosnmp::Varbind> out;
  return session.poll({{1, 3, 6, 1, 2, 1, 1, 1, 0}}, {{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9}}, out);
}

std::uint32_t ippRequest(std::uint16_t port) {
  zoipp::Target target;
  target.uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
  target.host = "127.0.0.1";
  target.port = port;
  target.resource = "/ipp/print";
  zoipp::ClientOptions options;
  options.timeoutMs = 4000;
  options.deadlineMs = 4000;
  zoipp::IppClient client(target, options);
  zoipp::Failure failure;
  ipp_t* response = client.exchange(client.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES), &failure);
  ippDelete(response);
  return response != nullptr ? 0 : failure.code;
}

class SilentPeerCpuTest : public testing::TestWithParam<SilentCase> {};

// Catches a wait that spins (polls with no time-out) instead of sleeping: the wait of
// some 4 s must cost under 5 % of one core, and end with the silent peer's own code.
TEST_P(SilentPeerCpuTest, WaitingCostsUnderFivePercentOfACore) {
  const SilentCase& c = GetParam();
  SilentSocket peer(c.socketType);
  ASSERT_NE(peer.port(), 0);
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  EXPECT_EQ(c.wait(peer.port()), c.code);
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = processCpuSeconds() - cpuBefore;
  EXPECT_GT(waited, 2.5) << "the wait ended before its time-out: nothing was measured";
  EXPECT_LT(cpu, 0.05 * waited) << cpu << " s of CPU in a wait of " << waited << " s";
}

// Catches a wait that a stopping process cannot end: interrupted while it waits, an
// exchange ends within a second with the converter's code for it, and so does the next.
TEST_P(SilentPeerCpuTest, AnInterruptEndsTheWaitAtOnce) {
  const SilentCase& c = GetParam();
  SilentSocket peer(c.socketType);
  ASSERT_NE(peer.port(), 0);
  std::uint32_t code = 0;
  Clock::time_point ended{};
  std::thread waiter([&] {
    code = c.wait(peer.port());
    ended = Clock::now();
  });
  const bool asked = peer.asked(std::chrono::seconds(3));
  const auto interruptedAt = Clock::now();
  c.interrupt();
  waiter.join();
  EXPECT_TRUE(asked) << "the request never reached the peer";
  EXPECT_EQ(code, c.interruptedCode);
  EXPECT_LT(ended - interruptedAt, std::chrono::seconds(1));
  const auto again = Clock::now();
  EXPECT_EQ(c.wait(peer.port()), c.interruptedCode) << "a later exchange fails at once";
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(1));
  c.resume();
}

INSTANTIATE_TEST_SUITE_P(Peers, SilentPeerCpuTest,
                         testing::Values(SilentCase{"SnmpAgent", SOCK_DGRAM, snmpPoll,
                                                    zosnmp::kTimeout, zosnmp::interruptExchanges,
                                                    zosnmp::resumeExchanges, zosnmp::kInterrupted},
                                         SilentCase{"IppPrinter", SOCK_STREAM, ippRequest,
                                                    zoipp::kNoAnswer, zoipp::interruptExchanges,
                                                    zoipp::resumeExchanges, zoipp::kInterrupted}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
