// zoprt: the command line of the printer-object library.
//
// Exit statuses (exitStatusFor in output.hpp decides them): 0 success, 1 the printer or
// the system failed, 2 the command line or a value on it is wrong (nothing was sent), 130
// interrupted (Ctrl-C or SIGTERM). Errors go to standard error, as one JSON object under
// --json.

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <spooler/port_config.hpp>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "watchdog.hpp"

namespace {

constexpr const char* kExitStatusHelp =
    "The common options may also follow the subcommand (zoprt info --json). See zoprt(1).\n"
    "Exit status: 0 success, 1 the printer or the system failed, 2 the command line or a "
    "value on it is wrong (nothing was sent), 130 interrupted by Ctrl-C or SIGTERM (the "
    "printer's state is saved first).";

// An option's text must not be empty: an empty name would silently mean the default.
CLI::Validator nonEmpty(const std::string& what) {
  return CLI::Validator(
      [what](std::string& value) {
        return value.empty() ? what + " must not be empty" : std::string();
      },
      "", "NONEMPTY");
}

// Common options are accepted after the subcommand too (zoprt info --json).
void acceptCommonOptionsEverywhere(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands({})) {
    sub->fallthrough();
    acceptCommonOptionsEverywhere(*sub);
  }
}

// The subcommand that ran, as "var set", or "zoprt" when none was chosen.
std::string commandPath(CLI::App& app) {
  std::string path;
  CLI::App* at = &app;
  for (;;) {
    auto chosen = at->get_subcommands();
    if (chosen.empty()) break;
    at = chosen.front();
    path += (path.empty() ? "" : " ") + at->get_name();
  }
  return path.empty() ? "zoprt" : path;
}

// Prints the error as text or JSON and returns the exit status.
int reportError(bool json, const std::string& operation, const nlohmann::json& code,
                const std::string& message, int status, bool hint = false) {
  if (json) {
    std::cerr << nlohmann::json{{"operation", operation},
                                {"code", code},
                                {"message", message},
                                {"exitStatus", status}}
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
  } else {
    std::cerr << "zoprt: " << message << "\n";
    if (hint) std::cerr << "Run with --help for more information.\n";
  }
  return status;
}

// Reports how the run failed and returns its exit status, which exitStatusFor alone
// decides.
int reportFailure(CLI::App& app, const zoprt::SessionOptions& options, bool json,
                  const std::exception_ptr& failure) {
  const int status = zoprt::exitStatusFor(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CLI::ParseError& e) {
    if (status == zoprt::kExitOk) return app.exit(e);  // --help, --version
    reportError(json, "command line", nullptr, e.what(), status, true);
  } catch (const zoprt::Interrupted& e) {
    if (*e.what() != '\0') reportError(json, commandPath(app), nullptr, e.what(), status);
  } catch (const zoprt::OperationFailed& e) {
    // A configured port's backend may know more than the code says (a state file that
    // could not be saved behind a printer-variable set, which the library reports as 1).
    std::string message = e.what();
    std::string cause = zoprt::rememberedBackendFailure();
    if (cause.empty()) cause = spooler::lastExchangeFailure(options.server, options.port);
    if (!cause.empty() && message.find(cause) == std::string::npos) message += " (" + cause + ")";
    reportError(json, e.operation(), e.code(), message, status);
  } catch (const std::exception& e) {
    reportError(json, commandPath(app), nullptr, e.what(), status);
  } catch (...) {
    reportError(json, commandPath(app), nullptr, "an unknown failure", status);
  }
  return status;
}

// The first word of the line that is neither a common option nor its value: the command
// as the line names it, or empty. The common options that take a value are skipped with
// it; a word it takes wrongly is merely one that names no command.
std::string commandWord(int argc, char** argv) {
  static constexpr std::string_view kTakesValue[] = {"--server",     "--port",  "--model",
                                                     "--state-file", "--fault", "--scenario",
                                                     "--timeout",    "--uri",   "--option"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return {};
    if (arg.empty() || arg.front() != '-') return std::string(arg);
    if (arg.find('=') != std::string_view::npos) continue;
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), arg) != std::end(kTakesValue))
      ++i;
  }
  return {};
}

bool hasSubcommand(CLI::App& app, const std::string& word) {
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->check_name(word)) return true;
  return false;
}

bool jsonRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  zoprt::StopHandler stopHandler;
  zoprt::Watchdog watchdog;
  CLI::App app{
      "zoprt: drive one printer object on a configured port or the built-in simulated printer"};
  app.set_version_flag("--version", std::string("zoprt ") + ZOPRT_VERSION);
  app.require_subcommand(1);
  app.footer(kExitStatusHelp);
  zoprt::SessionOptions options;
  app.add_option("--server", options.server, "computer that owns the printer's port")
      ->capture_default_str()
      ->check(nonEmpty("--server"));
  app.add_option("--port", options.port, "the printer's port")
      ->capture_default_str()
      ->check(nonEmpty("--port"));
  auto* model =
      app.add_option(
             "--model", options.model,
             "attach zoprt's own simulated printer of this model: bidi, augbidi, foreign, or "
             "none for a port without a printer (without this or another simulator option, "
             "the port is served as the ports file configures it)")
          ->capture_default_str();
  auto* stateFile = app.add_option("--state-file", options.stateFile,
                                   "file that keeps the simulated printer's state between runs")
                        ->check(nonEmpty("--state-file"));
  app.add_flag("--no-state", options.noState, "start from a fresh printer and keep nothing")
      ->excludes(stateFile);
  app.add_option("--fault", options.faults,
                 "inject a fault into the simulated printer, COMMAND:KIND[:VALUE][xTIMES]");
  app.add_option("--scenario", options.scenario,
                 "the simulated printer's current conditions, by scenario name")
      ->check(nonEmpty("--scenario"));
  app.add_option("--timeout", options.timeoutSeconds,
                 "give up, with exit status 1, when the command has not finished after SECONDS")
      ->check(zoprt::positiveSeconds("--timeout"));
  app.add_flag("--json", options.json, "print JSON instead of text (errors as JSON on stderr)");
  auto* uri =
      app.add_option("--uri", options.uri,
                     "drive the printer at this backend URI (sim:MODEL, ipp://HOST/PATH, ...) "
                     "without configuring it")
          ->check(nonEmpty("--uri"));
  // An option for the converter of a configured port would be ignored: refused instead.
  app.add_option("--option", options.uriOptions, "a KEY=VALUE option for --uri's converter")
      ->needs(uri);
  // Once the options are known and before any subcommand runs: any option of the simulated
  // printer attaches zoprt's own (without one, the port is served as the spooler has it
  // configured), and the watchdog starts.
  app.parse_complete_callback([&] {
    for (const char* name : {"--state-file", "--no-state", "--fault", "--scenario"})
      options.simulator = options.simulator || app.get_option(name)->count() > 0;
    options.modelGiven = model->count() > 0;
    options.simulator = options.simulator || options.modelGiven;
    zoprt::adoptConfiguredSimulator(options);
    zoprt::Watchdog::start(options.timeoutSeconds, options.json);
  });

  // Only the group of the command given is built: the tree of every command costs a
  // short command a tenth of its run. Without a command word the line names (help, an
  // unknown word, a value the scan took for one), every group is built, as the help and
  // the errors need them all.
  using AddCommands = void (*)(CLI::App&, zoprt::SessionOptions&);
  constexpr AddCommands kCommandGroups[] = {zoprt::addInfoCommand,    zoprt::addStatusCommands,
                                            zoprt::addPanelCommands,  zoprt::addSetupCommands,
                                            zoprt::addFilesCommands,  zoprt::addServeCommand,
                                            zoprt::addPortsCommands,  zoprt::addDiscoverCommand,
                                            zoprt::addCollectCommand, zoprt::addReportCommands};
  const std::string word = commandWord(argc, argv);
  for (AddCommands add : kCommandGroups) {
    add(app, options);
    if (!word.empty() && hasSubcommand(app, word)) break;
  }
  acceptCommonOptionsEverywhere(app);

  const bool json = jsonRequested(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (...) {
    return reportFailure(app, options, json, std::current_exception());
  }
  return zoprt::kExitOk;
}
