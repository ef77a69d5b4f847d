#pragma once
// GatedServer: the dashboard's HTTP server with a gate in front of its request handling.
//
// cpp-httplib gives each accepted connection a pool thread that blocks reading it, so a
// few thousand idle or slow clients starve every other request. Here the accept loop
// only admits a connection: one thread watches every admitted connection with epoll
// until its request head (request line and headers) has arrived whole, and only then a
// worker runs the request through httplib's routing. Between two requests of a kept-alive
// connection the connection goes back to the gate, so an idle connection never holds a
// worker. The gate enforces:
//   - at most `total` open connections, and `perClient` from one client address; one
//     over a limit is answered 503 with Retry-After and closed at once;
//   - the whole request head within `headerTimeout` (also the longest idle time between
//     two requests); a head that is late or longer than `maxHeadBytes` closes the
//     connection;
//   - a body announced longer than `maxBodyBytes` is answered 413 before any of it is
//     read, a chunked body 411, and a head with two Host headers 400;
//   - a body must arrive whole within `bodyTimeout`.
//
// Ownership: the server owns the gate thread, the workers and every admitted socket.
// Threading: configure (routes, handlers) before listen_after_bind(); stop() may be
// called from any thread; the destructor stops the gate and joins the workers.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "limits.hpp"
#include "request_head.hpp"

namespace zoprt::serve {

class GatedServer : public httplib::Server {
 public:
  explicit GatedServer(ConnectionLimits limits);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  const ConnectionLimits& limits() const { return limits_; }
  // Open connections now, for the tests and /metrics.
  std::size_t openConnections() const;
  // After a bind: a listen queue as long as the system allows (httplib asks for 5), so
  // that a burst of connections is not slowed by dropped handshakes.
  void widenBacklog();
  // Ends the gate and the workers (after httplib's stop()); idempotent.
  void shutdownGate();

 private:
  struct Connection;
  bool process_and_close_socket(socket_t sock) override;

  void admit(int fd);
  void gateLoop();
  void workerLoop();
  // Looks at what a waiting connection has sent; true when it was handed on or closed.
  bool examine(const std::shared_ptr<Connection>& connection);
  void watch(const std::shared_ptr<Connection>& connection);
  void refuse(int fd, const char* status, const char* message);
  void release(const std::shared_ptr<Connection>& connection);
  void serveOne(const std::shared_ptr<Connection>& connection);

  ConnectionLimits limits_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd that ends the gate's wait

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::unordered_map<int, std::shared_ptr<Connection>> waiting_;  // in the gate, by socket
  std::map<std::string, std::size_t> perClient_;
  std::size_t open_ = 0;
  std::deque<std::shared_ptr<Connection>> ready_;
  std::condition_variable readyChanged_;

  std::thread gate_;
  std::vector<std::thread> workers_;
};

}  // namespace zoprt::serve
