// The IPP client's reading of responses, against a scripted printer on loopback: a body
// larger than one read block, bytes after the message on a keep-alive connection, a body
// cut short, and an HTTP error.

#include "ipp_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipp_codes.hpp"

namespace {

using namespace std::chrono_literals;

// An IPP response: status successful-ok, printer-state idle and `keywords` values of
// media-supported.
std::string ippResponse(int keywords) {
  ipp_t* ipp = ippNew();
  ippSetVersion(ipp, 2, 0);
  ippSetStatusCode(ipp, IPP_STATUS_OK);
  ippSetRequestId(ipp, 1);
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr,
               "en");
  ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  if (keywords > 0) {
    std::vector<std::string> names;
    for (int i = 0; i < keywords; ++i)
      names.push_back("custom_size-" + std::to_string(i) + "_1x1in");
    std::vector<const char*> values;
    for (const auto& n : names) values.push_back(n.c_str());
    ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", keywords, nullptr,
                  values.data());
  }
  std::string out;
  ippSetState(ipp, IPP_STATE_IDLE);
  ipp_state_t state;
  do {
    state = ippWriteIO(
        &out,
        [](void* data, ipp_uchar_t* bytes, size_t n) -> ssize_t {
          static_cast<std::string*>(data)->append(reinterpret_cast<char*>(bytes), n);
          return static_cast<ssize_t>(n);
        },
        1, nullptr, ipp);
  } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
  ippDelete(ipp);
  return out;
}

std::string httpOk(const std::string& body, std::size_t claimedLength) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(claimedLength) + "\r\n\r\n" + body;
}

// A printer on loopback that takes one connection and answers its requests with the
// scripted answers in turn, then closes it; with several lists of answers, one connection
// after another. Every wait is bounded.
class ScriptedPrinter {
 public:
  explicit ScriptedPrinter(std::vector<std::string> answers)
      : ScriptedPrinter(std::vector<std::vector<std::string>>{std::move(answers)}) {}
  explicit ScriptedPrinter(std::vector<std::vector<std::string>> connections) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections = std::move(connections)] {
      for (const auto& answers : connections) serve(answers);
    });
  }
  ~ScriptedPrinter() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }
  // Reads one request: its headers, then as many body bytes as Content-Length says.
  static bool readRequest(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(fd)) return false;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0 || data.size() > 65536) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t at = data.find("Content-Length: ");
    const std::size_t body = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
    while (data.size() < end + 4 + body) {
      if (!readable(fd)) return false;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  void serve(const std::vector<std::string>& answers) {
    if (!readable(listener_)) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    for (const std::string& answer : answers) {
      if (!readRequest(fd)) break;
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(answer.size()))
        break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

zoipp::IppClient clientFor(int port) {
  zoipp::Target target;
  target.uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
  target.host = "127.0.0.1";
  target.port = port;
  target.resource = "/ipp/print";
  zoipp::ClientOptions options;
  options.timeoutMs = 2000;
  options.connectTimeoutMs = 2000;
  return zoipp::IppClient(target, options);
}

int mediaCount(ipp_t* response) {
  ipp_attribute_t* media = ippFindAttribute(response, "media-supported", IPP_TAG_KEYWORD);
  return media != nullptr ? ippGetCount(media) : 0;
}

// Catches a reader that loses or repeats bytes where the body crosses its read blocks,
// and one that leaves bytes after the message on the connection, where the next response
// would then be read from the middle.
TEST(IppClientTest, ReadsLargeBodiesAndKeepsTheConnectionInStep) {
  const std::string large = ippResponse(4000);  // well beyond one 32 KiB block
  ASSERT_GT(large.size(), 3u * 32768);
  const std::string small = ippResponse(2);
  ScriptedPrinter printer({httpOk(large, large.size()),
                           httpOk(small + "trailing bytes", small.size() + 14),
                           httpOk(small, small.size())});
  ASSERT_NE(printer.port(), 0);
  zoipp::IppClient client = clientFor(printer.port());
  const std::vector<int> expected = {4000, 2, 2};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    zoipp::Failure failure;
    ipp_t* response = client.exchange(client.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES), &failure);
    ASSERT_NE(response, nullptr) << "request " << i << ": " << failure.message;
    EXPECT_EQ(mediaCount(response), expected[i]) << "request " << i;
    ippDelete(response);
  }
  EXPECT_EQ(client.connectionsOpened(), 1);
}

// Catches an exchange that fails because the printer closed its keep-alive connection
// between two requests: the request goes again on a new connection.
TEST(IppClientTest, ARequestOnAConnectionThePrinterClosedGoesAgain) {
  const std::string small = ippResponse(2);
  ScriptedPrinter printer(std::vector<std::vector<std::string>>{{httpOk(small, small.size())},
                                                                {httpOk(small, small.size())}});
  ASSERT_NE(printer.port(), 0);
  zoipp::IppClient client = clientFor(printer.port());
  for (int i = 0; i < 2; ++i) {
    zoipp::Failure failure;
    ipp_t* response = client.exchange(client.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES), &failure);
    ASSERT_NE(response, nullptr) << "request " << i << ": " << failure.message;
    EXPECT_EQ(mediaCount(response), 2);
    ippDelete(response);
  }
}

struct BrokenCase {
  const char* name;
  std::string answer;
  std::uint32_t code;
};

class IppClientBrokenTest : public testing::TestWithParam<BrokenCase> {};

// Catches a broken answer taken as a response, a crash on it, or a wait past the time-out.
TEST_P(IppClientBrokenTest, GivesItsCodeWithinTheTimeout) {
  ScriptedPrinter printer({GetParam().answer});
  ASSERT_NE(printer.port(), 0);
  zoipp::IppClient client = clientFor(printer.port());
  zoipp::Failure failure;
  const auto start = std::chrono::steady_clock::now();
  ipp_t* response = client.exchange(client.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES), &failure);
  EXPECT_EQ(response, nullptr);
  ippDelete(response);
  EXPECT_EQ(failure.code, GetParam().code) << failure.message;
  EXPECT_NE(failure.message.find("ipp://127.0.0.1:"), std::string::npos) << failure.message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

const std::string kHalf = ippResponse(50).substr(0, 300);
INSTANTIATE_TEST_SUITE_P(
    Answers, IppClientBrokenTest,
    testing::Values(BrokenCase{"cut_short", httpOk(kHalf, kHalf.size() + 500), zoipp::kNoAnswer},
                    BrokenCase{"not_ipp", httpOk("not an IPP message", 18), zoipp::kNoAnswer},
                    BrokenCase{"http_error",
                               "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
                               zoipp::kHttpError}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
