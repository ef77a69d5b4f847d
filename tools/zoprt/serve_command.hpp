#pragma once
// zoprt serve's options, and the entry point of the module that runs it.
//
// The dashboard (its HTTP server, TLS and pages) lives in libzoprt-serve.so, beside the
// zoprt binary in the build tree and in <libdir>/zoprt once installed. zoprt opens it only
// when `serve` runs, so that no other command pays for loading it.

#include <string>

#include "session.hpp"

namespace zoprt {

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";
  double interval = 2.0;
  unsigned demo = 0;
  unsigned maxWorkers = 0;  // 0: by the machine
  std::string tokenFile;
  bool quiet = false;
};

// The module's entry point: serves until a signal; throws as a subcommand does
// (UsageError, Interrupted, std::runtime_error).
using RunServeFunction = void(const SessionOptions&, const ServeArgs&);
inline constexpr const char* kServeEntryPoint = "zoprtRunServe";
inline constexpr const char* kServeModuleName = "libzoprt-serve.so";

}  // namespace zoprt
