// Fuzz target: arbitrary IPP responses through the IPP converter's mapping into every reply
// encoder. The input is read as an IPP message from memory (as libcups reads a response
// from the network); what it holds fills a bidi-model state as a Get-Printer-Attributes
// response and as a Get-Jobs response, every printer variable is read from it, and the
// reply engine then answers every command from that state.

#include <cups/ipp.h>

#include <cstring>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <vector>

#include "ipp_mapping.hpp"
#include "ipp_variables.hpp"

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

// libcups' read callback: never more than the bytes that remain.
ssize_t readFrom(void* context, ipp_uchar_t* buffer, size_t wanted) {
  auto* source = static_cast<Source*>(context);
  const std::size_t left = source->size - source->offset;
  const std::size_t n = wanted < left ? wanted : left;
  if (n > 0) std::memcpy(buffer, source->data + source->offset, n);
  source->offset += n;
  return static_cast<ssize_t>(n);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source source{data, size, 0};
  ipp_t* response = ippNew();
  const ipp_state_t state = ippReadIO(&source, readFrom, 1, nullptr, response);
  if (state == IPP_STATE_ERROR) {
    ippDelete(response);
    return 0;
  }

  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  {
    auto guard = printer.lock();
    zosim::PrinterState& s = printer.state();
    std::string missing;
    zoipp::mapPrinterAttributes(response, 7, s, &missing);
    zoipp::mapJobs(zoipp::jobsOf(response), "host", "queue", s.status);
    for (const zoipp::VariableRow& row : zoipp::variableTable()) {
      const std::vector<std::uint8_t> value = zoipp::readVariable(response, row);
      ipp_t* request = ippNew();
      zoipp::addVariable(request, row, value);
      ippDelete(request);
    }
    (void)zoipp::countersOf(response);
    (void)zoipp::ippVersionOf(response);
    (void)zosim::statusPanelMessage(s.status);
  }
  ippDelete(response);

  // Every reply the engine builds from that state.
  auto ask = [&](std::uint32_t command, std::vector<std::uint8_t> request) {
    (void)printer.answer(5, command, request);
  };
  for (std::uint32_t command : {0x800Bu, 0x8021u, 0x9800u, 0xA009u, 0x800Du, 0x8023u, 0x9043u,
                                0x9006u, 0x9007u, 0x9008u, 0x9009u, 0x900Au, 0x900Bu})
    ask(command, {});
  ask(0x800E, {0xFF, 0xFF, 0xFF, 0xFF});
  ask(0x800F, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ask(0x8010, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ask(0x9013, {0x00});
  ask(0x9056, {0x00, 0xA6});
  ask(0x900D, {0x00});
  for (std::uint32_t selector :
       {0x000u, 0x001u, 0x002u, 0x004u, 0x010u, 0x020u, 0x040u, 0x080u, 0x100u, 0x1FFu}) {
    std::vector<std::uint8_t> r;
    put32(r, selector);
    ask(0x8015, r);
  }
  for (std::uint32_t alert : {1u, 2u, 3u, 0x00D10001u, 0xFFFFFFFFu}) {
    std::vector<std::uint8_t> r;
    put32(r, alert);
    ask(0x801D, r);
  }
  return 0;
}
