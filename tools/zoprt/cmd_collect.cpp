// zoprt collect: records the history of the printers without a dashboard, for a machine
// without a browser. It polls the same printers as zoprt serve and records each poll in
// the history store until Ctrl-C (or --polls), then writes what is still queued.
//
// Built into the dashboard's module (libzoprt-serve.so) with the polling pool; zoprt
// opens it only for serve and collect (serve_loader.cpp has the options).

#include <atomic>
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
#include "serve/watched_ports.hpp"
#include "serve_command.hpp"

namespace zoprt {

namespace {

void runCollect(const SessionOptions& options, const CollectArgs& args, const ModuleHost& host) {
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
  std::vector<serve::PortRef> ports = serve::watchedPorts(options, session, "zoprt collect");

  history::RecorderOptions recorderOptions;
  recorderOptions.retentionDays = config.retentionDays;
  recorderOptions.log = &std::cerr;
  auto recorder = std::make_unique<history::Recorder>(
      [location = config.location] { return history::openStore(location); }, shown,
      recorderOptions);
  const std::size_t count = ports.size();
  std::cout << "zoprt collect: recording " << count << " printer(s) into " << shown << " every "
            << args.interval << " s (Ctrl-C stops)" << std::endl;
  // Ctrl-C and SIGTERM end the polling; what is queued is then written.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  host.onStop([stop] { stop->store(true); });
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
    while (!stop->load() && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fleet.setPollListener(nullptr);
  }
  host.onStop({});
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

}  // namespace zoprt

extern "C" __attribute__((visibility("default"))) void zoprtRunCollect(
    const zoprt::SessionOptions& options, const zoprt::CollectArgs& args,
    const zoprt::ModuleHost& host) {
  zoprt::runCollect(options, args, host);
}
