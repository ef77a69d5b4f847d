// zoprt files commands.
// Placeholder until the files work lands.

#include "commands.hpp"

namespace zoprt {

void addFilesCommands(CLI::App& /*app*/, SessionOptions& /*options*/) {}

}  // namespace zoprt
