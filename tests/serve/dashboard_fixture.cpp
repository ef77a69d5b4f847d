// A dashboard for the browser tests: three simulated printers on loopback port 0, the
// third with markup and script in its tray and bin names, panel text, file names, port
// description and converter text.
// It prints "ready PORT", then takes one command a line on standard input and answers
// "ok" (or "error ..."):
//   jam N / clear N    raise a paper jam on printer N / clear every condition
//   slow N / fast N    make printer N's variable exchanges slow (for a cancel) / fast
// It ends at end of input.
//
// With `--fleet N` it watches N printers instead, polled every second: simulated printers
// of both models, one port that no printer answers (offline) and one whose line in the
// ports file is bad (misconfigured). The ports file lies in a temporary folder, named by
// ZOPRT_PORTS, and is removed at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <printersim/simulated_printer.hpp>
#include <printersim/status_state.hpp>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <sstream>
#include <thread>

#include "serve/server.hpp"

namespace {

constexpr const char* kImg = "<img src=x onerror=alert(1)>";
constexpr const char* kScript = "<script>alert(2)</script>";

void addMarkup(zosim::SimulatedPrinter& sim) {
  auto lock = sim.lock();
  auto& state = sim.state();
  state.core.portDescription = "<i>italic</i> port";
  state.core.converter.textA = "<svg onload=alert(6)>";
  for (auto& input : state.description.inputs) input.name = kImg;
  state.description.outputs.at(0).name = kScript;
  state.description.outputs.at(1).name = kImg;
  zosim::Condition condition;
  condition.category = zosim::AlertCategory::Warning;
  condition.code = {0x03, 0x16, 0xFF};
  condition.panelText = "<b>bold</b><img src=x onerror=alert(3)>";
  zosim::raiseCondition(state.status, condition);
  for (auto& device : state.files.devices)
    if (device.name == "RAM") {
      device.store({"<script>alert(4)</script>", 100});
      device.store({"<img/src=x/onerror=alert(5)>", 200});
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t fleet = 0;
  if (argc == 3 && std::string(argv[1]) == "--fleet") fleet = std::stoul(argv[2]);
  std::vector<std::pair<std::string, zosim::Model>> printers = {
      {"SIM1", zosim::Model::Bidi}, {"SIM2", zosim::Model::Bidi}, {"MARKUP", zosim::Model::Bidi}};
  if (fleet != 0) {
    printers.clear();
    for (std::size_t i = 1; i + 2 <= fleet; ++i)
      printers.emplace_back("FLEET" + std::to_string(i),
                            i % 3 == 0 ? zosim::Model::AugBidi : zosim::Model::Bidi);
  }
  std::vector<zoprt::serve::PortRef> ports;
  std::vector<std::shared_ptr<zosim::SimulatedPrinter>> sims;
  for (const auto& [port, model] : printers) {
    auto sim = zosim::attach("localhost", port, model);
    sims.push_back(sim);
    ports.push_back({"localhost", port, sim});
  }
  std::filesystem::path folder;
  if (fleet == 0) {
    addMarkup(*sims[2]);
  } else {
    // A few conditions, so that the summary has printers that need attention.
    for (std::size_t i = 4; i < sims.size(); i += 9) {
      auto lock = sims[i]->lock();
      std::string error;
      const char* kinds[] = {"paper-jam", "supplies-low", "input-empty"};
      zosim::applyStatusScenario(sims[i]->state().status, kinds[(i / 9) % 3], &error);
    }
    char pattern[] = "/tmp/zoprt-fleet-XXXXXX";
    folder = ::mkdtemp(pattern);
    const std::filesystem::path file = folder / "ports.conf";
    std::ofstream(file) << "# the fleet of the browser test\n"
                        << "localhost BROKEN nosuch://printer.invalid/queue\n";
    ::setenv("ZOPRT_PORTS", file.c_str(), 1);
    ports.push_back({"localhost", "GONE", nullptr});
    for (const auto& port : spooler::readPortsFile(file.string()).ports)
      ports.push_back({port.entry.computer, port.entry.port, nullptr,
                       zoprt::catalogue::backendOfUri(port.entry.uri), port.entry.source,
                       port.entry.line});
  }

  zoprt::serve::DashboardConfig config;
  config.listen = {"127.0.0.1", 0};
  config.interval = std::chrono::milliseconds(fleet == 0 ? 200 : 1000);
  config.threads = 32;
  auto dashboard = std::make_unique<zoprt::serve::Dashboard>(std::move(ports), config);
  const int port = dashboard->bind();
  std::thread server([&] { dashboard->run(); });
  std::cout << "ready " << port << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::size_t index = 0;
    words >> command >> index;
    if (index >= sims.size()) {
      std::cout << "error no printer " << index << std::endl;
      continue;
    }
    zosim::SimulatedPrinter& sim = *sims[index];
    std::string error;
    bool ok = true;
    {
      auto lock = sim.lock();
      if (command == "jam") {
        ok = zosim::applyStatusScenario(sim.state().status, "paper-jam", &error);
      } else if (command == "clear") {
        zosim::clearAllConditions(sim.state().status);
      } else if (command == "slow") {
        auto fault = zosim::parseFault("0x904E:delay:40:always", &error);
        ok = fault.has_value();
        if (ok) sim.faults().add(*fault);
      } else if (command == "fast") {
        sim.faults().clear();
      } else {
        ok = false;
        error = "unknown command " + command;
      }
    }
    std::cout << (ok ? std::string("ok") : "error " + error) << std::endl;
  }
  dashboard->stop();
  server.join();
  dashboard.reset();
  for (const auto& [port_, model] : printers) spooler::unregisterBackend("localhost", port_);
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
