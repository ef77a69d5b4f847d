#pragma once
// The spooler's port configuration and its protocol converters.
//
// A ports file maps (computer, port) to a backend URI, one port a line:
//
//   # computer  port    URI                                   options
//   localhost   SIM1    sim:bidi
//   office      LASER1  ipp://laser1.example/ipp/print        timeout=5
//   office      LASER2  snmp://public@laser2.example          retries=2
//
// Blank lines and lines starting with '#' are ignored, and so is the rest of a line from a
// word starting with '#' after the port. Options are KEY=VALUE words after
// the URI; each converter documents the keys it takes. The file is read from $ZOPRT_PORTS,
// else $XDG_CONFIG_HOME/zoprt/ports.conf (or ~/.config/zoprt/ports.conf), else
// /etc/zoprt/ports.conf. With no file at all, the embedded default holds: port SIM1 of
// localhost is the simulated bidi printer.
//
// A backend registered in code (registerBackend) takes precedence over the file.
//
// Converters: each URI scheme is served by a shared library of its own, loaded only when a
// port first uses it: libzoconv-<name>.so, where <name> is the scheme ("sim", "ipp" for
// ipp and ipps, "snmp"). It is looked for in $ZOPRT_CONVERTER_DIR when that is set, else in
// the folder "zoprt/converters" beside the spooler's own library. The library exports, with
// C linkage, the function named by kConverterEntryPoint of type OpenBackendFunction.
//
// Threading: every function here is thread-safe.

#include <spooler/backend.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spooler {

// One configured port: a line of the ports file, or a port opened from a URI in code.
struct PortEntry {
  std::string computer;
  std::string port;
  std::string uri;
  std::map<std::string, std::string> options;  // KEY=VALUE words after the URI
  std::string source;                          // the file it came from; empty: not a file
  int line = 0;                                // its line in that file; 0: not a file
};

// Result codes of the spooler's port configuration (the converters' own codes lie in the
// ranges below, so that no two backends give one code two meanings).
inline constexpr std::uint32_t kPortConfigInvalid = 21001;    // the port's line is bad
inline constexpr std::uint32_t kConverterMissing = 21002;     // no library for the scheme
inline constexpr std::uint32_t kConverterOpenFailed = 21003;  // the library refused the URI
// Ranges: 21100-21199 the IPP converter, 21200-21299 the SNMP converter, 21300-21399 the
// simulated printer's lasting state.

// The converter library's entry point. It opens a backend for `entry` (its URI and
// options); on failure it returns a non-zero result code and sets *error to a message for
// the user that names the cause (never a secret). It must not throw.
using OpenBackendFunction = std::uint32_t (*)(const PortEntry* entry,
                                              std::shared_ptr<Backend>* backend,
                                              std::string* error);
inline constexpr const char* kConverterEntryPoint = "zoprtOpenBackend";

// Optional second export of a converter library: the meaning of one of its result codes, or
// null for a code it does not know. The text is static.
using ResultTextFunction = const char* (*)(std::uint32_t code);
inline constexpr const char* kConverterResultTextPoint = "zoprtResultText";

// Optional third export: checks an entry's URI and options as the converter would take
// them, without opening anything (no connection, no file, no state): 0 when they are good,
// else the converter's code for a bad URI or option with *error naming the cause; for an
// option the converter does not know, the message names the options it knows. What only
// the process that opens the port can tell (a variable of the environment it names, the
// mode of its file) is left to the opening. It must not throw. A converter without it is
// still loaded and used; its lines are then checked only as far as the ports file's form
// goes.
using CheckPortFunction = std::uint32_t (*)(const PortEntry* entry, std::string* error);
inline constexpr const char* kConverterCheckPoint = "zoprtCheckPort";

// Optional fourth export: ends every wait for a peer under way at once (each exchange then
// fails with the converter's own code for an interrupted exchange), and makes every later
// one fail at once, for a process that is stopping. It must be safe to call from any
// thread at any moment and must not throw.
using InterruptExchangesFunction = void (*)();
inline constexpr const char* kConverterInterruptPoint = "zoprtInterruptExchanges";

}  // namespace spooler
