// The dashboard's listener under floods: connection limits per client address and in
// total, the time-out of a request's head, bodies refused from their announced length,
// one Host header, and kept-alive and pipelined requests that still work.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "serve_fixture.hpp"

namespace {

using namespace zoserve_test;
using Clock = std::chrono::steady_clock;

// A raw connection to the dashboard from a chosen loopback address.
class RawClient {
 public:
  RawClient(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, from, &self.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the server closes or `timeout` passes; `closed` tells which.
  std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr,
                      std::size_t enough = std::string::npos) {
    std::string got;
    const auto until = Clock::now() + timeout;
    if (closed) *closed = false;
    while (got.size() < enough) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return -1;
  return std::stoi(answer.substr(9, 3));
}

zoprt::serve::DashboardConfig limited(std::size_t total, std::size_t perClient,
                                      std::chrono::milliseconds header = 10s) {
  zoprt::serve::DashboardConfig config;
  config.limits.total = total;
  config.limits.perClient = perClient;
  config.limits.headerTimeout = header;
  return config;
}

// Connections over a client's limit, and over the total, are answered 503 with Retry-After
// at once; other clients, and the client once it has closed one, are served.
TEST(ServeLimits, ConnectionsAreLimitedPerClientAndInTotal) {
  TestDashboard d({{"WEBL1"}}, limited(6, 3));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(d.port, "127.0.0.2"));
    ASSERT_TRUE(held.back()->connected());
  }
  ASSERT_TRUE(waitFor([&] { return d.dashboard->openConnections() == 3; }));
  {
    RawClient over(d.port, "127.0.0.2");
    bool closed = false;
    const std::string answer = over.receive(5s, &closed);
    EXPECT_EQ(statusOf(answer), 503) << answer;
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
    EXPECT_TRUE(closed);
  }
  {
    RawClient other(d.port, "127.0.0.3");
    ASSERT_TRUE(other.send(get("/api/printers")));
    EXPECT_EQ(statusOf(other.receive(5s, nullptr, 12)), 200);
  }
  ASSERT_TRUE(waitFor([&] { return d.dashboard->openConnections() == 3; }));
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(d.port, "127.0.0.4"));
  ASSERT_TRUE(waitFor([&] { return d.dashboard->openConnections() == 6; }));
  {
    RawClient over(d.port, "127.0.0.5");
    EXPECT_EQ(statusOf(over.receive(5s)), 503) << "the total limit";
  }
  held.front().reset();
  ASSERT_TRUE(waitFor([&] { return d.dashboard->openConnections() == 5; }));
  RawClient again(d.port, "127.0.0.2");
  ASSERT_TRUE(again.send(get("/api/printers")));
  EXPECT_EQ(statusOf(again.receive(5s, nullptr, 12)), 200);
}

struct SlowCase {
  const char* name;
  std::string first;  // sent at once
  bool drip;          // then one byte of a header line every 100 ms, for ever
};
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowHeads : public ::testing::TestWithParam<SlowCase> {};

// A client that sends no head, or drips it, is closed once the header time-out has passed
// since the connection (or its last request), however often it sends a byte.
TEST_P(SlowHeads, AreClosedAfterTheHeaderTimeout) {
  TestDashboard d({{"WEBL2"}}, limited(64, 64, 600ms));
  RawClient client(d.port);
  ASSERT_TRUE(client.connected());
  const auto start = Clock::now();
  if (!GetParam().first.empty()) {
    ASSERT_TRUE(client.send(GetParam().first));
  }
  bool closed = false;
  while (!closed && Clock::now() - start < 10s) {
    if (GetParam().drip && !client.send("x")) break;
    client.receive(100ms, &closed);
  }
  const auto took = Clock::now() - start;
  EXPECT_TRUE(closed) << "still open after 10 s";
  EXPECT_LT(took, 5s);
  EXPECT_GE(took, 500ms);
  EXPECT_TRUE(waitFor([&] { return d.dashboard->openConnections() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Serve, SlowHeads,
    ::testing::Values(SlowCase{"Idle", "", false},
                      SlowCase{"Dripping", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true},
                      SlowCase{"IdleAfterARequest", get("/api/printers"), false}),
    [](const auto& c) { return std::string(c.param.name); });

struct HeadCase {
  const char* name;
  std::string request;
  int status;
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class RefusedHeads : public ::testing::TestWithParam<HeadCase> {};

// Refused from the head alone, at once: the server does not wait for a body that is
// announced too long, or chunked, and answers a head with two Host headers 400.
TEST_P(RefusedHeads, AreAnsweredAtOnce) {
  TestDashboard d({{"WEBL3"}});
  RawClient client(d.port);
  ASSERT_TRUE(client.send(GetParam().request));
  const auto start = Clock::now();
  bool closed = false;
  const std::string answer = client.receive(8s, &closed);
  EXPECT_EQ(statusOf(answer), GetParam().status) << answer;
  EXPECT_TRUE(closed) << "the connection stays open";
  EXPECT_LT(Clock::now() - start, 3s);
}

std::string post(const std::string& headers) {
  return "POST /api/printers/0/setup/send HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Serve, RefusedHeads,
    ::testing::Values(
        HeadCase{"TenGigabytes", post("Content-Length: 10737418240\r\n"), 413},
        HeadCase{"BeyondAnyNumber", post("Content-Length: 99999999999999999999999999\r\n"), 413},
        HeadCase{"TwoLengths", post("Content-Length: 4\r\nContent-Length: 5\r\n"), 400},
        HeadCase{"Chunked", post("Transfer-Encoding: chunked\r\n"), 411},
        HeadCase{"TooLongAHead", get("/", "X-Filler: " + std::string(20000, 'a') + "\r\n"), 431},
        HeadCase{"TwoHosts", get("/api/printers", "Host: evil.example\r\n"), 400}),
    [](const auto& c) { return std::string(c.param.name); });

// Kept-alive and pipelined requests are answered in order on one connection.
TEST(ServeLimits, KeptAliveAndPipelinedRequestsAreServed) {
  TestDashboard d({{"WEBL4"}});
  RawClient client(d.port);
  ASSERT_TRUE(client.send(get("/api/printers")));
  std::string first = client.receive(5s, nullptr, 12);
  EXPECT_EQ(statusOf(first), 200) << first;
  ASSERT_TRUE(client.send(get("/api/printers") + get("/metrics") + get("/nothing-here")));
  std::string answers;
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    answers += client.receive(200ms);
    std::size_t count = 0;
    for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1))
      ++count;
    if (count >= 3 && answers.find("HTTP/1.1 404") != std::string::npos) break;
  }
  const auto metrics = answers.find("text/plain");
  const auto missing = answers.find("HTTP/1.1 404");
  EXPECT_NE(metrics, std::string::npos) << answers;
  EXPECT_NE(missing, std::string::npos) << answers;
  EXPECT_LT(metrics, missing) << "answers out of order";
  EXPECT_EQ(d.dashboard->openConnections(), 1u);
}

}  // namespace
