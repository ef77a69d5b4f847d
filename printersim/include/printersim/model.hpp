#pragma once
// The built-in models of the simulated printer.
//
//   bidi      printer type 0, protocol "BIDI", behind a "VUDARE" converter of level 3
//   augbidi   printer type 1, protocol "AUGBIDI", behind a "VUDARE" converter of level 3
//   foreign   a port whose converter is not "VUDARE": the library does not take it as its own

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zosim {

enum class Model { Bidi, AugBidi, Foreign };

std::string_view modelName(Model model);
std::optional<Model> modelFromName(std::string_view name);
std::vector<Model> allModels();

}  // namespace zosim
