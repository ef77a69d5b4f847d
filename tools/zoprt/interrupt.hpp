#pragma once
// Ctrl-C for the long-running subcommands (a watch, a transfer): while an InterruptGuard
// lives, SIGINT only marks the request, which the subcommand polls with requested(). The
// handler resets itself, so a second Ctrl-C ends the process as usual. Destroying the
// guard restores the previous handler.

#include <csignal>

namespace zoprt {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool requested();

 private:
  struct sigaction previous_ {};
};

}  // namespace zoprt
