/*
 * Turns printer models into short names and back, the reverse search comparing against modelName
 * for each model that allModels lists.
 */
#include <printersim/model.hpp>

namespace zosim {

std::string_view modelName(Model model) {
  switch (model) {
    case Model::Bidi:
      return "bidi";
    case Model::AugBidi:
      return "augbidi";
    case Model::Foreign:
      return "foreign";
  }
  return "bidi";
}

std::optional<Model> modelFromName(std::string_view name) {
  for (Model model : allModels())
    if (modelName(model) == name) return model;
  return std::nullopt;
}

std::vector<Model> allModels() { return {Model::Bidi, Model::AugBidi, Model::Foreign}; }

}  // namespace zosim
