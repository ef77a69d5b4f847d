// Fuzz target: the description decoders fed with arbitrary reply bytes. Every query is
// answered with the input, so one input runs through every decoder: both forms of the
// input sources and of the output bins, the device characteristics, the storage options,
// and the code levels with and without a cached code level (without one, the code-level
// query also decodes the input as device characteristics).
//
// Beyond the sanitizers' checks, it stops on results the decoders must never give: a list
// whose elements cannot all be read, or an identifier outside the ones the rules assign.

#include <cstdlib>
#include <memory>

#include "fuzz_support.hpp"

namespace {

using zofuzz::require;

bool isInputId(unsigned id) { return id == 0 || (id >= 7101 && id <= 7109); }
bool isOutputId(unsigned id) { return id == 0 || id == 7201 || id == 7203 || id == 7204; }

// Reads every element, so that a count larger than the array shows under the sanitizer.
template <typename Bin>
std::size_t touch(const Bin* bins, unsigned int count) {
  std::size_t sum = 0;
  for (unsigned int k = 0; k < count; ++k) sum += bins[k].name.length() + bins[k].binId;
  return sum;
}

void inputSources(zofuzz::FuzzPrinter& printer) {
  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* raw = nullptr;
  if (printer.bidiGetInputChars(&count, &raw) == 0 && raw != nullptr) {
    std::unique_ptr<ZoPrtObj::INPUTBIN[]> bins(raw);
    touch(raw, count);
    for (unsigned int k = 0; k < count; ++k) require(isInputId(bins[k].binId));
  }
  ZoPrtObj::INPUTCHARS* chars = nullptr;
  if (printer.bidiGetInputChars(&chars) == 0) delete chars;
}

void outputBins(zofuzz::FuzzPrinter& printer) {
  unsigned int count = 0;
  ZoPrtObj::OUTPUTBIN* raw = nullptr;
  if (printer.bidiGetOutputChars(&count, &raw) == 0 && raw != nullptr) {
    std::unique_ptr<ZoPrtObj::OUTPUTBIN[]> bins(raw);
    touch(raw, count);
    for (unsigned int k = 0; k < count; ++k) require(isOutputId(bins[k].binId));
  }
  ZoPrtObj::OUTPUTBINS* summary = nullptr;
  if (printer.bidiGetOutputChars(&summary) == 0) {
    if (summary != nullptr) require(summary->capacityIs500 == (summary->capacity == 500 ? 1u : 0u));
    delete summary;
  }
}

void codeLevels(zofuzz::FuzzPrinter& printer) {
  ZoPrtObj::CODELEVELS* levels = nullptr;
  printer.bidiGetCodeLevels(&levels);
  delete levels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zofuzz::FuzzPort::instance().answerWith(std::span<const std::uint8_t>(data, size));

  // A fresh object has no cached code level: the code-level query asks for the device
  // characteristics too.
  zofuzz::FuzzPrinter printer = zofuzz::FuzzPort::instance().makePrinter();
  codeLevels(printer);

  inputSources(printer);
  outputBins(printer);

  ZoPrtObj::DEVICECHARS* chars = nullptr;
  if (printer.bidiGetDeviceChars(&chars) == 0) delete chars;
  ZoPrtObj::STORAGEOPTIONS* options = nullptr;
  if (printer.bidiGetStorageOptions(&options) == 0) delete options;

  printer.deviceCodeLevel = IString("3.10.0");
  codeLevels(printer);
  return 0;
}
