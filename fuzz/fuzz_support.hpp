#pragma once
// Shared ground of the fuzz targets: a printer object on a scripted port whose backend
// answers every command with the fuzz input, so that each operation decodes arbitrary
// bytes exactly as it would decode a printer's reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/scripted_backend.hpp"

namespace zofuzz {

// Stops the run, so that the fuzzer records the input, when a decoded value breaks a
// promise of its operation.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// A printer object whose protected state the fuzz targets may set.
class FuzzPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::deviceCodeLevel;
  using ZoPrtObj::panelData;
  using ZoPrtObj::printerType;
  using ZoPrtObj::protocolKind;
  using ZoPrtObj::protocolName;
  using ZoPrtObj::ZoPrtObj;
};

// The process-wide fuzz port: every query made while `answer` is current is answered
// with those bytes (result 0).
class FuzzPort {
 public:
  static FuzzPort& instance();
  // Makes `bytes` the reply to every following query.
  void answerWith(std::span<const std::uint8_t> bytes);
  // A fresh printer object for the port.
  FuzzPrinter makePrinter();

 private:
  FuzzPort();
  zotest::ScriptedPort port_;
};

}  // namespace zofuzz
