// zoprt status commands.
// Placeholder until the status work lands.

#include "commands.hpp"

namespace zoprt {

void addStatusCommands(CLI::App& /*app*/, SessionOptions& /*options*/) {}

}  // namespace zoprt
