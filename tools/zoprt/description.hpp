#pragma once
// The device description that zoprt info shows after the identity.

#include <nlohmann/json.hpp>
#include <ostream>

#include "session.hpp"

namespace zoprt {

// Queries the device description of `printer` into `out` (input sources, output bins,
// storage options, device characteristics, code levels). Throws OperationFailed when a
// query fails.
void describeDevice(Printer& printer, nlohmann::json& out);
// Prints what describeDevice gathered as text.
void printDescription(const nlohmann::json& description, std::ostream& out);

}  // namespace zoprt
