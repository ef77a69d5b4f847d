/*
 * Starts ippeveprinter and lprint as child processes and waits until they can be used, with the
 * process, port and HTTP helpers this needs. A start function checks that its programs exist,
 * claims a port through freePort, launches children through Process with their output in log
 * files, and polls them with waitFor. On failure it fills *reason, with the end of a log where
 * there is one, and returns null. The peer object exists before its first child, so an early
 * return tears down through destructors whatever was already running. Port claims are shared by
 * the whole process behind a mutex.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace zopeer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the exact value "1" counts: an unset variable, "0" or "true" leaves a missing peer as a
// skip.
bool requirePeers() {
  const char* value = std::getenv("ZO_REQUIRE_PEERS");
  return value != nullptr && std::string(value) == "1";
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline. A
// call to `done` is not interrupted, so a slow one can carry the wait past the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

namespace {

// Whether nothing listens on `port` of loopback in this address family (an ippeveprinter
// started for "localhost" listens on both).
bool bindable(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return family == AF_INET6;  // a host without IPv6 has nothing to collide with
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool ok = false;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    // EADDRNOTAVAIL means the host has no ::1 address, so no IPv6 listener can be there to collide
    // with. errno is read straight after bind, before close can change it.
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EADDRNOTAVAIL;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int freePort() {
  // The tests run in parallel processes, each starting peers on ports it picked: a port
  // is claimed by a lock file that this process holds until it ends, so that no two
  // peers share a port (a client of one would be answered by the other).
  static std::mutex mutex;
  // Closing a descriptor would release its flock, so these are kept and a port once returned is
  // not handed out again while the process lives.
  static std::vector<int> claims;  // lock files held open for the process's life
  std::lock_guard lock(mutex);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
    // probe socket is closed again before the claim, so the number alone reserves nothing.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port = ntohs(addr.sin_port);
    ::close(fd);
    if (port == 0) continue;
    const fs::path folder = fs::temp_directory_path() / "zopeer-ports";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path claim = folder / std::to_string(port);
    // O_CLOEXEC keeps the started peers from inheriting the descriptor; otherwise a child that
    // outlived the test would go on holding the claim.
    const int claimFd = ::open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (claimFd < 0) continue;
    // flock belongs to the open file description, so a second claim on the same port fails even
    // within this process. LOCK_NB makes a taken port cost one attempt instead of blocking.
    if (::flock(claimFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(claimFd);
      continue;
    }
    // Checked only after the lock is held: the lock keeps out other users of freePort, while this
    // finds programs that know nothing of the lock files, in either address family.
    if (!bindable(AF_INET, port) || !bindable(AF_INET6, port)) {
      ::close(claimFd);
      continue;
    }
    claims.push_back(claimFd);
    return port;
  }
  // 0 stands for no port found after 100 attempts.
  return 0;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zoipp-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, hence the mutable string. On failure
  // path_ stays empty, which IppEvePeer::start tests for.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

// Searches PATH in order, then the two sbin folders, which an ordinary user's PATH often lacks.
// Returns an empty string when no executable of that name is found.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin:/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  for (const char* d : {"/usr/sbin", "/sbin"})
    if (::access((std::string(d) + "/" + name).c_str(), X_OK) == 0)
      return std::string(d) + "/" + name;
  return {};
}

// Runs in the forked child and does not return. When exec fails, _exit ends the child with 127
// without running the parent's exit handlers or flushing its copied stdio buffers.
[[noreturn]] void execChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
  // putenv keeps the pointer instead of copying the text, so the strings must live until exec;
  // they belong to the caller's vector, which does.
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Keeps the last 600 bytes, where a failing program's final messages are; a 1000-byte log loses
// its first 400. A file that cannot be opened gives an empty string.
std::string tail(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > 600 ? s.substr(s.size() - 600) : s;
}

// Whether the printer at `uri` answers a Get-Printer-Attributes.
bool answers(const std::string& host, int port, const std::string& resource) {
  // The connection attempt is limited to 1000 ms, so that a waitFor around this function gets to
  // test its own deadline again.
  http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED,
                              1, 1000, nullptr);
  if (http == nullptr) return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://" + host + ":" + std::to_string(port) + resource;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // cupsDoRequest frees the request itself, so only the response is deleted below.
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  // The successful IPP statuses end at IPP_STATUS_OK_EVENTS_COMPLETE, so the comparison also
  // accepts answers such as one with ignored attributes.
  const bool ok = response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
  ippDelete(response);
  httpClose(http);
  return ok;
}

// Tests only that a TCP connection is accepted. LprintPeer::start needs this weaker check because
// its server has no printer to ask until one is added.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Returns as soon as the child is forked, without knowing whether exec worked: a failed exec shows
// up as running() turning false. If fork itself fails, pid_ is -1 and the object acts as one
// without a child.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened for appending, and shared by standard output and error, so their lines land in one
    // file in the order written.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    execChild(argv, env);
  }
  pid_ = pid;
}

// Ends the child held so far before taking over the other one. The source is left with -1, so its
// destructor does not kill the process just moved; the self-check keeps an object from stopping
// its own child.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// Also reaps the child once it has ended. pid_ is then cleared, because the kernel may give the
// number to another process that a later signal would hit. A child that is merely suspended still
// counts as running.
bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Process::signal(int sig) {
  // The guard matters: kill with -1 would signal every process this user may signal, and with 0
  // the test's own process group.
  if (pid_ > 0) ::kill(pid_, sig);
}

bool Process::suspend() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGSTOP);
  int status = 0;
  // WUNTRACED makes waitpid report a stop as well as an end; the status then tells which of the
  // two happened.
  const bool settled =
      waitFor([&] { return ::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_; }, 5s);
  if (!settled) return false;
  if (WIFSTOPPED(status)) return true;
  pid_ = -1;  // it ended and has been reaped
  return false;
}

void Process::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a stopped process must run to end
  // running() reaps the child when it ends within the 3 seconds. Otherwise SIGKILL, which cannot
  // be caught, makes the blocking waitpid sure to get its child.
  if (!waitFor([&] { return !running(); }, 3s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::string httpGet(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after the page, and that end
    // of file is what finishes the read loop.
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < end && reply.size() < (1u << 20)) {
        pollfd p{fd, POLLIN, 0};
        // Polling in steps of 200 ms lets the loop look at its 5-second limit even when the server
        // sends nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Read to the end: ippeveprinter sends the status line before it has applied a
        // form's values, so the change is certain only once the page is complete.
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  // Cuts at the first line end, so "HTTP/1.1 200 OK" is left of a whole page. When nothing was
  // received the result is empty.
  return reply.substr(0, reply.find("\r\n"));
}

// Collects standard output and standard error together through one pipe. The parent closes its
// writing end, since otherwise read would never report the end of the output.
std::string run(const std::vector<std::string>& argv, int* status,
                std::chrono::milliseconds deadline) {
  int pipes[2];
  if (::pipe(pipes) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipes[0]);
    ::dup2(pipes[1], 1);
    ::dup2(pipes[1], 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    execChild(argv, {});
  }
  ::close(pipes[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[4096];
  // The pipe is drained while the program runs; waiting for its exit first could hang, as a
  // program blocks once the pipe is full.
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{pipes[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(pipes[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipes[0]);
  int code = 0;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // Output can end shortly before the process does, so the wait gets what remains of the deadline,
  // but at least 100 ms. With 20 s allowed and output ending after 3 s, 17 s remain; at or past
  // the deadline, 100 ms.
  if (!waitFor([&] { return ::waitpid(pid, &code, WNOHANG) == pid; }, std::max(left, 100ms))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &code, 0);
    if (status != nullptr) *status = -1;
    return out;
  }
  // A program ended by a signal has no exit status and is reported as -1 too.
  if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

std::unique_ptr<IppEvePeer> IppEvePeer::start(const IppEveOptions& options, std::string* reason) {
  if (findProgram("ippeveprinter").empty() || findProgram("dbus-daemon").empty()) {
    *reason = "ippeveprinter or dbus-daemon is not installed (cups-ipp-utils, dbus)";
    return nullptr;
  }
  auto peer = std::unique_ptr<IppEvePeer>(new IppEvePeer());
  const fs::path d = peer->dir_.path();
  if (d.empty()) {
    *reason = "cannot make a temporary folder";
    return nullptr;
  }
  // ippeveprinter refuses to start without a system message bus: a private one.
  {
    // The enclosing block closes the stream, so the configuration is completely written before
    // dbus-daemon reads it.
    std::ofstream conf(d / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path="
         << (d / "bus.sock").string()
         << "</listen><auth>EXTERNAL</auth>\n"
            "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
            "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
            "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>\n"
            "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
            "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>\n"
            "</policy></busconfig>\n";
  }
  // With --nofork the daemon stays the direct child, so the pid in bus_ is the one that stop()
  // must end.
  peer->bus_ = Process({"dbus-daemon", "--nofork", "--config-file=" + (d / "bus.conf").string()},
                       {}, d / "bus.log");
  if (!waitFor([&] { return fs::exists(d / "bus.sock"); }, 5s)) {
    *reason = "the private dbus-daemon did not start: " + tail(d / "bus.log");
    return nullptr;
  }
  fs::create_directories(d / "spool");
  fs::create_directories(d / "keys");
  peer->port_ = freePort();
  std::vector<std::string> argv = {"ippeveprinter",
                                   "-r",
                                   "off",
                                   "-n",
                                   "localhost",
                                   "-p",
                                   std::to_string(peer->port_),
                                   "-d",
                                   (d / "spool").string()};
  // A folder of its own for the certificate it makes for ipps.
  argv.insert(argv.end(), {"-K", (d / "keys").string()});
  if (!options.attributesFile.empty()) {
    argv.insert(argv.end(), {"-a", options.attributesFile});
  } else {
    argv.insert(argv.end(), {"-M", "Maker", "-m", "Model"});
  }
  if (!options.command.empty()) argv.insert(argv.end(), {"-c", options.command});
  if (!options.location.empty()) argv.insert(argv.end(), {"-l", options.location});
  // The printer name is the positional argument and follows all the options.
  argv.push_back(options.name);
  peer->printer_ = Process(
      argv,
      {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (d / "bus.sock").string(), "HOME=" + d.string()},
      d / "printer.log");
  // The wait also ends when the printer exits, so a failed start is reported at once instead of
  // after 10 seconds. That is why running() is asked again below: `up` alone does not mean
  // success.
  const bool up = waitFor(
      [&] { return !peer->printer_.running() || answers("localhost", peer->port_, "/ipp/print"); },
      10s);
  if (!up || !peer->printer_.running()) {
    *reason = "ippeveprinter did not start: " + tail(d / "printer.log");
    return nullptr;
  }
  return peer;
}

std::string IppEvePeer::uri() const {
  return "ipp://localhost:" + std::to_string(port_) + "/ipp/print";
}

// Sends the form as a GET, so 10 and 80 become "/supplies?supply0=10&supply1=80". True only when
// the status line holds " 200"; a failed connection gives an empty line and so false.
bool IppEvePeer::setSupplies(int waste, int toner) {
  return httpGet(port_,
                 "/supplies?supply0=" + std::to_string(waste) + "&supply1=" + std::to_string(toner))
             .find(" 200") != std::string::npos;
}

// The size goes into the query unescaped, so it must be a plain media name such as
// na_letter_8.5x11in. Fixed values for the third source are sent along with each change.
bool IppEvePeer::setMainTray(const std::string& size, int level) {
  return httpGet(port_, "/media?size1=" + size +
                            "&type1=stationery&level1=" + std::to_string(level) +
                            "&size3=na_number-10_4.125x9.5in&type3=envelope&level3=-2")
             .find(" 200") != std::string::npos;
}

// The test program's main sets this variable to "1" only after it has entered the namespace with
// loopback up.
bool inPrivateNetwork() {
  const char* value = std::getenv("ZO_PEER_NETNS");
  return value != nullptr && std::string(value) == "1";
}

std::unique_ptr<LprintPeer> LprintPeer::start(std::string* reason) {
  if (findProgram("lprint").empty()) {
    *reason = "lprint is not installed";
    return nullptr;
  }
  if (!inPrivateNetwork()) {
    *reason =
        "lprint listens on every address: it runs only inside a private network namespace, "
        "which this process could not enter (unshare -n needs root or user namespaces)";
    return nullptr;
  }
  auto peer = std::unique_ptr<LprintPeer>(new LprintPeer());
  // lprint's command line finds its server through a socket whose path does not depend on
  // the port (/run/lprint.sock as root): one lprint at a time among the tests.
  peer->lock_ = ::open((fs::temp_directory_path() / "zoipp-lprint.lock").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Tried without blocking, so that waitFor can bound the wait. On failure the destructor runs
  // with no server and closes the descriptor if it was opened.
  if (peer->lock_ < 0 ||
      !waitFor([&] { return ::flock(peer->lock_, LOCK_EX | LOCK_NB) == 0; }, 120s)) {
    *reason = "another lprint test kept the lprint lock for two minutes";
    return nullptr;
  }
  const fs::path d = peer->dir_.path();
  fs::create_directories(d / "home");
  fs::create_directories(d / "spool");
  fs::create_directories(d / "run");
  ::chmod((d / "run").c_str(), 0700);
  peer->port_ = freePort();
  const std::string port = std::to_string(peer->port_);
  // Every path of its own: the home folder, the runtime folder (its socket), the spool.
  ::setenv("HOME", (d / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (d / "run").c_str(), 1);
  // The environment list is empty because HOME and XDG_RUNTIME_DIR were set in this process; the
  // server inherits them, and so do the later lprint commands, which must find the same socket.
  peer->server_ =
      Process({"lprint", "server", "-o", "server-port=" + port, "-o",
               "spool-directory=" + (d / "spool").string(), "-o", "server-name=localhost", "-o",
               "log-file=" + (d / "lprint.log").string(), "-o", "log-level=warn"},
              {}, d / "server.out");
  if (!waitFor([&] { return !peer->server_.running() || listening(peer->port_); }, 10s) ||
      !peer->server_.running()) {
    *reason = "lprint did not start: " + tail(d / "server.out") + tail(d / "lprint.log");
    return nullptr;
  }
  int status = 0;
  const std::string out = peer->command(
      {"add", "-d", "Label1", "-v", "socket://127.0.0.1:9100", "-m", "dymo_lm-400"}, &status);
  // The exit status is tested first, so a rejected add fails without the 10-second wait. Label1
  // must match the name in uri().
  if (status != 0 ||
      !waitFor([&] { return answers("localhost", peer->port_, "/ipp/print/Label1"); }, 10s)) {
    *reason = "lprint did not add its printer: " + out + tail(d / "lprint.log");
    return nullptr;
  }
  return peer;
}

// Also runs for a peer whose start failed. The server is asked to shut down, then stop() ends it
// if it is still there, and only then is the lock released, so the next lprint does not meet this
// one's socket.
LprintPeer::~LprintPeer() {
  if (server_.running()) {
    int status = 0;
    command({"shutdown"}, &status);
    waitFor([&] { return !server_.running(); }, 3s);
  }
  server_.stop();
  if (lock_ >= 0) ::close(lock_);  // releases the lock
}

std::string LprintPeer::uri() const {
  return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/Label1";
}

// Wraps the arguments: {"pause", "-d", "Label1"} on port 40001 runs "lprint pause -d Label1 -o
// server-port=40001". The list is taken by value, so the caller's copy is unchanged, and run's
// default deadline applies.
std::string LprintPeer::command(std::vector<std::string> args, int* status) {
  args.insert(args.begin(), "lprint");
  args.insert(args.end(), {"-o", "server-port=" + std::to_string(port_)});
  return run(args, status);
}

}  // namespace zopeer
