// zoprt collect: records the history of the printers without a dashboard, for a machine
// without a browser. It polls the same printers as zoprt serve and records each poll in
// the history store until Ctrl-C (or --polls), then writes what is still queued.

#include <chrono>
#include <iostream>
#include <memory>
#include <spooler/port_config.hpp>
#include <thread>

#include "commands.hpp"
#include "history/recorder.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "serve/fleet.hpp"
#include "serve/history_view.hpp"

namespace zoprt {

namespace {

struct CollectArgs {
  double interval = 10.0;
  std::string store;
  int retentionDays = 0;
  std::uint64_t polls = 0;  // 0: until Ctrl-C
};

void runCollect(const SessionOptions& options, const CollectArgs& args) {
  if (args.interval < 0.05 || args.interval > 3600)
    throw UsageError("the poll interval must lie between 0.05 and 3600 seconds");
  history::StoreConfig config;
  try {
    config = history::loadStoreConfig();
  } catch (const history::StoreError& e) {
    throw UsageError(e.what());
  }
  if (!args.store.empty()) config.location = args.store;
  if (args.retentionDays > 0) config.retentionDays = args.retentionDays;
  const std::string shown = history::maskedLocation(
      config.location.empty() ? history::defaultStorePath() : config.location);

  Session session(options);
  std::vector<serve::PortRef> ports;
  if (options.simulator || !options.uri.empty()) {
    ports.push_back({options.server, options.port,
                     session.hasSimulator() ? std::shared_ptr<zosim::SimulatedPrinter>(
                                                  &session.simulator(), [](auto*) {})
                                            : nullptr});
  } else {
    const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
    for (const auto& bad : file.errors) std::cerr << "zoprt collect: " << bad.text() << "\n";
    if (!file.exists)
      for (const auto& entry : spooler::defaultPorts())
        ports.push_back({entry.computer, entry.port, nullptr});
    for (const auto& port : file.ports)
      ports.push_back({port.entry.computer, port.entry.port, nullptr});
  }

  history::RecorderOptions recorderOptions;
  recorderOptions.retentionDays = config.retentionDays;
  recorderOptions.log = &std::cerr;
  auto recorder = std::make_unique<history::Recorder>(
      [location = config.location] { return history::openStore(location); }, shown,
      recorderOptions);
  const std::size_t count = ports.size();
  std::cout << "zoprt collect: recording " << count << " printer(s) into " << shown << " every "
            << args.interval << " s (Ctrl-C stops)" << std::endl;
  InterruptGuard interrupt;
  {
    serve::Fleet fleet(std::move(ports),
                       std::chrono::milliseconds(static_cast<long>(args.interval * 1000)));
    fleet.setPollListener(
        [r = recorder.get()](const serve::PortRef& ref, const serve::Snapshot& snapshot) {
          r->poll(serve::pollFacts(ref, snapshot));
        });
    auto done = [&] {
      if (args.polls == 0) return false;
      for (std::size_t i = 0; i < fleet.size(); ++i)
        if (fleet.at(i).snapshot().polls < args.polls) return false;
      return true;
    };
    while (!InterruptGuard::requested() && !done())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fleet.setPollListener(nullptr);
  }
  recorder->endOpenIntervals();
  const bool written = recorder->flush();
  const history::RecorderHealth health = recorder->health();
  recorder.reset();
  std::cout << "zoprt collect: " << health.rowsWritten << " row(s) written in "
            << health.batchesWritten << " batch(es)" << std::endl;
  if (!written || health.queuedRows > 0 || health.rowsDropped > 0)
    throw std::runtime_error(
        "the history store " + shown + " did not take " + std::to_string(health.queuedRows) +
        " row(s)" +
        (health.rowsDropped > 0
             ? " and " + std::to_string(health.rowsDropped) + " row(s) were dropped"
             : std::string()) +
        (health.error.empty() ? std::string() : ": " + health.error));
}

}  // namespace

void addCollectCommand(CLI::App& app, SessionOptions& options) {
  auto args = std::make_shared<CollectArgs>();
  CLI::App* collect = app.add_subcommand(
      "collect",
      "record the printers' history (counters, supplies, conditions) without a dashboard");
  collect->add_option("--interval", args->interval, "seconds between two polls of a printer")
      ->capture_default_str();
  collect->add_option("--store", args->store,
                      "the history store: an SQLite file or a postgresql:// URL (default: "
                      "history.conf, else the state folder)");
  collect
      ->add_option("--retention-days", args->retentionDays,
                   "fold raw rows older than DAYS into daily summaries (default 90)")
      ->check(CLI::Range(1, 36500));
  collect->add_option("--polls", args->polls, "stop after polling every printer N times");
  collect->callback([&options, args] { runCollect(options, *args); });
}

}  // namespace zoprt
