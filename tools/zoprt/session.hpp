#pragma once
// One run of zoprt: the options common to every subcommand, the simulated printer
// attached for the port, and the printer object that drives it.

#include <memory>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

namespace zosim {
class StateFile;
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

class Session {
 public:
  // Attaches the simulated printer for the port and loads its lasting state, holding the
  // state file's lock until the session ends. Throws std::runtime_error with a message
  // for the user when that fails.
  explicit Session(const SessionOptions& options);
  // Saves the simulated printer's lasting state and releases the lock.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // An object for the port, initialised on first use. Throws OperationFailed (or, when
  // no printer is attached to the port, std::runtime_error saying so) when the
  // initialisation fails.
  Printer& printer();
  // False for the "none" model; simulator() needs a simulated printer.
  bool hasSimulator() const { return sim_ != nullptr; }
  zosim::SimulatedPrinter& simulator() { return *sim_; }
  const SessionOptions& options() const { return options_; }

 private:
  SessionOptions options_;
  std::unique_ptr<zosim::StateFile> stateFile_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  std::unique_ptr<Printer> printer_;
};

}  // namespace zoprt
