#pragma once
// One run of zoprt: the options common to every subcommand, the simulated printer
// attached for the port, and the printer object that drives it.

#include <memory>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "catalogue.hpp"

namespace zosim {
class PersistentPrinter;
}

namespace zoprt {

// The model that attaches no printer, so that the port is unknown to the spooler.
inline constexpr const char* kNoPrinterModel = "none";

struct SessionOptions {
  std::string server = "localhost";
  std::string port = "SIM1";
  std::string model = "bidi";
  std::string stateFile;  // empty: the default place for the port
  bool noState = false;   // run on a fresh printer and keep nothing
  std::string scenario;   // the simulated printer's status scenario
  std::vector<std::string> faults;
  bool json = false;
  double timeoutSeconds = 0;  // 0: no time limit
  // Set when --model or another option of the simulator was given: zoprt then attaches its
  // own simulated printer. Otherwise it uses the port as the spooler has it configured.
  bool simulator = false;
  bool modelGiven = false;              // --model itself was given
  std::string uri;                      // --uri: drive this printer, configured or not
  std::vector<std::string> uriOptions;  // its KEY=VALUE options
};

// A printer object that can show what the library keeps without a getter.
class Printer : public ZoPrtObj {
 public:
  using ZoPrtObj::ZoPrtObj;
  const IString& protocol() const { return protocolName; }
  unsigned protocolKindValue() const { return protocolKind; }
  // The printer variables of its protocol; none when it reports no protocol.
  std::span<const OMVARIABLE> variables() const {
    if (protocolKind == 1) return ColOMVars;
    if (protocolKind == 2) return AugOMVars;
    return {};
  }
  const IString& cachedCodeLevel() const { return deviceCodeLevel; }
};

// With simulator options but no --model, on a port that the ports file serves from the
// simulated printer (sim:MODEL): takes that model, and the port's state-file= or
// state=none unless --state-file or --no-state says otherwise, so that zoprt's own
// simulator is the configured printer.
void adoptConfiguredSimulator(SessionOptions& options);

class Session {
 public:
  // With simulator options, attaches the simulated printer for the port. With --uri, opens
  // a backend for the URI through its converter and attaches it. Otherwise attaches
  // nothing: the spooler serves the port from its configuration.
  //
  // The simulated printer: with a state file, every exchange locks,
  // loads and saves it on its own (so that other runs on the port see each change at
  // once), and the file is checked here first. Throws std::runtime_error with a message
  // for the user when the printer cannot be attached or its state cannot be used.
  explicit Session(const SessionOptions& options);
  // Detaches the printer. When an exchange failed on the state file, throws
  // std::runtime_error with the cause (or, while another exception is on its way, prints
  // the cause on standard error), so that a change that was not saved never ends a run
  // as a success.
  ~Session() noexcept(false);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // An object for the port, initialised on first use. Throws OperationFailed (or, when
  // no printer is attached to the port or its configured backend cannot be opened,
  // std::runtime_error saying why, with the URI and the code) when the initialisation
  // fails.
  Printer& printer();
  // False for the "none" model; simulator() needs a simulated printer.
  bool hasSimulator() const { return sim_ != nullptr; }
  zosim::SimulatedPrinter& simulator() { return *sim_; }
  const SessionOptions& options() const { return options_; }
  // What serves the port, for the meaning of its printer variables: the --uri's scheme,
  // the simulated printer when zoprt attached one, else the scheme the ports file gives.
  catalogue::Backend backend() const;

 private:
  SessionOptions options_;
  std::shared_ptr<zosim::PersistentPrinter> persistent_;  // sim_ when it keeps a state file
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  std::unique_ptr<Printer> printer_;
  bool attached_ = false;  // a backend of this session is registered for the port
  bool saverSet_ = false;  // the stop handler waits for this session's exchange to be saved
};

}  // namespace zoprt
