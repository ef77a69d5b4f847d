#pragma once
// The card that the dashboard shows of one port, for tests that check what a printer
// reports against what the printers page and /api/printers show of it.

#include <chrono>
#include <string>
#include <thread>

#include "serve/fleet.hpp"

namespace zotest {

// The port's card after the dashboard's first good poll of it (or, when none succeeds
// within `patience`, the card as it stands then: "available" false).
inline zoprt::serve::Json dashboardCard(const std::string& server, const std::string& port,
                                        zoprt::catalogue::Backend backend,
                                        std::chrono::seconds patience = std::chrono::seconds(30)) {
  zoprt::serve::PortRef ref;
  ref.server = server;
  ref.port = port;
  ref.backend = backend;
  zoprt::serve::Fleet fleet({ref}, std::chrono::milliseconds(200));
  const auto until = std::chrono::steady_clock::now() + patience;
  zoprt::serve::Json card = fleet.card(0);
  while (!card.value("available", false) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    card = fleet.card(0);
  }
  fleet.stop();
  return card;
}

}  // namespace zotest
