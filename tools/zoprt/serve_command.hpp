#pragma once
// zoprt serve's and zoprt collect's options, and the entry points of the module that runs
// them.
//
// The dashboard (its HTTP server, TLS, pages and polling pool) lives in libzoprt-serve.so,
// beside the zoprt binary in the build tree and in <libdir>/zoprt once installed. zoprt
// opens it only when `serve` or `collect` runs, so that no other command pays for loading
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "serve/limits.hpp"
#include "session.hpp"

namespace zoprt {

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";
  double interval = 2.0;
  unsigned demo = 0;
  unsigned maxWorkers = 0;  // 0: by the machine
  std::string tokenFile;
  bool quiet = false;
  std::size_t maxConnections = serve::ConnectionLimits{}.total;
  std::size_t maxClientConnections = serve::ConnectionLimits{}.perClient;
  double sessionIdleHours = 12;
  double headerTimeout =
      std::chrono::duration<double>(serve::ConnectionLimits{}.headerTimeout).count();
  std::string store;
  int retentionDays = 0;
  bool noHistory = false;
};

struct CollectArgs {
  double interval = 10.0;
  std::string store;
  int retentionDays = 0;
  std::uint64_t polls = 0;  // 0: until Ctrl-C
};

// What zoprt lends the module for stopping. The module holds its own copy of the tool's
// helpers, whose stop handler never sees a signal: zoprt's does (see interrupt.hpp).
struct ModuleHost {
  // StopHandler::onStop of zoprt: the action run at the first SIGINT or SIGTERM.
  void (*onStop)(std::function<void()> action) = nullptr;
  // InterruptGuard::requested of zoprt: whether a stop was asked for.
  bool (*stopRequested)() = nullptr;
};

// The module's entry points: each runs its command until it ends or a signal stops it, and
// throws as a subcommand does (UsageError, Interrupted, std::runtime_error).
using RunServeFunction = void(const SessionOptions&, const ServeArgs&, const ModuleHost&);
using RunCollectFunction = void(const SessionOptions&, const CollectArgs&, const ModuleHost&);
inline constexpr const char* kServeEntryPoint = "zoprtRunServe";
inline constexpr const char* kCollectEntryPoint = "zoprtRunCollect";
inline constexpr const char* kServeModuleName = "libzoprt-serve.so";

}  // namespace zoprt
