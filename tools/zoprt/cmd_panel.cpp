// zoprt panel commands.
// Placeholder until the panel work lands.

#include "commands.hpp"

namespace zoprt {

void addPanelCommands(CLI::App& /*app*/, SessionOptions& /*options*/) {}

}  // namespace zoprt
