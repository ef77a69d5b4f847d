#pragma once
// The IPP converter's result codes (the range 21100-21199 of the spooler's port contract)
// and their texts. Every code means one cause, so a user can tell an unreachable printer
// from one that refuses a setting.

#include <cstdint>

namespace zoipp {

inline constexpr std::uint32_t kBadPortEntry = 21100;        // bad URI or option
inline constexpr std::uint32_t kUnreachable = 21101;         // name unknown, no route, time-out
inline constexpr std::uint32_t kConnectionRefused = 21102;   // nothing listens on the port
inline constexpr std::uint32_t kTlsFailure = 21103;          // handshake or certificate
inline constexpr std::uint32_t kHttpError = 21104;           // an HTTP status other than 200
inline constexpr std::uint32_t kIppError = 21105;            // an IPP error status
inline constexpr std::uint32_t kMissingAttributes = 21106;   // printer-state is missing
inline constexpr std::uint32_t kNoAnswer = 21107;            // broke, stalled, or too slow
inline constexpr std::uint32_t kNotAuthorized = 21108;       // the printer wants credentials
inline constexpr std::uint32_t kResetUnsupported = 21110;    // no restart operation offered
inline constexpr std::uint32_t kButtonsUnsupported = 21111;  // IPP has no panel buttons
inline constexpr std::uint32_t kLockUnsupported = 21112;     // IPP has no panel lock
inline constexpr std::uint32_t kDeviceFilesUnsupported = 21113;
inline constexpr std::uint32_t kVariableRefused = 21114;   // the printer refused the value
inline constexpr std::uint32_t kVariableUnmapped = 21115;  // no IPP setting for the id
inline constexpr std::uint32_t kBadVariableValue = 21116;  // value of the wrong form
inline constexpr std::uint32_t kSetUnsupported = 21117;    // no Set-Printer-Attributes
inline constexpr std::uint32_t kStateFileError = 21118;    // the host count cannot be kept
inline constexpr std::uint32_t kBadRequest = 21119;        // a request block of a bad size
inline constexpr std::uint32_t kReplyTooLarge = 21120;     // a response over max-reply=
inline constexpr std::uint32_t kInterrupted = 21121;       // the process is stopping

// The meaning of one of the codes above, or null for any other code.
const char* resultText(std::uint32_t code);

}  // namespace zoipp
