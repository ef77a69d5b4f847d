/*
 * Declares one function per command group, each taking the CLI11 application to extend and a
 * shared SessionOptions by reference, so callers must keep that options object alive for as long
 * as a registered command may still use it.
 */
#pragma once
// The subcommands of zoprt; each source adds its own to the application.

#include <CLI/CLI.hpp>

#include "session.hpp"

namespace zoprt {

void addInfoCommand(CLI::App& app, SessionOptions& options);
void addStatusCommands(CLI::App& app, SessionOptions& options);
void addPanelCommands(CLI::App& app, SessionOptions& options);
void addSetupCommands(CLI::App& app, SessionOptions& options);
void addFilesCommands(CLI::App& app, SessionOptions& options);
void addServeCommand(CLI::App& app, SessionOptions& options);
void addPortsCommands(CLI::App& app, SessionOptions& options);
void addDiscoverCommand(CLI::App& app, SessionOptions& options);
void addCollectCommand(CLI::App& app, SessionOptions& options);
void addReportCommands(CLI::App& app, SessionOptions& options);

}  // namespace zoprt
