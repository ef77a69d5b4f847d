// `zoprt serve` as a user runs it: it serves the configured ports at the address it
// prints, stops cleanly on SIGTERM, and refuses an address other than loopback without a
// token before it listens.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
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

}  // namespace
