// The converter library's entry points, as the spooler loads them (see spooler/ports.hpp).

#include <exception>

#include "ipp_backend.hpp"
#include "ipp_codes.hpp"

namespace zoipp {

const char* resultText(std::uint32_t code) {
  switch (code) {
    case kBadPortEntry:
      return "the port's IPP URI or options are not valid";
    case kUnreachable:
      return "the IPP printer cannot be reached";
    case kConnectionRefused:
      return "the IPP printer refused the connection";
    case kTlsFailure:
      return "the TLS connection to the IPP printer failed or its certificate is not trusted";
    case kHttpError:
      return "the IPP printer answered with an HTTP error";
    case kIppError:
      return "the IPP printer answered with an IPP error status";
    case kMissingAttributes:
      return "the IPP printer's answer lacks a required attribute";
    case kNoAnswer:
      return "the IPP printer stopped answering, did not finish its answer in time, or closed the "
             "connection";
    case kNotAuthorized:
      return "the IPP printer wants credentials, or refused them";
    case kResetUnsupported:
      return "the IPP printer offers no reset";
    case kButtonsUnsupported:
      return "an IPP printer has no remote panel buttons";
    case kLockUnsupported:
      return "an IPP printer has no panel lock";
    case kDeviceFilesUnsupported:
      return "device files are not available through IPP";
    case kVariableRefused:
      return "the IPP printer refused the setting";
    case kVariableUnmapped:
      return "the printer variable has no IPP setting";
    case kBadVariableValue:
      return "the value is not one of the IPP setting's form";
    case kSetUnsupported:
      return "the IPP printer does not accept settings";
    case kStateFileError:
      return "the host page count cannot be stored";
    case kBadRequest:
      return "the request block does not fit the command";
    case kReplyTooLarge:
      return "the IPP printer's answer is larger than the port's limit";
    case kInterrupted:
      return "the exchange with the IPP printer was interrupted: the program is stopping";
    default:
      return nullptr;
  }
}

}  // namespace zoipp

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtOpenBackend(
    const spooler::PortEntry* entry, std::shared_ptr<spooler::Backend>* backend,
    std::string* error) {
  try {
    if (entry == nullptr || backend == nullptr || error == nullptr) return zoipp::kBadPortEntry;
    zoipp::Target target;
    zoipp::BackendOptions options;
    if (std::uint32_t code = zoipp::parseOptions(*entry, &target, &options, error); code != 0)
      return code;
    *backend = std::make_shared<zoipp::IppBackend>(std::move(target), std::move(options));
    return 0;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("the ipp converter failed: ") + e.what();
    return zoipp::kBadPortEntry;
  }
}

// The URI and the options as the opening reads them. A password's source is the opening
// process's to judge (the variable password-env= names lives in its environment, and
// password= is taken only from a file that others cannot read), so here password-env=
// only has to name a variable.
extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtCheckPort(
    const spooler::PortEntry* entry, std::string* error) {
  try {
    if (entry == nullptr || error == nullptr) return zoipp::kBadPortEntry;
    spooler::PortEntry checked = *entry;
    if (auto it = checked.options.find("password-env"); it != checked.options.end()) {
      if (it->second.empty()) {
        *error = "option password-env= names no variable";
        return zoipp::kBadPortEntry;
      }
      checked.options.erase(it);
    }
    checked.options.erase("password");
    zoipp::Target target;
    zoipp::BackendOptions options;
    return zoipp::parseOptions(checked, &target, &options, error);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("the ipp converter failed: ") + e.what();
    return zoipp::kBadPortEntry;
  }
}

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  return zoipp::resultText(code);
}

// Ends every exchange under way within moments and fails every later one: for a process
// that is stopping (SIGINT, SIGTERM). Safe in a signal handler and from any thread.
extern "C" __attribute__((visibility("default"))) void zoprtInterruptExchanges() {
  zoipp::interruptExchanges();
}
