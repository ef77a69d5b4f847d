#pragma once
// The SNMP converter's result codes (its range is 21200-21299) and their meanings.

#include <cstdint>

namespace zosnmp {

inline constexpr std::uint32_t kBadUri = 21200;           // the URI or an option is bad
inline constexpr std::uint32_t kTimeout = 21201;          // no answer within the time-out
inline constexpr std::uint32_t kNoSuchObject = 21202;     // the agent lacks the object
inline constexpr std::uint32_t kWrongCommunity = 21203;   // v1/v2c community refused
inline constexpr std::uint32_t kAuthFailure = 21204;      // v3 user, key or level refused
inline constexpr std::uint32_t kWrongType = 21205;        // a value of the wrong type
inline constexpr std::uint32_t kNotWritable = 21206;      // noSuchName, notWritable, ...
inline constexpr std::uint32_t kGarbage = 21207;          // a response that cannot be used
inline constexpr std::uint32_t kSetRefused = 21208;       // the agent failed the set
inline constexpr std::uint32_t kNotSupported = 21209;     // no counterpart in the MIB
inline constexpr std::uint32_t kContinueRefused = 21210;  // nothing an operator may clear
inline constexpr std::uint32_t kTransportError = 21211;   // socket or address failure
inline constexpr std::uint32_t kNoCounterpart = 21212;    // a value for an unmapped variable
inline constexpr std::uint32_t kStateFileError = 21213;   // the host count cannot be kept
inline constexpr std::uint32_t kAgentError = 21214;       // genErr or another error status
inline constexpr std::uint32_t kInterrupted = 21215;      // the process is stopping

// The meaning of one of the codes above, or null for another code. The text is static.
const char* resultText(std::uint32_t code);

}  // namespace zosnmp
