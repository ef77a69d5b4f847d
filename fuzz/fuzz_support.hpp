#pragma once
// Shared ground of the fuzz targets: a printer object on a scripted port whose backend
// answers every command with the fuzz input, so that each operation decodes arbitrary
// bytes exactly as it would decode a printer's reply.
//
// The input may begin with a script of result codes, so that the failures of the
// exchanges are fuzzed too:
//
//   offset  size   content
//   0       1      0xFC, the mark of a script (any other byte: no script, all input is
//                  the reply)
//   1       1      n, the number of codes (at most 16)
//   2       4 x n  result codes, little-endian: code k answers the k-th query
//   2+4n    rest   the reply
//
// Code 0 answers with the reply; 234 and 2123 report the reply's size as the size
// needed (the transport then asks again); any other code fails with no reply. Queries
// after the n-th answer 0 with the reply. A reply longer than the transport's 4096-byte
// scratch block is answered with 234 first, as a spooler does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
// from those bytes, as the layout above says.
class FuzzPort {
 public:
  static FuzzPort& instance();
  // Makes `input` (script and reply) the answer to the following queries.
  void answerWith(std::span<const std::uint8_t> input);
  // The reply part of the current input.
  const zotest::Bytes& reply() const;
  // A fresh printer object for the port.
  FuzzPrinter makePrinter();

 private:
  FuzzPort();
  zotest::ScriptedPort port_;
  struct Script;
  std::shared_ptr<Script> script_;
};

}  // namespace zofuzz
