// The serve subcommand's options, and the loading of the module that runs it (see
// serve_command.hpp).

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "serve_command.hpp"

namespace zoprt {

namespace {

// Where the module may be: beside the binary (the build tree), then in the library
// folder of the installed layout. Only these two: never a path from the environment or
// the working directory, so that nobody can make zoprt load code of theirs.
std::vector<std::filesystem::path> moduleCandidates() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = self.parent_path();
  return {folder / kServeModuleName,
          folder.parent_path() / ZOPRT_LIBDIR / "zoprt" / kServeModuleName};
}

RunServeFunction* loadServe() {
  std::string tried;
  for (const auto& path : moduleCandidates()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // Kept open for the rest of the run: the dashboard's threads run its code.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
      throw std::runtime_error("cannot load the dashboard (" + path.string() + "): " + dlerror());
    auto* run = reinterpret_cast<RunServeFunction*>(dlsym(module, kServeEntryPoint));
    if (run == nullptr)
      throw std::runtime_error("the dashboard module " + path.string() + " has no entry point");
    return run;
  }
  throw std::runtime_error("the dashboard is not installed (looked for " + tried + ")");
}

}  // namespace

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
  serve->add_option("--max-workers", args->maxWorkers,
                    "at most N threads poll the printers (default: 2 x cores + 16; the pool "
                    "grows only as far as the printers' waiting needs)");
  serve->add_flag("--quiet", args->quiet, "do not log requests");
  serve->callback([&options, args] { loadServe()(options, *args); });
}

}  // namespace zoprt
