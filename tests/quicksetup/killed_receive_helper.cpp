// Helper of the killed-receive test: runs one receive of a scripted printer's variables
// into FILE, holds it paused by the control lock after progress event N, prints
// "paused" on standard output and waits until it is killed (or its input closes).
//
//   zo_quicksetup_kill_helper FILE N

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <zoprtobj/zoprtobj.hpp>

#include "transfer_support.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE N\n", argv[0]);
    return 2;
  }
  const unsigned pauseAfter = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  zotest::ScriptedPort port;
  zoqs::VariableTable table(port.backend());
  table.fill(ColOMVars, 70);
  IWindow window;
  zoqs::TestPrinter printer(port, 0);
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  std::uint32_t count = 0;
  if (printer.bidiQuickSetupReceive(IString(argv[1]), window.handle(), &count, control, 1) != 0)
    return 3;
  for (;;) {
    auto event = window.waitEvent(std::chrono::seconds(60));
    if (!event || event->kind != 9) return 4;
    if (event->code == pauseAfter) break;
  }
  link.pause();
  std::printf("paused\n");
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  link.resume();
  link.waitDestroyed(std::chrono::seconds(60));
  return 0;
}
