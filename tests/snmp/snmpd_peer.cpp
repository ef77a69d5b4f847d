/*
 * Builds Printer MIB data sets and runs a private snmpd child process that serves them to tests.
 * MibData collects OIDs with their types and values, and json() turns them into the data.json that
 * the handler script reads. startOnce() fills a temporary folder with that file and an snmpd.conf,
 * forks snmpd and polls it with the snmpget tool until it answers; start() repeats this on a new
 * port when the child dies early. The folder, port and process id live in the SnmpdPeer, whose
 * destructor ends the child before it deletes the folder.
 */
#include "snmpd_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace zosnmp_test {

namespace {

const std::string kHandler = ZO_SNMP_AGENT_SCRIPT;

// Two lowercase digits a byte with single spaces between them: {0x20, 0x00} becomes "20 00", and
// an empty vector gives an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// The text goes to a side file in the same folder and is then renamed over the target, so a
// handler reading data.json in the middle of a test sees the whole old set or the whole new one.
// The inner block closes the stream before the rename.
bool writeFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Looks in fixed folders instead of PATH, since the sbin folders that hold daemons are often
// absent from an ordinary user's PATH.
bool onPath(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"})
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Returns what the shell command wrote to standard output, without trailing newlines and spaces,
// so that tests can compare values exactly. The exit status is dropped: a command that fails
// silently, or cannot be started, gives an empty string.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

MibData& MibData::text(const std::string& oid, const std::string& value) {
  values_[oid] = {"string", value};
  return *this;
}
// The number goes to integers_ and the text half of the pair stays empty, because json() takes the
// value from integers_ whenever the OID has an entry there. gauge() does the same and differs only
// in the pass type.
MibData& MibData::integer(const std::string& oid, long long value) {
  values_[oid] = {"integer", ""};
  integers_[oid] = value;
  return *this;
}
MibData& MibData::gauge(const std::string& oid, long long value) {
  values_[oid] = {"gauge", ""};
  integers_[oid] = value;
  return *this;
}
MibData& MibData::octets(const std::string& oid, const std::vector<std::uint8_t>& value) {
  values_[oid] = {"octet", hex(value)};
  return *this;
}
MibData& MibData::objectId(const std::string& oid, const std::string& value) {
  values_[oid] = {"objectid", value};
  return *this;
}
MibData& MibData::typed(const std::string& oid, const std::string& passType,
                        const std::string& value) {
  values_[oid] = {passType, value};
  // A number left from an earlier integer() or gauge() call would win over this value in json(),
  // so it has to go.
  integers_.erase(oid);
  return *this;
}
MibData& MibData::writable(const std::string& oid) {
  writable_.push_back(oid);
  return *this;
}
MibData& MibData::erase(const std::string& oid) {
  values_.erase(oid);
  integers_.erase(oid);
  // writable() appends without looking for duplicates; std::erase removes every copy of the OID.
  // Setting the object again after erase() therefore leaves it read-only.
  std::erase(writable_, oid);
  return *this;
}

// Each OID maps to a two-element array of type and value. Numbers are written as JSON numbers and
// the rest as strings, for example ["integer", 3] beside ["string", "Ops desk"].
std::string MibData::json() const {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [oid, tv] : values_) {
    auto it = integers_.find(oid);
    if (it != integers_.end())
      values[oid] = {tv.first, it->second};
    else
      values[oid] = {tv.first, tv.second};
  }
  return nlohmann::json{{"values", values}, {"writable", writable_}, {"stuck", stuck_}}.dump();
}

// The tests compare against these exact values, so a change here changes their expectations. Each
// prefix ends in a dot and takes column and index: gen + "13.1" is the console lock object, which
// the lock test sees go from 3 to 4 and back.
MibData standardPrinter() {
  const std::string dev = ".1.3.6.1.2.1.25.3.2.1.", hrp = ".1.3.6.1.2.1.25.3.5.1.",
                    sw = ".1.3.6.1.2.1.25.6.3.1.2.", gen = ".1.3.6.1.2.1.43.5.1.1.",
                    in = ".1.3.6.1.2.1.43.8.2.1.", out = ".1.3.6.1.2.1.43.9.2.1.",
                    mk = ".1.3.6.1.2.1.43.10.2.1.", sup = ".1.3.6.1.2.1.43.11.1.1.",
                    itp = ".1.3.6.1.2.1.43.15.1.1.", disp = ".1.3.6.1.2.1.43.16.5.1.2.1.";
  MibData d;
  d.objectId(dev + "2.1", ".1.3.6.1.2.1.25.3.1.5")
      .text(dev + "3.1", "Zo LaserWriter 4200")
      .integer(dev + "5.1", 2)
      .integer(hrp + "1.1", 3)
      .octets(hrp + "2.1", {0x00, 0x00})
      .text(sw + "1", "ENG 4.2.1")
      .text(sw + "2", "PNL: 1.07")
      .integer(gen + "2.1", 1)
      .writable(gen + "2.1")
      .integer(gen + "3.1", 1)
      .writable(gen + "3.1")
      .text(gen + "4.1", "Ops desk")
      .writable(gen + "4.1")
      .text(gen + "5.1", "ACME Service")
      .writable(gen + "5.1")
      .integer(gen + "6.1", 1)
      .writable(gen + "6.1")
      .integer(gen + "7.1", 1)
      .writable(gen + "7.1")
      .integer(gen + "13.1", 3)
      .writable(gen + "13.1")
      .text(gen + "16.1", "LaserWriter 4200")
      .text(gen + "17.1", "ZL4200-0042");
  struct Input {
    int index, type, max, level;
    const char* media;
    const char* name;
  };
  for (const Input& i :
       {Input{1, 3, 250, 120, "A4", "Tray 1"}, Input{2, 4, 500, 500, "Letter", "Tray 2"},
        Input{3, 5, 50, -3, "Envelope DL", "Bypass"}}) {
    // The table has a two-part index, so tray 2 gets the suffix ".1.2" and its name lands at in +
    // "13.1.2". Of these columns only the media name, 12, may be set.
    const std::string row = ".1." + std::to_string(i.index);
    d.integer(in + "2" + row, i.type)
        .integer(in + "8" + row, 8)
        .integer(in + "9" + row, i.max)
        .integer(in + "10" + row, i.level)
        .integer(in + "11" + row, 0)
        .text(in + "12" + row, i.media)
        .writable(in + "12" + row)
        .text(in + "13" + row, i.name);
  }
  d.integer(out + "2.1.1", 3)
      .integer(out + "4.1.1", 250)
      .integer(out + "5.1.1", 200)
      .integer(out + "6.1.1", 0)
      .text(out + "7.1.1", "Top Bin");
  d.integer(mk + "3.1.1", 7)
      .integer(mk + "4.1.1", 12345)
      .integer(mk + "5.1.1", 321)
      .integer(mk + "8.1.1", 3)
      .integer(mk + "10.1.1", 600);
  // Column 8 is the capacity and column 9 the level: 800 of 1000 is a toner at 80 %. For the waste
  // box below, the level counts the room left, so 90 of 100 means 10 % full.
  d.integer(sup + "4.1.1", 3)
      .integer(sup + "5.1.1", 3)
      .text(sup + "6.1.1", "Black Toner")
      .integer(sup + "8.1.1", 1000)
      .integer(sup + "9.1.1", 800);
  d.integer(sup + "4.1.2", 4)
      .integer(sup + "5.1.2", 4)
      .text(sup + "6.1.2", "Waste Toner Box")
      .integer(sup + "8.1.2", 100)
      .integer(sup + "9.1.2", 90);
  d.integer(itp + "2.1.1", 3)
      .text(itp + "3.1.1", "PCL5e")
      .text(itp + "4.1.1", "5e")
      .text(itp + "5.1.1", "PCL 5e");
  d.integer(itp + "2.1.2", 6).text(itp + "4.1.2", "3010.108").text(itp + "5.1.2", "PostScript 3");
  d.integer(itp + "2.1.3", 47).text(itp + "4.1.3", "2.1").text(itp + "5.1.3", "PCL XL");
  d.text(disp + "1", "Ready").text(disp + "2", "Tray 1: A4");
  return d;
}

// The caller owns the returned descriptor and must close it. On failure *port is 0.
int boundLoopbackUdp(std::uint16_t* port) {
  *port = 0;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  // sin_port stays 0 from the initialisation, which makes bind pick a free port; getsockname then
  // reads back which one it was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Gives 0 when no socket could be bound. The port is only known to be free at the moment of the
// call, since closing the socket releases it.
std::uint16_t freeUdpPort() {
  std::uint16_t port = 0;
  const int fd = boundLoopbackUdp(&port);
  if (fd >= 0) close(fd);
  return port;
}

std::unique_ptr<SnmpdPeer> SnmpdPeer::start(const MibData& data, std::string* reason) {
  return start(data, "", reason);
}

std::unique_ptr<SnmpdPeer> SnmpdPeer::start(const MibData& data, const std::string& moreConfig,
                                            std::string* reason) {
  // The free port may be taken by another test between the probe and snmpd's bind: then
  // snmpd exits and a fresh port is tried, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool exited = false;
    auto peer = startOnce(data, moreConfig, reason, &exited);
    // Only a child that exited is worth another port. A missing program, a failed fork or a
    // time-out returns at once with its reason.
    if (peer || !exited) return peer;
  }
  return nullptr;
}

std::unique_ptr<SnmpdPeer> SnmpdPeer::startOnce(const MibData& data, const std::string& moreConfig,
                                                std::string* reason, bool* exited) {
  if (!onPath("snmpd") || !onPath("snmpget")) {
    *reason = "snmpd or snmpget is not installed (packages snmpd, snmp)";
    return nullptr;
  }
  if (access("/usr/bin/python3", X_OK) != 0) {
    *reason = "/usr/bin/python3 is missing (it runs the Printer MIB handler)";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used. From here on, each early return
  // destroys the peer, which also cleans up its folder and any running child.
  std::unique_ptr<SnmpdPeer> peer(new SnmpdPeer());
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // string literal.
  char pattern[] = "/tmp/zoprt-snmpd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *reason = "cannot create a temporary folder";
    return nullptr;
  }
  peer->folder_ = pattern;
  peer->port_ = freeUdpPort();
  const std::string& d = peer->folder_;
  peer->write(data);
  std::ostringstream conf;
  // The agent listens on loopback only. The pass phrases contain spaces and so are quoted in the
  // createUser lines.
  conf << "agentAddress udp:127.0.0.1:" << peer->port_ << "\n"
       << "rocommunity public 127.0.0.1\n"
       << "rwcommunity private 127.0.0.1\n"
       << "maxGetbulkResponses 4000\n"
       << "createUser " << kV3User << " SHA \"" << kV3AuthPass << "\" AES \"" << kV3PrivPass
       << "\"\n"
       << "createUser " << kV3AuthUser << " SHA \"" << kV3AuthPass << "\"\n"
       << "rwuser " << kV3User << " priv\n"
       << "rouser " << kV3AuthUser << " auth\n"
       << moreConfig;
  // Requests under these four subtrees go to the Python handler, which gets the path of data.json
  // as its argument; the rest stays with snmpd itself.
  for (const char* tree :
       {".1.3.6.1.2.1.43", ".1.3.6.1.2.1.25.3.5", ".1.3.6.1.2.1.25.3.2", ".1.3.6.1.2.1.25.6.3"})
    conf << "pass_persist -p 10 " << tree << " /usr/bin/python3 " << kHandler << " " << d
         << "/data.json\n";
  if (!writeFile(d + "/snmpd.conf", conf.str())) {
    *reason = "cannot write the configuration";
    return nullptr;
  }
  // The child's environment and arguments are made before fork: the child only execs.
  std::vector<std::string> env;
  // Inherited copies of the two variables are left out so that the values added below are the only
  // ones the child sees.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    if (item.rfind("MIBS=", 0) != 0 && item.rfind("SNMP_PERSISTENT_DIR=", 0) != 0)
      env.push_back(item);
  }
  env.push_back("MIBS=");
  env.push_back("SNMP_PERSISTENT_DIR=" + d + "/persist");
  // The pointers refer to the strings inside env, so they are collected only once env is complete:
  // a later push_back could move the strings. The same holds for args and argv.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = d + "/log", config = d + "/snmpd.conf";
  // -f keeps snmpd in the foreground, so the forked process id stays that of the agent and can be
  // waited for. -I with the leading minus leaves out the built-in host modules whose tables the
  // handler serves, and -C with -c makes this configuration the only one read.
  std::vector<std::string> args = {"snmpd", "-f", "-Lf", log, "-I", "-hr_print,hr_device,hr_swinst",
                                   "-C",    "-c", config};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execve does not search PATH, so the full path is worked out here, before the fork; the first
  // folder that has snmpd wins.
  std::string program;
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"})
    if (program.empty() && access((std::string(dir) + "/snmpd").c_str(), X_OK) == 0)
      program = std::string(dir) + "/snmpd";
  const pid_t pid = fork();
  if (pid < 0) {
    *reason = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the parent then sees a child that exited.
    _exit(127);
  }
  // Set before the wait, because waitUntilAnswering() watches this process and the destructor must
  // be able to stop it.
  peer->pid_ = pid;
  if (!peer->waitUntilAnswering()) {
    *exited = peer->pid_ < 0;
    // The log is read now because destroying the peer on return deletes the folder.
    std::ifstream logFile(d + "/log");
    std::string text((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    *reason = "snmpd did not answer within 10 s; its log: " + text.substr(0, 400);
    return nullptr;
  }
  return peer;
}

// True once the agent and its handler both answer. The deadline is checked between tries, so the
// last snmpget may run a little past it.
bool SnmpdPeer::waitUntilAnswering() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its id may be reused, so the destructor must no longer
      // signal it.
      pid_ = -1;
      return false;
    }
    // This is the device description that standardPrinter() sets. A data set given to start() must
    // contain it, or the wait runs to its deadline.
    if (!snmpget(".1.3.6.1.2.1.25.3.2.1.3.1").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

SnmpdPeer::~SnmpdPeer() {
  // The check matters beyond tidiness: kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means still running, so the loop ends when the child is reaped or waitpid fails. After
    // 5 s SIGKILL follows, and the blocking waitpid then collects the child.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!folder_.empty()) {
    // The error_code form keeps a failed removal from throwing out of the destructor. It comes
    // after the child has ended, as snmpd keeps its log and persistent files in this folder.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string SnmpdPeer::uri(const std::string& community) const {
  return "snmp://" + community + "@127.0.0.1:" + std::to_string(port_);
}

void SnmpdPeer::write(const MibData& data) { writeFile(folder_ + "/data.json", data.json()); }

std::string SnmpdPeer::snmpget(const std::string& oid) const {
  // -Ov prints type and value without the OID. With 0.3 s a try and two retries, a silent agent
  // costs about 0.9 s. The tool gets a persistent folder apart from the agent's.
  const std::string command =
      "MIBS= SNMP_PERSISTENT_DIR='" + folder_ +
      "/tools' snmpget -Ov -t 0.3 -r 2 -v2c -c public 127.0.0.1:" + std::to_string(port_) + " " +
      oid + " 2>/dev/null";
  std::string out = capture(command);
  // Over v2c a missing object is reported as text on standard output and not as a failure, so it
  // is turned into the empty result here.
  if (out.find("No Such") != std::string::npos) return {};
  return out;
}

}  // namespace zosnmp_test
