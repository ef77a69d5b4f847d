// Fuzz target: the simulated printer's state file, which a user may edit by hand.
//
// Input: byte 0 chooses the model (modulo the number of models), the rest is the file's
// text. Besides the sanitizers' checks: a refused text leaves the state exactly as it
// was, and an accepted one writes a text that reads back to the same state.

#include <printersim/state_file.hpp>
#include <string>

#include "fuzz_support.hpp"

using zofuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto models = zosim::allModels();
  const zosim::Model model = models[data[0] % models.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  zosim::SimulatedPrinter printer(model);
  zosim::PrinterState& state = printer.state();
  std::string error;
  if (!zosim::decodePrinterState(text, model, state, &error)) {
    require(!error.empty());
    zosim::SimulatedPrinter untouched(model);
    require(state == untouched.state());
    return 0;
  }
  const std::string written = zosim::encodePrinterState(state);
  zosim::SimulatedPrinter again(model);
  require(zosim::decodePrinterState(written, model, again.state(), &error));
  require(again.state() == state);
  require(zosim::encodePrinterState(again.state()) == written);
  return 0;
}
