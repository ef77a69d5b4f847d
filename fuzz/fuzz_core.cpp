// Fuzz target: the core decoders fed with arbitrary reply bytes. Every query of the
// operations below is answered with the input: capabilities, initialisation, the
// converter's description (its retry pauses replaced by nothing), the interpreters, the
// printer type, the port description and the power-on reset.

#include <classlib/ithread.hpp>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool noPauses = [] {
    ICurrentThread::setSleepHook([](unsigned long) {});
    return true;
  }();
  (void)noPauses;

  auto& port = zofuzz::FuzzPort::instance();
  port.answerWith(std::span<const std::uint8_t>(data, size));
  zofuzz::FuzzPrinter printer = port.makePrinter();

  ZoPrtObj::BIDICAPABILITIES caps;
  printer.bidiQueryCaps(&caps, 0);
  printer.bidiInitialize(0);
  printer.bidiInitialize(1);

  ZoPrtObj::PROTCNVINFO info;
  printer.bidiGetProtCnvInfo(&info);

  ZoPrtObj::AVAILEMULS* emuls = nullptr;
  if (printer.bidiGetInterpreters(&emuls) == 0) delete emuls;

  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer.bidiGetPrinterType(&type, &subtype);
  IString descr;
  printer.bidiGetPortDescr(&descr);
  printer.bidiPORPrinter();
  return 0;
}
