// zoprt serve: the printer manager in the browser. It watches every port the spooler has
// configured (the ports file, or the embedded simulated printer localhost/SIM1), or with
// --uri or a simulator option the one port of --server and --port; --demo N adds N
// simulated printers. It serves the dashboard at the address it prints until Ctrl-C or
// SIGTERM, which end it within about a second whatever a printer does (exit status 130).
//
// Built into the module libzoprt-serve.so, which zoprt loads only to run this command, so
// that the HTTP server and TLS cost nothing to every other command's start.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>

#include "commands.hpp"
#include "history/store.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "serve/server.hpp"
#include "serve/watched_ports.hpp"
#include "serve_command.hpp"

namespace zoprt {

namespace {

std::string urlOf(const serve::ListenAddress& listen, int port) {
  std::string host = listen.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

void runServe(const SessionOptions& options, const ServeArgs& args, const ModuleHost& host) {
  std::string error;
  const auto listen = serve::parseListenAddress(args.listen, &error);
  if (!listen) throw UsageError(error);
  if (args.interval < 0.05 || args.interval > 3600)
    throw UsageError("the poll interval must lie between 0.05 and 3600 seconds");

  serve::DashboardConfig config;
  config.listen = *listen;
  try {
    config.token = serve::loadToken(args.tokenFile);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
  if (!serve::isLoopbackHost(listen->host) && !config.token)
    throw UsageError("listening on " + listen->host +
                     " needs an access token: put it in a file given with --token-file, or in "
                     "the environment variable ZOPRT_SERVE_TOKEN");
  config.interval = std::chrono::milliseconds(static_cast<long>(args.interval * 1000));
  if (args.maxConnections < 1 || args.maxClientConnections < 1)
    throw UsageError("the connection limits must be at least 1");
  if (args.headerTimeout < 0.1 || args.headerTimeout > 3600)
    throw UsageError("the header time-out must lie between 0.1 and 3600 seconds");
  if (args.sessionIdleHours < 0.01 || args.sessionIdleHours > 24 * 365)
    throw UsageError("the session idle time must lie between 0.01 and 8760 hours");
  config.sessionIdle = std::chrono::seconds(static_cast<long>(args.sessionIdleHours * 3600));
  config.limits.total = args.maxConnections;
  config.limits.perClient = std::min(args.maxClientConnections, args.maxConnections);
  config.limits.headerTimeout =
      std::chrono::milliseconds(static_cast<long>(args.headerTimeout * 1000));
  config.log = args.quiet ? nullptr : &std::cerr;
  config.pool.maxWorkers = args.maxWorkers;
  if (!args.noHistory) {
    try {
      config.history = history::loadStoreConfig();
    } catch (const history::StoreError& e) {
      throw UsageError(e.what());
    }
    if (!args.store.empty()) config.history->location = args.store;
    if (args.retentionDays > 0) config.history->retentionDays = args.retentionDays;
    config.historyLog = &std::cerr;  // a store that cannot be written is always told
  }

  Session session(options);
  std::vector<serve::PortRef> ports = serve::watchedPorts(options, session, "zoprt serve");
  std::vector<std::string> demoPorts;
  for (unsigned i = 1; i <= args.demo; ++i) {
    const std::string port = "DEMO" + std::to_string(i);
    auto sim =
        zosim::attach("localhost", port, i % 2 == 0 ? zosim::Model::AugBidi : zosim::Model::Bidi);
    demoPorts.push_back(port);
    ports.push_back({"localhost", port, std::move(sim)});
  }

  bool interrupted = false;
  {
    serve::Dashboard dashboard(std::move(ports), config);
    const int port = dashboard.bind();
    std::cout << "zoprt serve: the dashboard is at " << urlOf(*listen, port) << " (Ctrl-C stops it)"
              << std::endl;
    if (config.history)
      std::cout << "zoprt serve: recording the history in "
                << history::maskedLocation(config.history->location.empty()
                                               ? history::defaultStorePath()
                                               : config.history->location)
                << std::endl;
    // Ctrl-C and SIGTERM stop the server from zoprt's stop handler; if the server does not
    // let go within its grace time, the handler ends the process (status 130).
    host.onStop([&dashboard] { dashboard.stop(); });
    dashboard.run();
    host.onStop({});
    const bool signalled = host.stopRequested();
    // A worker still inside an exchange with a hung printer is not waited for: the
    // process ends now, without running the exit handlers under that worker's feet.
    if (!dashboard.fleet().stop()) {
      std::cout.flush();
      std::cerr.flush();
      std::_Exit(signalled ? kExitInterrupted : kExitFailed);
    }
    interrupted = signalled;
  }
  for (const auto& port : demoPorts) spooler::unregisterBackend("localhost", port);
  if (interrupted) throw Interrupted("");
}

}  // namespace

}  // namespace zoprt

extern "C" __attribute__((visibility("default"))) void zoprtRunServe(
    const zoprt::SessionOptions& options, const zoprt::ServeArgs& args,
    const zoprt::ModuleHost& host) {
  zoprt::runServe(options, args, host);
}
