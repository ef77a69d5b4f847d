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

// The dashboard records its history into a fresh SQLite store that starts with 30 days of
// earlier readings of SIM1 (falling supplies, pages every day, three paper jams) and a few
// days of SIM2 whose toner runs out within two weeks, for the history charts and lists.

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

#include "history/recorder.hpp"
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

// Earlier readings that end at the simulated printers' own values (SIM1: pages 1520,
// toner 80 %, drum 60 %; SIM2: toner 80 %), so that the live polls carry on from them.
void seedHistory(const std::string& path) {
  namespace h = zoprt::history;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  constexpr std::int64_t kHour = 3'600'000;
  h::Recorder recorder(h::openSqliteStore(path));
  auto poll = [&](const std::string& port, std::int64_t at, std::int64_t pages, int toner,
                  int drum, bool jammed) {
    h::Json status = {{"pageCounts", {{"pageCount1", {{"value", pages}}}}},
                      {"alerts", h::Json::array()}};
    if (jammed)
      status["alerts"].push_back(
          {{"alert", 6101}, {"parameter", 1}, {"category", 3}, {"message", "Paper jam"}});
    h::Json supplies = h::Json::array({{{"alert", 6224}, {"supply", 1}, {"level", toner}},
                                       {{"alert", 6224}, {"supply", 2}, {"level", drum}}});
    recorder.poll({{"localhost", port}, "", true, &status, &supplies, at});
  };
  std::int64_t pages = 1520;
  std::vector<std::int64_t> daily;
  for (int day = 0; day < 30; ++day) daily.push_back(25 + (day * 17) % 30);
  for (auto d : daily) pages -= d;
  for (int day = 0; day < 30; ++day) {
    const std::int64_t at = now - (30 - day) * 24 * kHour;
    pages += daily[static_cast<std::size_t>(day)];
    poll("SIM1", at, pages, 80 + (30 - day) * 2 / 3, 60 + (30 - day) / 3, false);
  }
  for (int jam = 0; jam < 3; ++jam) {
    const std::int64_t at = now - (30 - 5 * jam) * 60'000;
    poll("SIM1", at, pages, 80, 60, true);
    poll("SIM1", at + 60'000 * (jam + 1), pages, 80, 60, false);
  }
  for (int step = 0; step < 4; ++step)  // 10 % a day
    poll("SIM2", now - (4 - step) * 12 * kHour, 1520, 100 - 5 * step, 60, false);
  recorder.flush();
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
    // Levels of every kind the cards show: a waste receptacle nearly full (how full it is),
    // a level the printer does not know, and one it says only that some remains.
    {
      auto lock = sims[1]->lock();
      zosim::Supply waste;
      waste.number = 3;
      waste.kind = zosim::kSupplyKindReceptacle;
      waste.level = 95;
      waste.name = "WASTE TONER";
      waste.role = "waste toner";
      sims[1]->state().status.supplies.push_back(waste);
    }
    {
      auto lock = sims[2]->lock();
      sims[2]->state().status.supplies[1].level = zosim::kSupplyLevelUnknown;
    }
    {
      auto lock = sims[3]->lock();
      sims[3]->state().status.supplies[1].level = zosim::kSupplyLevelSomeRemains;
    }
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
  char historyPattern[] = "/tmp/zoprt-fixture-XXXXXX";
  const std::string historyDir = ::mkdtemp(historyPattern);
  seedHistory(historyDir + "/history.sqlite");
  config.history = zoprt::history::StoreConfig{historyDir + "/history.sqlite", 90};
  config.historyLog = &std::cerr;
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
  std::filesystem::remove_all(historyDir);
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
