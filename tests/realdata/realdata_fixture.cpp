/*
 * Turns recorded printer data into live test sources: a text walk becomes the data of an SNMP test
 * agent, and a stored IPP response is served over HTTP on a loopback port. IppReplay::start has
 * the listener and the wake pipe ready before it starts the accept thread, so clients can connect
 * to uri() as soon as it returns. serve() gives each connection a thread, in which answer() reads
 * requests and sends replies carrying the request's own id. One byte in the wake pipe, never read,
 * ends all these threads.
 */
#include "realdata_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zorealdata {

namespace {

// The subtrees that the test agent's handler serves.
const char* const kServedTrees[] = {"1.3.6.1.2.1.43.", "1.3.6.1.2.1.25.3.5.", "1.3.6.1.2.1.25.3.2.",
                                    "1.3.6.1.2.1.25.6.3."};

std::vector<std::uint8_t> hexBytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Takes two digits at a time: "0aff" gives 0x0A and 0xFF. A single digit left at the end is not
  // converted, and stoi throws on a pair that does not start as a number.
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return out;
}

bool sendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // send() may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
    // client into an error return; otherwise SIGPIPE could end the whole test process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, so bytes above 0x7F must go through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A successful response with the operation attributes only, for operations other than
// Get-Printer-Attributes.
// The request-id is set by the caller.
std::vector<std::uint8_t> emptyResponse() {
  // The eight header bytes are the version, here 2.0, a status of zero for success, and the
  // request-id in bytes 4 to 7, which answer() fills in. Tag 0x01 opens the operation attributes
  // and 0x03 ends the message.
  std::vector<std::uint8_t> out(8, 0);
  out[0] = 0x02;
  out.push_back(0x01);
  // Each length is two bytes with the high one fixed at 0, so names and values must stay below 256
  // bytes; "utf-8" is preceded by 0 and 5.
  auto attribute = [&](std::uint8_t tag, const std::string& name, const std::string& value) {
    out.push_back(tag);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    for (char ch : name) out.push_back(static_cast<std::uint8_t>(ch));
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    for (char ch : value) out.push_back(static_cast<std::uint8_t>(ch));
  };
  attribute(0x47, "attributes-charset", "utf-8");
  attribute(0x48, "attributes-natural-language", "en-us");
  out.push_back(0x03);
  return out;
}

}  // namespace

std::filesystem::path dataFolder() { return ZO_REALDATA_DIR; }

zosnmp_test::MibData mibDataFromSnmprec(const std::filesystem::path& walk) {
  std::ifstream in(walk);
  if (!in) throw std::runtime_error("cannot read " + walk.string());
  zosnmp_test::MibData data;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto first = line.find('|');
    // A missing first bar makes `second` npos as well, so the one test below catches both cases.
    const auto second = first == std::string::npos ? first : line.find('|', first + 1);
    if (second == std::string::npos)
      throw std::runtime_error(walk.string() + ":" + std::to_string(number) +
                               ": not OID|TYPE|VALUE");
    const std::string oid = line.substr(0, first);
    const std::string type = line.substr(first + 1, second - first - 1);
    // Everything after the second bar belongs to the value, further bars included.
    const std::string value = line.substr(second + 1);
    // Lines outside the served trees are dropped before their type is looked at, so an unknown
    // type stops the load only inside them. The final dot in each prefix keeps "43." from matching
    // a sibling such as 430.
    if (std::none_of(std::begin(kServedTrees), std::end(kServedTrees),
                     [&](const char* tree) { return oid.rfind(tree, 0) == 0; }))
      continue;
    const std::string name = "." + oid;
    if (type == "2")
      data.integer(name, std::stoll(value));
    else if (type == "4")
      data.octets(name, std::vector<std::uint8_t>(value.begin(), value.end()));
    else if (type == "4x")
      data.octets(name, hexBytes(value));
    else if (type == "6")
      data.objectId(name, "." + value);
    else if (type == "64")
      data.typed(name, "ipaddress", value);
    else if (type == "65")
      data.typed(name, "counter", value);
    else if (type == "66")
      data.gauge(name, std::stoll(value));
    else if (type == "67")
      data.typed(name, "timeticks", value);
    else if (type == "70")
      data.typed(name, "counter64", value);
    else
      throw std::runtime_error(walk.string() + ":" + std::to_string(number) + ": type " + type);
  }
  return data;
}

std::unique_ptr<IppReplay> IppReplay::start(const std::filesystem::path& response,
                                            std::string* reason) {
  std::ifstream in(response, std::ios::binary);
  if (!in) {
    *reason = "cannot read " + response.string();
    return nullptr;
  }
  std::unique_ptr<IppReplay> replay(new IppReplay);
  replay->response_.assign(std::istreambuf_iterator<char>(in), {});
  // answer() overwrites bytes 4 to 7 of its copy, so a shorter response must not get past this
  // point.
  if (replay->response_.size() < 8) {
    *reason = response.string() + " is no IPP response";
    return nullptr;
  }
  replay->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, which lets the system choose a free one; getsockname then writes the chosen
  // port back into `address`.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (replay->listener_ < 0 ||
      ::bind(replay->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(replay->listener_, 8) != 0 ||
      ::getsockname(replay->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(replay->wake_, O_CLOEXEC) != 0) {
    *reason = "cannot listen on loopback";
    return nullptr;
  }
  replay->port_ = ntohs(address.sin_port);
  // Started last, when every member that serve() uses is set. The raw pointer stays good because
  // the object stays at its heap address and the destructor joins the thread.
  replay->thread_ = std::thread([r = replay.get()] { r->serve(); });
  return replay;
}

IppReplay::~IppReplay() {
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    // The accept thread must end first: it alone appends to connections_, so only then can the
    // list be walked. The descriptors are closed after all threads have stopped using them.
    thread_.join();
    for (std::thread& t : connections_) t.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string IppReplay::uri() const {
  return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print";
}

void IppReplay::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked ahead of the listener, so waiting clients cannot delay the end.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Each client keeps its connection open between requests: one thread each, all of them
    // ended by the wake pipe and joined by the destructor.
    connections_.emplace_back([this, connection] {
      answer(connection);
      ::close(connection);
    });
  }
}

// Answers the requests of one connection until the client closes it or the replay ends.
void IppReplay::answer(int connection) {
  std::string buffer;
  // More bytes into `buffer`; false when the connection or the replay ended.
  auto more = [&] {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Ten seconds without data also end the connection, and the wake pipe takes precedence over
    // data that is ready to read.
    if (::poll(fds, 2, 10000) <= 0 || fds[1].revents != 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return;
    const std::string head = lower(buffer.substr(0, end));
    // Bytes after the blank line stay in the buffer, since one recv may bring the body or even the
    // next request along with the head.
    buffer.erase(0, end + 4);
    // A client that sent this header may hold back its body until it gets the interim reply.
    if (head.find("expect: 100-continue") != std::string::npos) {
      const char* go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!sendAll(connection, go, std::strlen(go))) return;
    }
    std::string body;
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = buffer.find("\r\n")) == std::string::npos)
          if (!more()) return;
        const std::size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
        // Waits for the size line, the data and both line ends: in "5\r\nhello\r\n", eol is 1 and
        // 1 + 2 + 5 + 2 = 10 bytes are needed, then erased. The chunk of size 0 ends the body.
        while (buffer.size() < eol + 2 + size + 2)
          if (!more()) return;
        body += buffer.substr(eol + 2, size);
        buffer.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      std::size_t length = 0;
      if (const auto at = head.find("content-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 15));
      while (buffer.size() < length)
        if (!more()) return;
      body = buffer.substr(0, length);
      buffer.erase(0, length);
    }
    if (body.size() < 8) return;
    const auto* request = reinterpret_cast<const std::uint8_t*>(body.data());
    // Bytes 2 and 3 hold the operation, and 0x000B is Get-Printer-Attributes. The reply is a copy,
    // so connection threads share response_ without changing it.
    const bool printerAttributes = request[2] == 0x00 && request[3] == 0x0B;
    std::vector<std::uint8_t> reply = printerAttributes ? response_ : emptyResponse();
    for (std::size_t k = 4; k < 8; ++k) reply[k] = request[k];  // the request-id
    // Content-Length tells the client where the reply ends, so the connection can stay open for
    // its next request.
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
        std::to_string(reply.size()) + "\r\n\r\n";
    if (!sendAll(connection, header.data(), header.size()) ||
        !sendAll(connection, reply.data(), reply.size()))
      return;
  }
}

}  // namespace zorealdata
