#include <printersim/state_file.hpp>

namespace zosim {

bool loadState(SimulatedPrinter&, const std::string&, std::string*) { return true; }
bool saveState(SimulatedPrinter&, const std::string&, std::string*) { return true; }
std::string defaultStatePath(const std::string& server, const std::string& port) {
  return server + "-" + port + ".json";
}

}  // namespace zosim
