// zoprt: the command line of the printer-object library.

#include <iostream>

#include "commands.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
  CLI::App app{"zoprt: drive one printer object on the built-in simulated printer"};
  app.set_version_flag("--version", std::string("zoprt ") + ZOPRT_VERSION);
  app.require_subcommand(1);
  zoprt::SessionOptions options;
  app.add_option("--server", options.server, "computer that owns the printer's port")
      ->capture_default_str();
  app.add_option("--port", options.port, "the printer's port")->capture_default_str();
  app.add_option(
         "--model", options.model,
         "simulated printer model: bidi, augbidi, foreign, or none for a port without a printer")
      ->capture_default_str();
  app.add_option("--state-file", options.stateFile,
                 "file that keeps the simulated printer's state between runs");
  app.add_flag("--no-state", options.noState, "start from a fresh printer and keep nothing");
  app.add_option("--fault", options.faults,
                 "inject a fault into the simulated printer, COMMAND:KIND[:VALUE][xTIMES]");
  app.add_option("--scenario", options.scenario,
                 "the simulated printer's current conditions, by scenario name");
  app.add_flag("--json", options.json, "print JSON instead of text");

  zoprt::addInfoCommand(app, options);
  zoprt::addStatusCommands(app, options);
  zoprt::addPanelCommands(app, options);
  zoprt::addSetupCommands(app, options);
  zoprt::addFilesCommands(app, options);
  zoprt::addServeCommand(app, options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cerr << "zoprt: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
