// zoprt info: the printer's identity and description.
// Placeholder until the identity work lands.

#include "commands.hpp"

namespace zoprt {

void addInfoCommand(CLI::App& app, SessionOptions& /*options*/) {
  app.add_subcommand("info", "show the printer's identity and description");
}

}  // namespace zoprt
