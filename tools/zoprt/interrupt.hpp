#pragma once
// Ctrl-C and SIGTERM for the long-running subcommands (a watch, a transfer): while an
// InterruptGuard lives, SIGINT and SIGTERM only mark the request, which the subcommand
// polls with requested(); it then ends its work, lets the session save the printer's
// state and throws Interrupted, which ends zoprt with status 130. The handler resets
// itself, so a second signal ends the process as usual. Destroying the guard restores the
// previous handlers.

#include <csignal>
#include <stdexcept>

namespace zoprt {

// Ends zoprt with exit status 130; a non-empty message is printed as an error first.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool requested();

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

}  // namespace zoprt
