// zoprt setup commands.
// Placeholder until the setup work lands.

#include "commands.hpp"

namespace zoprt {

void addSetupCommands(CLI::App& /*app*/, SessionOptions& /*options*/) {}

}  // namespace zoprt
