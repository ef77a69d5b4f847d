// zoprt serve: the printer manager in the browser. It watches every port the spooler has
// configured (the ports file, or the embedded simulated printer localhost/SIM1), or with
// --uri or a simulator option the one port of --server and --port; --demo N adds N
// simulated printers. It serves the dashboard at the address it prints until Ctrl-C.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <thread>

#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "history/store.hpp"
#include "serve/server.hpp"

namespace zoprt {

namespace {

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";
  double interval = 2.0;
  unsigned demo = 0;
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

std::string urlOf(const serve::ListenAddress& listen, int port) {
  std::string host = listen.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

void runServe(const SessionOptions& options, const ServeArgs& args) {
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
  std::vector<serve::PortRef> ports;
  if (options.simulator || !options.uri.empty()) {
    ports.push_back({options.server, options.port,
                     session.hasSimulator() ? std::shared_ptr<zosim::SimulatedPrinter>(
                                                  &session.simulator(), [](auto*) {})
                                            : nullptr});
  } else {
    // Every port of the ports file, a bad line included (its card says what is wrong), or
    // the embedded default when there is no file.
    const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
    for (const auto& warning : file.warnings)
      std::cerr << "zoprt serve: warning: " << warning << "\n";
    for (const auto& bad : file.errors) std::cerr << "zoprt serve: " << bad.text() << "\n";
    if (!file.exists)
      for (const auto& entry : spooler::defaultPorts())
        ports.push_back({entry.computer, entry.port, nullptr});
    for (const auto& port : file.ports)
      ports.push_back({port.entry.computer, port.entry.port, nullptr});
  }
  std::vector<std::string> demoPorts;
  for (unsigned i = 1; i <= args.demo; ++i) {
    const std::string port = "DEMO" + std::to_string(i);
    auto sim =
        zosim::attach("localhost", port, i % 2 == 0 ? zosim::Model::AugBidi : zosim::Model::Bidi);
    demoPorts.push_back(port);
    ports.push_back({"localhost", port, std::move(sim)});
  }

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
    // Ctrl-C and SIGTERM stop the server from the stop handler's thread; if the pollers
    // do not let go within its grace time, the handler ends the process (status 130).
    StopHandler::onStop([&dashboard] { dashboard.stop(); });
    dashboard.run();
    StopHandler::onStop({});
  }
  for (const auto& port : demoPorts) spooler::unregisterBackend("localhost", port);
  if (InterruptGuard::requested()) throw Interrupted("");
}

}  // namespace

void addServeCommand(CLI::App& app, SessionOptions& options) {
  auto args = std::make_shared<ServeArgs>();
  CLI::App* serve = app.add_subcommand(
      "serve", "serve a dashboard of the printers in the browser (loopback by default)");
  serve
      ->add_option("--listen", args->listen,
                   "ADDR:PORT to listen on; an address other than loopback needs a token")
      ->capture_default_str();
  serve->add_option("--interval", args->interval, "seconds between two polls of a printer")
      ->capture_default_str();
  serve->add_option("--demo", args->demo, "also watch N more simulated printers (DEMO1...)");
  serve->add_option("--token-file", args->tokenFile,
                    "file whose first line is the access token (else ZOPRT_SERVE_TOKEN)");
  serve->add_flag("--quiet", args->quiet, "do not log requests");
  serve
      ->add_option("--max-connections", args->maxConnections,
                   "open connections at once, from all clients")
      ->capture_default_str();
  serve
      ->add_option("--max-client-connections", args->maxClientConnections,
                   "open connections at once from one client address")
      ->capture_default_str();
  serve
      ->add_option("--session-idle", args->sessionIdleHours,
                   "hours after which a signed-in session that is not used ends")
      ->capture_default_str();
  serve
      ->add_option("--header-timeout", args->headerTimeout,
                   "seconds a client has to send a request's head, and the longest idle time "
                   "of a kept-alive connection")
      ->capture_default_str();
  serve->add_option("--store", args->store,
                    "the history store: an SQLite file or a postgresql:// URL (default: "
                    "history.conf, else the state folder)");
  serve->add_option("--retention-days", args->retentionDays,
                    "fold raw history rows older than DAYS into daily summaries (default 90)")
      ->check(CLI::Range(1, 36500));
  serve->add_flag("--no-history", args->noHistory, "do not record the history");
  serve->callback([&options, args] { runServe(options, *args); });
}

}  // namespace zoprt
