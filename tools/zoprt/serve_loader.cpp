// The serve and collect subcommands' options, and the loading of the module that runs
// them (see serve_command.hpp).

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "commands.hpp"
#include "interrupt.hpp"
#include "serve_command.hpp"
#include "tool_module.hpp"

namespace zoprt {

namespace {

// The module, opened on first use and kept open for the rest of the run: the dashboard's
// threads run its code.
void* openModule() {
  // The handle is stored only once opening succeeds, so after an exception the pointer is still
  // null and a later call tries again.
  static void* module = nullptr;
  if (module == nullptr) module = openToolModule(kServeModuleName, "the dashboard");
  return module;
}

// Function is a function type such as RunServeFunction, and the result points to it. The cast
// checks nothing: the alias in serve_command.hpp and the module's definition must agree, and the
// module has to export the name unmangled for dlsym to find it.
template <typename Function>
Function* entryPoint(const char* name) {
  auto* function = reinterpret_cast<Function*>(dlsym(openModule(), name));
  if (function == nullptr)
    throw std::runtime_error(std::string("the dashboard module has no entry point ") + name);
  return function;
}

// The initialisers go by position, so their order must follow the members of ModuleHost.
ModuleHost host() { return {&StopHandler::onStop, &InterruptGuard::requested}; }

}  // namespace

// Only registers the options; nothing is loaded or run here. The callback shares ownership of
// args, which keeps the option targets alive after this function returns, while options is held by
// reference and must outlive the parsing.
void addServeCommand(CLI::App& app, SessionOptions& options) {
  auto args = std::make_shared<ServeArgs>();
  CLI::App* serve = app.add_subcommand(
      "serve", "serve a dashboard of the printers in the browser (loopback by default)");
  serve
      ->add_option("--listen", args->listen,
                   "ADDR:PORT to listen on; an address other than loopback needs a token")
      ->capture_default_str();
  serve->add_option("--interval", args->interval, "seconds between two polls of a printer")
      ->capture_default_str();
  serve->add_option("--demo", args->demo, "also watch N more simulated printers (DEMO1...)");
  serve->add_option("--token-file", args->tokenFile,
                    "file whose first line is the access token (else ZOPRT_SERVE_TOKEN)");
  // No default is captured, since the help would show the 0 that stands for "by the machine". By
  // the rule in the text, 8 cores give 2 x 8 + 16 = 32 threads.
  serve->add_option("--max-workers", args->maxWorkers,
                    "at most N threads poll the printers (default: 2 x cores + 16; the pool "
                    "grows only as far as the printers' waiting needs)");
  serve->add_flag("--quiet", args->quiet, "do not log requests");
  // The default shown comes from serve::ConnectionLimits through ServeArgs, so a change there
  // reaches the help too.
  serve
      ->add_option("--max-connections", args->maxConnections,
                   "open connections at once, from all clients")
      ->capture_default_str();
  serve
      ->add_option("--max-client-connections", args->maxClientConnections,
                   "open connections at once from one client address")
      ->capture_default_str();
  serve
      ->add_option("--session-idle", args->sessionIdleHours,
                   "hours after which a signed-in session that is not used ends")
      ->capture_default_str();
  serve
      ->add_option("--header-timeout", args->headerTimeout,
                   "seconds a client has to send a request's head, and the longest idle time "
                   "of a kept-alive connection")
      ->capture_default_str();
  serve->add_option("--store", args->store,
                    "the history store: an SQLite file or a postgresql:// URL (default: "
                    "history.conf, else the state folder)");
  // The range refuses 0 on the command line, so a retentionDays of 0 means that the option was not
  // given.
  serve
      ->add_option("--retention-days", args->retentionDays,
                   "fold raw history rows older than DAYS into daily summaries (default 90)")
      ->check(CLI::Range(1, 36500));
  serve->add_flag("--no-history", args->noHistory, "do not record the history");
  // The module is opened inside the callback, so building the command line or asking for help does
  // not load it. options is read at that moment too, with its parsed values.
  serve->callback(
      [&options, args] { entryPoint<RunServeFunction>(kServeEntryPoint)(options, *args, host()); });
}

// Follows the pattern of addServeCommand, with the same lifetimes for args and options.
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
  // Left out, polls stays 0, which means no limit rather than no polls.
  collect->add_option("--polls", args->polls, "stop after polling every printer N times");
  // The function type and the entry point's name must be changed as a pair: a mismatch still
  // compiles, but would call the module with the wrong arguments.
  collect->callback([&options, args] {
    entryPoint<RunCollectFunction>(kCollectEntryPoint)(options, *args, host());
  });
}

}  // namespace zoprt
