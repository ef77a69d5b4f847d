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
#include "output.hpp"
#include "serve/server.hpp"

namespace zoprt {

namespace {

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";
  double interval = 2.0;
  unsigned demo = 0;
  std::string tokenFile;
  bool quiet = false;
};

// SIGINT and SIGTERM turned into a byte on a pipe while an object lives; the previous
// handlers come back when it goes.
class StopSignals {
 public:
  StopSignals() {
    if (pipe(pipe_) != 0) throw std::runtime_error("cannot make a pipe for the stop signals");
    writeEnd_ = pipe_[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = write(writeEnd_, &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  void wait() {
    char byte = 0;
    while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(pipe_[1], &byte, 1);
  }

 private:
  static inline int writeEnd_ = -1;
  int pipe_[2] = {-1, -1};
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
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
  config.log = args.quiet ? nullptr : &std::cerr;

  Session session(options);
  std::vector<serve::PortRef> ports;
  if (options.simulator || !options.uri.empty()) {
    ports.push_back({options.server, options.port,
                     session.hasSimulator() ? std::shared_ptr<zosim::SimulatedPrinter>(
                                                  &session.simulator(), [](auto*) {})
                                            : nullptr,
                     session.backend()});
  } else {
    // Every port of the ports file, a bad line included (its card says what is wrong), or
    // the embedded default when there is no file.
    const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
    for (const auto& bad : file.errors) std::cerr << "zoprt serve: " << bad.text() << "\n";
    if (!file.exists)
      for (const auto& entry : spooler::defaultPorts())
        ports.push_back({entry.computer, entry.port, nullptr});
    for (const auto& port : file.ports)
      ports.push_back({port.entry.computer, port.entry.port, nullptr,
                       catalogue::backendOfUri(port.entry.uri), port.entry.source,
                       port.entry.line});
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
    // Ctrl-C and SIGTERM, on whichever thread they land, write a byte to a pipe; a thread
    // of its own reads it and stops the server.
    StopSignals signals;
    std::thread stopper([&] {
      signals.wait();
      dashboard.stop();
    });
    dashboard.run();
    signals.wake();  // a stop for another reason ends the waiting thread too
    stopper.join();
  }
  for (const auto& port : demoPorts) spooler::unregisterBackend("localhost", port);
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
  serve->callback([&options, args] { runServe(options, *args); });
}

}  // namespace zoprt
