// Helper of the killed-receive test: runs one receive of a scripted printer's variables
// into FILE, holds it paused by the control lock at the check after variable N (0-based),
// prints "paused" on standard output and waits until it is killed (or its input closes).
// With "named" instead of N it makes the new file of a receive into FILE as a named
// temporary, writes a little to it, prints "paused" and waits the same way.
//
//   zo_quicksetup_kill_helper FILE N
//   zo_quicksetup_kill_helper FILE named

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <zoprtobj/zoprtobj.hpp>

#include "quicksetup/setup_file.hpp"
#include "transfer_support.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE N\n", argv[0]);
    return 2;
  }
  if (std::string_view(argv[2]) == "named") {
    auto file =
        zo::setup::ReplacementFile::create(argv[1], zo::setup::ReplacementFile::Kind::named);
    if (!file || std::fputs("BIDI", file->stream()) < 0) return 5;
    std::printf("paused\n");
    std::fflush(stdout);
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  const unsigned pauseAfter = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  zotest::ScriptedPort port;
  zoqs::VariableTable table(port.backend());
  table.fill(ColOMVars, 70);
  IWindow window;
  zoqs::TestPrinter printer(port, 0);
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();

  // The worker, while it reads variable N, waits until this thread holds the lock; its
  // next check then holds it there.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool paused = false;
  table.onRead([&](unsigned index) {
    if (index != pauseAfter) return;
    std::unique_lock guard(mutex);
    reached = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return paused; });
  });

  std::uint32_t count = 0;
  if (printer.bidiQuickSetupReceive(IString(argv[1]), window.handle(), &count, control, 1) != 0)
    return 3;
  {
    std::unique_lock guard(mutex);
    if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return reached; })) return 4;
    link.pause();
    paused = true;
    changed.notify_all();
  }
  std::printf("paused\n");
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  link.resume();
  link.waitDestroyed(std::chrono::seconds(60));
  return 0;
}
