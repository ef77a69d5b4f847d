// The device description part of zoprt info.
// Placeholder until the device-description work lands.

#include "description.hpp"

namespace zoprt {

void describeDevice(Printer& /*printer*/, nlohmann::json& /*out*/) {}
void printDescription(const nlohmann::json& /*description*/, std::ostream& /*out*/) {}

}  // namespace zoprt
