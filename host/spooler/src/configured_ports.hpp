#pragma once
// The registry's second source of backends: the ports of the configuration, each opened
// through its converter when first used and kept for the life of the process.

#include <cstdint>
#include <memory>
#include <spooler/backend.hpp>
#include <string_view>

namespace spooler::detail {

// The backend configured for (computer, device), opening it on its first use. Null with
// *code set when there is none: PRT_ERROR_UNKNOWN_PORT for a port the configuration does
// not name, else kPortConfigInvalid, kConverterMissing or kConverterOpenFailed.
// Thread-safe; concurrent first uses of one port open one backend.
std::shared_ptr<Backend> configuredBackend(std::string_view computer, std::string_view device,
                                           std::uint32_t* code);
// The configured backend of (computer, device) when it is open already, else null; never
// opens one.
std::shared_ptr<Backend> openedBackend(std::string_view computer, std::string_view device);

}  // namespace spooler::detail
