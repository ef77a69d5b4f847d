// Fuzz target: the operator panel and printer-variable operations, every reply being
// the fuzz input.
//
// Input: byte 0 the panel's columns, byte 1 its rows, the rest the answer to every query
// (a script of result codes and the reply, as fuzz_support.hpp says).
// Besides the sanitizers' checks, a decoded panel text must hold exactly columns x rows
// bytes, and a variable read must hand over exactly the reply.

#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"

namespace {

using zofuzz::require;

void checkPanel(std::uint32_t result, const ZoPrtObj::OPPANELDATA& panel, std::uint32_t columns,
                std::uint32_t rows) {
  if (result != 0) return;
  require(panel.columns == columns && panel.rows == rows);
  require(panel.text.length() == std::size_t{columns} * rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t columns = data[0];
  const std::uint32_t rows = data[1];
  zofuzz::FuzzPort::instance().answerWith(std::span<const std::uint8_t>(data + 2, size - 2));
  const zotest::Bytes& reply = zofuzz::FuzzPort::instance().reply();
  zofuzz::FuzzPrinter printer = zofuzz::FuzzPort::instance().makePrinter();
  printer.panelData.columns = columns;
  printer.panelData.rows = rows;

  ZoPrtObj::OPPANELDATA panel;
  checkPanel(printer.bidiROPQueryData(&panel), panel, columns, rows);
  ZoPrtObj::OPPANELDATA alert;
  checkPanel(printer.bidiROPQueryAlert(0x00D10001, &alert), alert, columns, rows);

  int locked = -1;
  if (printer.bidiROPQueryLock(&locked) == 0) require(locked == 0 || locked == 1);
  printer.bidiROPContinue();
  printer.bidiROPReset();
  printer.bidiROPPushButton(0x134);
  printer.bidiROPSetLock(1);

  unsigned char id[2] = {0x01, 0x38};
  void* value = nullptr;
  std::uint32_t length = 0;
  const std::uint32_t read = printer.bidiReadOMVar(id, &value, &length);
  require(read == 0 || read == 1);
  if (value != nullptr) {
    require(length == reply.size());
    require(length == 0 || std::memcmp(value, reply.data(), length) == 0);
  }
  ::operator delete(value);

  const std::uint32_t set = printer.bidiSetOMVar(id, const_cast<std::uint8_t*>(reply.data()),
                                                 static_cast<std::uint32_t>(reply.size()));
  require(set == 0 || set == 1);
  return 0;
}
