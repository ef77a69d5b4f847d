// `zoprt serve` as a user runs it: it serves the configured ports at the address it
// prints, stops on SIGTERM, refuses an address other than loopback without a token before
// it listens and a port that is in use, and keeps answering under 10,000 idle
// connections. zoprt as a whole stops within 2 s of a signal, whatever a peer does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A child process running zoprt with a pipe on its standard output and error.
class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ZOPRT_PATH));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZOPRT_PATH, argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // The next line of output; empty at its end.
  std::string line() {
    char buffer[4096];
    if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) return {};
    return buffer;
  }
  std::string rest() {
    std::string all;
    for (std::string l = line(); !l.empty(); l = line()) all += l;
    return all;
  }
  // Waits up to `timeout` for the exit; the exit status, or -1.
  int wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void signal(int number) { kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int status_ = -1;
};

std::string tempFolder() {
  char path[] = "/tmp/zoprt-serve-cmd-XXXXXX";
  return mkdtemp(path) != nullptr ? path : "";
}

// The port of the address that a starting `zoprt serve` prints, or 0.
int printedPort(Child& child) {
  for (int i = 0; i < 20; ++i) {
    const std::string l = child.line();
    if (l.empty()) return 0;
    const auto at = l.find("http://127.0.0.1:");
    if (at != std::string::npos) return std::stoi(l.substr(at + 17));
  }
  return 0;
}

TEST(ServeCommand, ServesTheConfiguredPortsAtThePrintedAddress) {
  const std::string folder = tempFolder();
  ASSERT_FALSE(folder.empty());
  {
    std::ofstream ports(folder + "/ports.conf");
    ports << "localhost SIM1 sim:bidi\nlocalhost SIM7 sim:augbidi\n";
  }
  Child child({"serve", "--listen", "127.0.0.1:0", "--interval", "0.1"},
              {"ZOPRT_PORTS=" + folder + "/ports.conf", "XDG_STATE_HOME=" + folder});
  std::string address;
  for (int i = 0; i < 20 && address.empty(); ++i) {
    const std::string l = child.line();
    if (l.empty()) break;
    const auto at = l.find("http://127.0.0.1:");
    if (at != std::string::npos) address = l.substr(at, l.find('/', at + 7) - at);
  }
  ASSERT_FALSE(address.empty()) << "no address printed";
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  nlohmann::json printers;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto res = client.Get("/api/printers");
    if (res && res->status == 200) {
      printers = nlohmann::json::parse(res->body);
      if (printers["printers"].size() == 2 && printers["printers"][1]["available"] == true &&
          printers["printers"][0]["available"] == true)
        break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(printers["printers"].size(), 2u) << printers.dump();
  EXPECT_EQ(printers["printers"][0]["port"], "SIM1");
  EXPECT_EQ(printers["printers"][1]["port"], "SIM7");
  EXPECT_EQ(printers["printers"][1]["protocol"], "AUGBIDI");
  EXPECT_TRUE(printers["printers"][1]["available"].get<bool>()) << printers.dump();
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(10s), 130);  // interrupted, as the man page says
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A printer whose every status exchange takes a minute holds a worker inside the
// exchange; SIGTERM still ends the server within 2 s, with the status of an interrupt.
TEST(ServeCommand, StopsWithin2sOfSigtermWhileAPrinterHangs) {
  Child child(
      {"--no-state", "--fault", "0x8015:delay:60000:always", "--fault", "0x800B:delay:60000:always",
       "serve", "--listen", "127.0.0.1:0", "--interval", "0.1", "--quiet"},
      {"XDG_STATE_HOME=/nonexistent"});
  std::string address;
  for (int i = 0; i < 20 && address.empty(); ++i) {
    const std::string l = child.line();
    if (l.empty()) break;
    const auto at = l.find("http://127.0.0.1:");
    if (at != std::string::npos) address = l.substr(at, l.find('/', at + 7) - at);
  }
  ASSERT_FALSE(address.empty()) << "no address printed";
  httplib::Client client("127.0.0.1", std::stoi(address.substr(address.rfind(':') + 1)));
  // The server answers from its snapshots while the printer's first poll hangs.
  auto res = client.Get("/api/printers");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body)["printers"][0]["state"], "starting");
  const auto start = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(10s), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

struct Refusal {
  const char* listen;
  const char* expect;
};

class ServeRefusals : public ::testing::TestWithParam<Refusal> {};

// An address other than loopback without a token, and a bad address, are refused before
// anything listens.
TEST_P(ServeRefusals, BeforeListening) {
  Child child({"--no-state", "serve", "--listen", GetParam().listen},
              {"ZOPRT_SERVE_TOKEN=", "XDG_STATE_HOME=/nonexistent"});
  const std::string output = child.rest();
  EXPECT_EQ(child.wait(10s), 2) << output;  // a usage error: nothing was started
  EXPECT_NE(output.find(GetParam().expect), std::string::npos) << output;
  EXPECT_EQ(output.find("dashboard is at"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, ServeRefusals,
                         ::testing::Values(Refusal{"0.0.0.0:0", "needs an access token"},
                                           Refusal{"[::]:0", "needs an access token"},
                                           Refusal{"127.0.0.1", "has no ':PORT'"},
                                           Refusal{"127.0.0.1:99999", "not a number"}),
                         [](const auto& c) { return "case" + std::to_string(c.index); });

// A second dashboard on a port in use exits 1 naming the address, and the first keeps
// its connection and every new one (nothing shares the port with it).
TEST(ServeCommand, APortInUseIsRefused) {
  Child first({"--no-state", "serve", "--listen", "127.0.0.1:0", "--quiet"},
              {"XDG_STATE_HOME=/nonexistent"});
  const int port = printedPort(first);
  ASSERT_GT(port, 0);
  httplib::Client kept("127.0.0.1", port);
  kept.set_keep_alive(true);
  auto before = kept.Get("/api/printers");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);

  const std::string address = "127.0.0.1:" + std::to_string(port);
  Child second({"--no-state", "serve", "--listen", address, "--quiet"},
               {"XDG_STATE_HOME=/nonexistent"});
  const std::string output = second.rest();
  EXPECT_EQ(second.wait(10s), 1) << output;
  EXPECT_NE(output.find("address already in use"), std::string::npos) << output;
  EXPECT_NE(output.find(address), std::string::npos) << output;

  auto after = kept.Get("/api/printers");
  ASSERT_TRUE(after) << "the first dashboard lost its connection";
  EXPECT_EQ(after->status, 200);
  for (int i = 0; i < 8; ++i) {
    httplib::Client fresh("127.0.0.1", port);
    auto res = fresh.Get("/api/printers");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(10s), 130);
}

// With 10,000 idle connections held open, from 200 client addresses, the pages and
// /metrics still answer within a second, and the idle connections stay open.
TEST(ServeCommand, AnswersWhileTenThousandIdleConnectionsAreOpen) {
  constexpr int kIdle = 10000;
  constexpr int kPerAddress = 50;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < kIdle + 200)
    GTEST_SKIP() << "the descriptor limit (" << files.rlim_max << ") is below " << kIdle + 200;
  const rlimit saved = files;
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);

  Child serve(
      {"--no-state", "serve", "--listen", "127.0.0.1:0", "--quiet", "--max-connections", "12000",
       "--max-client-connections", std::to_string(kPerAddress), "--header-timeout", "120"},
      {"XDG_STATE_HOME=/nonexistent"});
  const int port = printedPort(serve);
  ASSERT_GT(port, 0);
  std::vector<int> idle;
  idle.reserve(kIdle);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kIdle; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "socket " << i;
    idle.push_back(fd);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr =
        htonl((127u << 24) | (1u << 16) | static_cast<unsigned>(1 + i / kPerAddress));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0) << "bind " << i;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "connect " << i;
  }
  for (const char* path : {"/", "/metrics", "/api/printers"}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30s);
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Get(path);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_LT(took, 1s) << path;
  }
  // None of them was closed or refused: each would read as an end of file or an answer.
  std::vector<pollfd> polls;
  for (int fd : idle) polls.push_back({fd, POLLIN, 0});
  EXPECT_EQ(poll(polls.data(), polls.size(), 0), 0) << "an idle connection was closed";
  for (int fd : idle) close(fd);
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(10s), 130);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// A peer that accepts the connection and never answers, or with `drip` answers one byte
// every 100 ms without end: every exchange with it hangs.
class SilentPeer {
 public:
  explicit SilentPeer(bool drip = false) : drip_(drip) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    listen(fd_, 16);
    socklen_t length = sizeof self;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
    port_ = ntohs(self.sin_port);
  }
  ~SilentPeer() {
    stop_ = true;
    if (dripper_.joinable()) dripper_.join();
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  int port() const { return port_; }
  // Waits for a client to connect; false when none came within `timeout`.
  bool accept(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    accepted_.push_back(fd);
    if (drip_ && !dripper_.joinable())
      dripper_ = std::thread([this, fd] {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
        for (std::size_t i = 0; !stop_; ++i) {
          if (::send(fd, &reply[i % reply.size()], 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(100ms);
        }
      });
    return true;
  }

 private:
  bool drip_;
  std::atomic<bool> stop_{false};
  std::thread dripper_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

struct StopCase {
  const char* name;
  std::vector<std::string> args;  // after --uri
  int signal;
  bool drip = false;  // the printer drips its answer instead of staying silent
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopsPromptly : public ::testing::TestWithParam<StopCase> {};

// Ctrl-C or SIGTERM ends zoprt within 2 s with status 130 while an exchange with a
// printer that never answers, or drips its answer, is under way, in a plain command, a
// guarded one (setup receive) and the dashboard.
TEST_P(StopsPromptly, WhileAPeerDoesNotAnswer) {
  SilentPeer peer(GetParam().drip);
  char folder[] = "/tmp/zoprt-stop-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::vector<std::string> args = {"--uri",
                                   "ipp://127.0.0.1:" + std::to_string(peer.port()) + "/ipp/print"};
  for (const auto& a : GetParam().args) args.push_back(a == "FOLDER" ? folder : a);
  Child child(args, {"XDG_STATE_HOME=" + std::string(folder)});
  ASSERT_TRUE(peer.accept(20s)) << "zoprt did not reach the peer";
  const auto start = std::chrono::steady_clock::now();
  child.signal(GetParam().signal);
  const int status = child.wait(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 130) << child.rest();
  EXPECT_LT(took, 2500ms);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Zoprt, StopsPromptly,
    ::testing::Values(
        StopCase{"StatusOnTerm", {"status"}, SIGTERM},
        StopCase{"InfoOnInterrupt", {"info"}, SIGINT},
        StopCase{"SetupReceiveOnTerm", {"setup", "receive", "FOLDER/out.qs"}, SIGTERM},
        StopCase{"ServeOnTerm", {"serve", "--listen", "127.0.0.1:0"}, SIGTERM},
        StopCase{"ServeOnInterrupt", {"serve", "--listen", "127.0.0.1:0"}, SIGINT},
        StopCase{"StatusOfADrippingPrinterOnTerm", {"status"}, SIGTERM, true},
        StopCase{
            "ServeOfADrippingPrinterOnTerm", {"serve", "--listen", "127.0.0.1:0"}, SIGTERM, true}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
