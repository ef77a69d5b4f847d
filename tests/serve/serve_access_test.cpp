// The dashboard's access rules: the listen address, the Host header, the token and its
// sessions, the CSRF token, and what never reaches a page or the log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "serve/security.hpp"
#include "serve_fixture.hpp"

namespace {

using namespace zoserve_test;
using zoprt::serve::Access;
using zoprt::serve::ListenAddress;

struct ListenCase {
  const char* text;
  bool valid;
  const char* host;
  int port;
  bool loopback;
};

class ListenAddresses : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddresses, ParseAndClassify) {
  const ListenCase& c = GetParam();
  std::string error;
  const auto parsed = zoprt::serve::parseListenAddress(c.text, &error);
  ASSERT_EQ(parsed.has_value(), c.valid) << c.text << ": " << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(zoprt::serve::isLoopbackHost(parsed->host), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ListenAddresses,
    ::testing::Values(ListenCase{"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
                      ListenCase{"127.9.8.7:1", true, "127.9.8.7", 1, true},
                      ListenCase{"localhost:0", true, "localhost", 0, true},
                      ListenCase{"[::1]:8080", true, "::1", 8080, true},
                      ListenCase{":8080", true, "127.0.0.1", 8080, true},
                      ListenCase{"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
                      ListenCase{"[::]:8080", true, "::", 8080, false},
                      ListenCase{"192.168.1.5:80", true, "192.168.1.5", 80, false},
                      // a name that only begins like loopback is not loopback
                      ListenCase{"127.0.0.1.example.com:80", true, "127.0.0.1.example.com", 80,
                                 false},
                      ListenCase{"8080", false, "", 0, false},
                      ListenCase{"::1:8080", false, "", 0, false},
                      ListenCase{"127.0.0.1:65536", false, "", 0, false},
                      ListenCase{"127.0.0.1:-1", false, "", 0, false},
                      ListenCase{"127.0.0.1:80x", false, "", 0, false}),
    [](const auto& c) {
      std::string name;
      for (char ch : std::string(c.param.text))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name + "_" + std::to_string(c.index);
    });

// Any address other than loopback needs a token; loopback does not.
TEST(ServeAccess, OtherAddressesNeedAToken) {
  for (const char* host : {"0.0.0.0", "::", "192.168.1.5"}) {
    EXPECT_THROW(Access(ListenAddress{host, 8080}, std::nullopt), std::runtime_error) << host;
    EXPECT_NO_THROW(Access(ListenAddress{host, 8080}, std::string(20, 'k'))) << host;
  }
  EXPECT_NO_THROW(Access(ListenAddress{"127.0.0.1", 8080}, std::nullopt));
  EXPECT_NO_THROW(Access(ListenAddress{"::1", 8080}, std::nullopt));
}

// A token from the environment, and one too short to be a secret.
TEST(ServeAccess, TokenComesFromTheEnvironmentOrAFile) {
  unsetenv("ZOPRT_SERVE_TOKEN");
  EXPECT_EQ(zoprt::serve::loadToken(""), std::nullopt);
  setenv("ZOPRT_SERVE_TOKEN", "short", 1);
  EXPECT_THROW(zoprt::serve::loadToken(""), std::runtime_error);
  setenv("ZOPRT_SERVE_TOKEN", "0123456789abcdef0123", 1);
  EXPECT_EQ(zoprt::serve::loadToken(""), "0123456789abcdef0123");
  setenv("ZOPRT_SERVE_TOKEN", "", 1);
  EXPECT_EQ(zoprt::serve::loadToken(""), std::nullopt);
  unsetenv("ZOPRT_SERVE_TOKEN");
  EXPECT_THROW(zoprt::serve::loadToken("/nonexistent/token"), std::runtime_error);
  // A file's first line, without its line end.
  char path[] = "/tmp/zoprt-token-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "file-token-0123456789\r\nsecond line\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  EXPECT_EQ(zoprt::serve::loadToken(path), "file-token-0123456789");
  std::remove(path);
}

// A token file that others can read is refused, naming the mode, and so is one that is
// not a regular file (a FIFO is not waited on).
TEST(ServeAccess, TokenFileMustBePrivateAndRegular) {
  char folder[] = "/tmp/zoprt-token-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/token";
  {
    std::ofstream out(path);
    out << "file-token-0123456789\n";
  }
  for (mode_t mode : {0644, 0640, 0604}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    try {
      zoprt::serve::loadToken(path);
      ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("can be read by others"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("file-token"), std::string::npos) << e.what();
    }
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(zoprt::serve::loadToken(path), "file-token-0123456789");
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(zoprt::serve::loadToken(fifo), std::runtime_error);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

struct HostCase {
  const char* host;
  int status;
};

class HostHeaders : public ::testing::TestWithParam<HostCase> {};

// On loopback without a token, a request must name a loopback host: a page of another
// site that reaches the port through a rebound DNS name is refused.
TEST_P(HostHeaders, OnlyLoopbackNamesAreServed) {
  TestDashboard d({{"WEBH1"}});
  httplib::Headers headers{{"Host", GetParam().host}};
  auto res = d.client().Get("/api/printers", headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, HostHeaders,
    ::testing::Values(HostCase{"127.0.0.1:8080", 200}, HostCase{"localhost:8080", 200},
                      HostCase{"[::1]:8080", 200}, HostCase{"localhost", 200},
                      HostCase{"evil.example:8080", 403}, HostCase{"127.0.0.1.evil.example", 403},
                      HostCase{"[::1", 403}, HostCase{"", 403},
                      HostCase{"127.0.0.1:8080@evil.example", 403},
                      HostCase{"localhost@evil.example", 403}, HostCase{"127.0.0.1:8080:80", 403},
                      HostCase{"localhost/evil.example", 403}),
    [](const auto& c) { return "case" + std::to_string(c.index); });

// Every state-changing request needs the page's CSRF token; GET never changes anything.
TEST(ServeAccess, PostsNeedTheCsrfToken) {
  TestDashboard d({{"WEBC1"}});
  ASSERT_TRUE(d.waitAvailable());
  const char* posts[] = {"/api/printers/0/panel",
                         "/api/printers/0/variables",
                         "/api/printers/0/files/ram/format",
                         "/api/printers/0/setup/receive",
                         "/api/clone",
                         "/api/jobs/1/cancel"};
  const std::string wrong = std::string(d.csrf()).replace(0, 1, d.csrf()[0] == 'a' ? "b" : "a");
  for (const char* path : posts) {
    for (const std::string& token : {std::string(), wrong, d.csrf().substr(0, 10)}) {
      httplib::Headers headers;
      if (!token.empty()) headers.emplace("X-CSRF-Token", token);
      auto res =
          d.client().Post(path, headers, R"({"action":"press","button":1})", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403) << path << " with '" << token << "'";
    }
  }
  // The printer saw none of them: still online, no job started.
  EXPECT_EQ(d.getJson("/api/printers/0/panel")["lines"][0].get<std::string>().substr(0, 5),
            "READY");
  EXPECT_TRUE(d.getJson("/api/jobs")["jobs"].empty());
  // A form post from another site carries no custom header and is refused the same way.
  auto res =
      d.client().Post("/api/printers/0/panel", "action=reset", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

// A chunked body has no length for the size limit to check: the server refuses it at
// once, without reading on, while a body of a stated length over the limit gets 413.
TEST(ServeAccess, RequestBodiesAreBounded) {
  TestDashboard d({{"WEBC2"}});
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(d.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The start of an endless body: one chunk, and no last chunk.
  const std::string request =
      "POST /api/printers/0/setup/send HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "X-CSRF-Token: " +
      d.csrf() +
      "\r\nContent-Type: application/octet-stream\r\n"
      "Transfer-Encoding: chunked\r\n\r\n400\r\n" +
      std::string(0x400, 'x') + "\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char answer[512] = {};
  const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
  close(fd);
  ASSERT_GT(n, 0) << "the server went on waiting for the body";
  EXPECT_EQ(std::string(answer, 12), "HTTP/1.1 411");

  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  auto res = d.client().Post("/api/printers/0/setup/send", headers,
                             std::string((1 << 20) + 8192, 'x'), "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

// With a token: nothing without credentials, a bearer token or a session cookie lets in,
// and the token appears in no page, header or log line.
TEST(ServeAccess, TokenGuardsEveryRequestAndStaysSecret) {
  const std::string token = "s3cret-token-0123456789";
  zoprt::serve::DashboardConfig config;
  config.token = token;
  TestDashboard d({{"WEBT1"}}, config);
  ASSERT_TRUE(d.waitAvailable());
  auto c = d.client();

  auto res = c.Get("/api/printers");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = c.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/login");
  res = c.Get("/api/printers", {{"Authorization", "Bearer " + token + "x"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = c.Get("/api/printers", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A login needs the CSRF token too, and the right access token.
  res = c.Post("/login", Json{{"token", token}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  httplib::Headers csrf{{"X-CSRF-Token", d.csrf()}};
  res =
      c.Post("/login", csrf, Json{{"token", "wrong-wrong-wrong-wrong"}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = c.Post("/login", csrf, Json{{"token", token}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string setCookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(setCookie.find(token), std::string::npos);
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  std::string everything;
  for (const char* path :
       {"/", "/printer/0", "/api/printers", "/api/printers/0", "/metrics", "/assets/app.js"}) {
    res = c.Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    everything += res->body;
    for (const auto& [name, value] : res->headers) everything += name + ": " + value + "\n";
  }
  res = c.Get("/login");
  ASSERT_TRUE(res);
  everything += res->body;
  EXPECT_EQ(everything.find(token), std::string::npos);
  // A signed-out session no longer lets in.
  res = c.Post("/logout", {{"X-CSRF-Token", d.csrf()}, {"Cookie", cookie}}, "", "application/json");
  ASSERT_TRUE(res);
  res = c.Get("/api/printers", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);

  const std::string log = d.logText();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
  EXPECT_NE(log.find("GET /api/printers 200"), std::string::npos);
  // Each sign-in, refusal and sign-out has its line, with the client's address.
  EXPECT_NE(log.find("sign-in from 127.0.0.1 refused: wrong access token"), std::string::npos)
      << log;
  EXPECT_NE(log.find("sign-in from 127.0.0.1: signed in"), std::string::npos) << log;
  EXPECT_NE(log.find("sign-out from 127.0.0.1"), std::string::npos) << log;
}

// Failed sign-ins: the first few are free, then each doubles the wait of that address
// only; an attempt during the wait is not checked, even with the right token, and a
// success forgets the failures.
TEST(ServeAccess, FailedSignInsBackOffPerAddress) {
  const std::string token = "s3cret-token-0123456789";
  Access access(ListenAddress{"127.0.0.1", 0}, token);
  for (int i = 0; i <= Access::kFreeFailures; ++i) {
    const auto result = access.login("wrong-token-000000000", "10.0.0.1");
    EXPECT_FALSE(result.session) << i;
    EXPECT_FALSE(result.retryAfterSeconds) << "attempt " << i << " was not checked";
  }
  auto blocked = access.login(token, "10.0.0.1");
  EXPECT_FALSE(blocked.session);
  ASSERT_TRUE(blocked.retryAfterSeconds);
  EXPECT_EQ(*blocked.retryAfterSeconds, 1);
  EXPECT_TRUE(access.login(token, "10.0.0.2").session) << "another address is not held back";
  // Once the wait is over the right token signs in; the next failure is free again.
  ASSERT_TRUE(waitFor([&] { return access.login(token, "10.0.0.1").session.has_value(); }, 5s));
  EXPECT_FALSE(access.login("wrong-token-000000000", "10.0.0.1").retryAfterSeconds);
  EXPECT_FALSE(access.login("wrong-token-000000000", "10.0.0.1").retryAfterSeconds);
}

// Over HTTP the held-back attempt is answered 429 with Retry-After and logged as refused.
TEST(ServeAccess, ABackedOffSignInIsAnswered429) {
  zoprt::serve::DashboardConfig config;
  config.token = "s3cret-token-0123456789";
  TestDashboard d({{"WEBT2"}}, config);
  auto c = d.client();
  httplib::Headers csrf{{"X-CSRF-Token", d.csrf()}};
  const std::string wrong = Json{{"token", "wrong-wrong-wrong-wrong"}}.dump();
  for (int i = 0; i <= Access::kFreeFailures; ++i) {
    auto res = c.Post("/login", csrf, wrong, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  auto res = c.Post("/login", csrf, Json{{"token", *config.token}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(res->get_header_value("Retry-After"), "1");
  EXPECT_NE(d.logText().find("sign-in from 127.0.0.1 refused: too many failed attempts"),
            std::string::npos);
}

// A session ends once it has gone unused for the idle time; using it keeps it.
TEST(ServeAccess, SessionsExpireWhenIdle) {
  const std::string token = "s3cret-token-0123456789";
  Access access(ListenAddress{"127.0.0.1", 0}, token, std::chrono::seconds(1));
  const auto session = access.login(token, "127.0.0.1").session;
  ASSERT_TRUE(session);
  const std::string cookie = std::string(Access::kSessionCookie) + "=" + *session;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(600ms);  // the idle time under test, not a synchronisation
    EXPECT_TRUE(access.authorised("", cookie)) << "used every 0.6 s, at " << i;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(access.authorised("", cookie));
  EXPECT_FALSE(access.authorised("", cookie)) << "an ended session came back";
}

// HEAD of the event stream (what a page asks after a refused stream) answers at once: 200
// while streams are free, 503 with Retry-After when they are not.
TEST(ServeAccess, HeadOfTheEventStreamTellsWhenToRetry) {
  zoprt::serve::DashboardConfig config;
  TestDashboard d({{"WEBT3"}}, config);
  auto c = d.client();
  c.set_read_timeout(5s);
  auto res = c.Head("/api/events");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Every place for a stream taken; the readers end when the dashboard stops.
  struct Readers {
    TestDashboard& dashboard;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    std::vector<std::thread> threads;
    ~Readers() {
      dashboard.shutdown();
      for (auto& thread : threads) thread.join();
    }
  } readers{d, {}, {}};
  for (std::size_t i = 0; i < d.dashboard->maxStreams(); ++i) {
    readers.clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", d.port));
    readers.clients.back()->set_read_timeout(60s);
    readers.threads.emplace_back([client = readers.clients.back().get()] {
      // A reader refused while a probe below held a place for a moment asks again, so
      // that every place ends up taken; a failed request means the dashboard has stopped.
      for (;;) {
        auto stream = client->Get("/api/events", [](const char*, std::size_t) { return true; });
        if (!stream || stream->status != 503) return;
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ASSERT_TRUE(waitFor(
      [&] {
        auto probe = c.Head("/api/events");
        return probe && probe->status == 503;
      },
      30s));
  res = c.Head("/api/events");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_FALSE(res->get_header_value("Retry-After").empty());
}

// The pages carry no printer data (the script fetches it and shows it as text), and say
// so to the browser: a policy that runs only the dashboard's own script.
TEST(ServeAccess, PagesHoldNoPrinterTextAndForbidOtherScripts) {
  TestDashboard d({{"WEBP1"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    d.sims[0]->state().description.outputs[0].name = "<img src=x onerror=alert(1)>";
  }
  for (const char* path : {"/", "/printer/0"}) {
    auto res = d.client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("<img"), std::string::npos) << path;
    EXPECT_EQ(res->body.find("<script>"), std::string::npos) << path;
    const std::string policy = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  }
  // The script has no path that turns data into markup.
  auto script = d.client().Get("/assets/app.js");
  ASSERT_TRUE(script);
  for (const char* sink :
       {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
    EXPECT_EQ(script->body.find(sink), std::string::npos) << sink;
}

TEST(ServeAccess, ConstantTimeCompareAndCookies) {
  using zoprt::serve::cookieValue;
  using zoprt::serve::equalConstantTime;
  EXPECT_TRUE(equalConstantTime("abc", "abc"));
  EXPECT_FALSE(equalConstantTime("abc", "abd"));
  EXPECT_FALSE(equalConstantTime("abc", "abcd"));
  EXPECT_FALSE(equalConstantTime("", "a"));
  EXPECT_EQ(cookieValue("a=1; zoprt_session=xyz; b=2", "zoprt_session"), "xyz");
  EXPECT_EQ(cookieValue("xzoprt_session=bad", "zoprt_session"), "");
  EXPECT_EQ(zoprt::serve::randomHex(16).size(), 32u);
  EXPECT_NE(zoprt::serve::randomHex(16), zoprt::serve::randomHex(16));
}

}  // namespace
