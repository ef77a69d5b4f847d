#include "listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zoprt::serve {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Descriptors kept back from the connection limit: the printers' connections, the state
// and setup files, the listener, the gate itself.
constexpr rlim_t kDescriptorReserve = 256;
constexpr rlim_t kDescriptorCeiling = 1 << 20;
// How often the gate looks for connections whose time is up.
constexpr auto kSweepInterval = 200ms;
// How long a refused connection is drained before it is closed.
constexpr auto kDrainTime = 2s;

// The accept loop of httplib hands each connection to its task queue: this one runs the
// task at once, on the accept thread, where the gate only admits it.
class AdmitAtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

std::string addressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// Waits until `fd` is ready for `events` or `timeout` passes; false on time-out or error.
bool waitReady(int fd, short events, Clock::duration timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

void sendRefusal(int fd, std::string_view status, std::string_view message, bool retry) {
  const std::string body = "{\"error\":\"" + std::string(message) + "\"}";
  std::string reply = "HTTP/1.1 " + std::string(status) +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (retry) reply += "Retry-After: 5\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Best effort: a client that does not read its answer gets none.
  [[maybe_unused]] const ssize_t n =
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

struct GatedServer::Connection {
  int fd = -1;
  std::string client;
  int clientPort = 0;
  std::string local;
  int localPort = 0;
  std::string buffer;  // received and not yet given to httplib
  Clock::time_point deadline;
  std::size_t headLength = 0;  // of the request that is ready
  std::size_t bodyLength = 0;
  // Refused: the answer is sent and what the client still sends is read and dropped until
  // it closes or the deadline passes, so that closing with unread bytes does not reset
  // the connection before the client has read why.
  bool draining = false;
};

namespace {

// One request's view of a connection for httplib: the bytes the gate has buffered first,
// then the socket, every read bounded by the I/O time-out and the request's deadline.
template <typename Connection>
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, Clock::duration io, Clock::time_point deadline)
      : c_(connection), io_(io), deadline_(deadline) {}

  bool is_readable() const override {
    return used_ < c_.buffer.size() || waitReady(c_.fd, POLLIN, readWindow());
  }
  bool is_writable() const override { return waitReady(c_.fd, POLLOUT, io_); }

  ssize_t read(char* ptr, size_t size) override {
    if (used_ < c_.buffer.size()) {
      const std::size_t n = std::min(size, c_.buffer.size() - used_);
      std::memcpy(ptr, c_.buffer.data() + used_, n);
      used_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      if (!waitReady(c_.fd, POLLIN, readWindow())) return -1;
      const ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) consumed_ += static_cast<std::size_t>(n);
      return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    while (true) {
      if (!waitReady(c_.fd, POLLOUT, io_)) return -1;
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.clientPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }

  std::size_t bufferedUsed() const { return used_; }
  std::size_t consumed() const { return consumed_; }

 private:
  Clock::duration readWindow() const {
    return std::max<Clock::duration>(Clock::duration::zero(),
                                     std::min<Clock::duration>(io_, deadline_ - Clock::now()));
  }

  Connection& c_;
  Clock::duration io_;
  Clock::time_point deadline_;
  std::size_t used_ = 0;
  std::size_t consumed_ = 0;
};

using Head = HeadCheck::Verdict;

// Checks the connection's buffered bytes and keeps the lengths of a head that is ready.
template <typename Connection>
Head inspectHead(Connection& c, const ConnectionLimits& limits) {
  const HeadCheck check = checkRequestHead(c.buffer, limits);
  if (check.verdict == Head::ready) {
    c.headLength = check.headLength;
    c.bodyLength = check.bodyLength;
  }
  return check.verdict;
}

}  // namespace

ConnectionLimits effectiveLimits(ConnectionLimits limits) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = std::min(files.rlim_max, kDescriptorCeiling);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    const rlim_t usable = files.rlim_cur > 2 * kDescriptorReserve
                              ? files.rlim_cur - kDescriptorReserve
                              : files.rlim_cur / 2;
    limits.total = std::min<std::size_t>(limits.total, static_cast<std::size_t>(usable));
  }
  limits.total = std::max<std::size_t>(limits.total, 1);
  limits.perClient = std::clamp<std::size_t>(limits.perClient, 1, limits.total);
  limits.workers = std::max<std::size_t>(limits.workers, 1);
  return limits;
}

GatedServer::GatedServer(ConnectionLimits limits) : limits_(limits) {
  // The interface hands over the task queue as a raw pointer, which it owns.
  new_task_queue = [] { return new AdmitAtOnce; };
  // A listener takes its address alone: SO_REUSEADDR only, as usual, so that a restart
  // need not wait for old connections; never SO_REUSEPORT, which would let a second
  // server share the port and its clients.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error(std::string("cannot set up the connection gate: ") +
                             std::strerror(errno));
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  gate_ = std::thread([this] { gateLoop(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

GatedServer::~GatedServer() {
  stop();
  shutdownGate();
  ::close(epoll_);
  ::close(wake_);
}

void GatedServer::widenBacklog() {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

std::size_t GatedServer::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void GatedServer::shutdownGate() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  readyChanged_.notify_all();
  if (gate_.joinable()) gate_.join();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  std::vector<std::shared_ptr<Connection>> left;
  {
    std::lock_guard lock(mutex_);
    for (auto& [fd, connection] : waiting_) left.push_back(connection);
    waiting_.clear();
    left.insert(left.end(), ready_.begin(), ready_.end());
    ready_.clear();
  }
  for (const auto& connection : left) release(connection);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  admit(sock);
  return true;
}

void GatedServer::admit(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
    connection->client = addressText(peer, connection->clientPort);
  sockaddr_storage self{};
  length = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0)
    connection->local = addressText(self, connection->localPort);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  const char* refusal = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      refusal = "the dashboard is stopping";
    else if (open_ >= limits_.total)
      refusal = "too many open connections; try again later";
    else if (perClient_[connection->client] >= limits_.perClient)
      refusal = "too many open connections from your address; try again later";
    if (refusal == nullptr) {
      ++open_;
      ++perClient_[connection->client];
      connection->deadline = Clock::now() + limits_.headerTimeout;
      waiting_[fd] = connection;
    } else if (perClient_[connection->client] == 0) {
      perClient_.erase(connection->client);
    }
  }
  if (refusal != nullptr) {
    sendRefusal(fd, "503 Service Unavailable", refusal, true);
    ::close(fd);
    return;
  }
  watch(connection);
}

void GatedServer::watch(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    waiting_[connection->fd] = connection;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.fd = connection->fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &event) != 0 &&
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection->fd, &event) != 0) {
    {
      std::lock_guard lock(mutex_);
      waiting_.erase(connection->fd);
    }
    release(connection);
  }
}

void GatedServer::release(const std::shared_ptr<Connection>& connection) {
  if (connection->fd < 0) return;
  ::close(connection->fd);
  connection->fd = -1;
  std::lock_guard lock(mutex_);
  --open_;
  auto it = perClient_.find(connection->client);
  if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

void GatedServer::refuse(int fd, const char* status, const char* message) {
  sendRefusal(fd, status, message, false);
}

// Hands a connection whose head is whole to the workers, or refuses it and leaves it to
// drain. True when the connection left the gate's watch.
bool GatedServer::examine(const std::shared_ptr<Connection>& connection) {
  const Head head = inspectHead(*connection, limits_);
  if (head == Head::incomplete) return false;
  if (head == Head::ready) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(connection);
    }
    readyChanged_.notify_one();
    return true;
  }
  switch (head) {
    case Head::tooLong:
      refuse(connection->fd, "431 Request Header Fields Too Large", "the request head is too long");
      break;
    case Head::tooLarge:
      refuse(connection->fd, "413 Payload Too Large",
             ("the request body is longer than " + std::to_string(limits_.maxBodyBytes) + " bytes")
                 .c_str());
      break;
    case Head::chunked:
      refuse(connection->fd, "411 Length Required",
             "a request body needs a Content-Length (chunked bodies are refused)");
      break;
    case Head::twoHosts:
      refuse(connection->fd, "400 Bad Request", "the request has more than one Host header");
      break;
    default:
      refuse(connection->fd, "400 Bad Request", "the request's Content-Length is not valid");
      break;
  }
  connection->buffer.clear();
  connection->draining = true;
  connection->deadline = Clock::now() + kDrainTime;
  return false;
}

void GatedServer::gateLoop() {
  std::vector<epoll_event> events(256);
  std::string chunk(16 * 1024, '\0');
  auto lastSweep = Clock::now();
  while (true) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(kSweepInterval.count()));
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == wake_) continue;
      std::shared_ptr<Connection> connection;
      {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) continue;
        connection = it->second;
      }
      bool gone = false;
      // A draining client that sends fast is read in turns, so that it cannot hold the gate.
      std::size_t budget = 16 * chunk.size();
      while (budget > 0 &&
             (connection->draining || connection->buffer.size() <= limits_.maxHeadBytes)) {
        // A head is read no further than one byte past its limit, so that a connection
        // holds at most that much.
        const std::size_t room =
            connection->draining
                ? chunk.size()
                : std::min(chunk.size(), limits_.maxHeadBytes + 1 - connection->buffer.size());
        const ssize_t got = ::recv(fd, chunk.data(), room, 0);
        if (got > 0) {
          budget -= std::min(budget, static_cast<std::size_t>(got));
          if (!connection->draining)
            connection->buffer.append(chunk.data(), static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      {
        std::lock_guard lock(mutex_);
        waiting_.erase(fd);
      }
      if (connection->draining && !gone) {
        watch(connection);  // re-armed: it drains on
        continue;
      }
      // Out of the watch before a worker may have it: a worker that is done with it at
      // once gives it back with watch(), which must find it unregistered.
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      if (gone)
        release(connection);
      else if (!examine(connection))
        watch(connection);
    }
    const auto now = Clock::now();
    if (now - lastSweep < kSweepInterval) continue;
    lastSweep = now;
    std::vector<std::shared_ptr<Connection>> late;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second->deadline <= now) {
          late.push_back(it->second);
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& connection : late) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
      release(connection);
    }
  }
}

void GatedServer::workerLoop() {
  while (true) {
    std::shared_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex_);
      readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      if (stopping_) return;
      connection = std::move(ready_.front());
      ready_.pop_front();
    }
    serveOne(connection);
  }
}

void GatedServer::serveOne(const std::shared_ptr<Connection>& connection) {
  while (true) {
    ConnectionStream<Connection> stream(*connection, limits_.ioTimeout,
                                        Clock::now() + limits_.bodyTimeout);
    bool closed = false;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    const bool ok = process_request(stream, stopping, closed, nullptr);
    connection->buffer.erase(0, stream.bufferedUsed());
    // A body that a handler did not read (a refused request) would be taken for the next
    // request: such a connection is closed.
    const bool whole = stream.consumed() >= connection->headLength + connection->bodyLength;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    if (!ok || closed || !whole || stopping) {
      release(connection);
      return;
    }
    connection->deadline = Clock::now() + limits_.headerTimeout;
    const Head head = inspectHead(*connection, limits_);
    if (head == Head::ready) continue;  // a pipelined request, already whole
    if (head == Head::incomplete) return watch(connection);
    examine(connection);  // refuses it; it drains in the gate
    return watch(connection);
  }
}

}  // namespace zoprt::serve
