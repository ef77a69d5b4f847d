// zoprt serve: the printer manager in the browser. It watches every port the spooler has
// configured (the ports file, or the embedded simulated printer localhost/SIM1), or with
// --uri or a simulator option the one port of --server and --port; --demo N adds N
// simulated printers. It serves the dashboard at the address it prints until Ctrl-C or
// SIGTERM, which end it within about a second whatever a printer does (exit status 130).
//
// Built into the module libzoprt-serve.so, which zoprt loads only to run this command, so
// that the HTTP server and TLS cost nothing to every other command's start.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <thread>

#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "serve/server.hpp"
#include "serve_command.hpp"

namespace zoprt {

namespace {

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
  // Waits for a signal or wake(); true for a signal.
  bool wait() {
    char byte = 0;
    while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return byte == 1;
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
  config.pool.maxWorkers = args.maxWorkers;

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

  bool interrupted = false;
  {
    serve::Dashboard dashboard(std::move(ports), config);
    const int port = dashboard.bind();
    std::cout << "zoprt serve: the dashboard is at " << urlOf(*listen, port) << " (Ctrl-C stops it)"
              << std::endl;
    // Ctrl-C and SIGTERM, on whichever thread they land, write a byte to a pipe; a thread
    // of its own reads it and stops the server.
    StopSignals signals;
    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
      signalled = signals.wait();
      dashboard.stop();
    });
    dashboard.run();
    signals.wake();  // a stop for another reason ends the waiting thread too
    stopper.join();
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
    const zoprt::SessionOptions& options, const zoprt::ServeArgs& args) {
  zoprt::runServe(options, args);
}
