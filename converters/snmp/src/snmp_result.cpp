/*
 * Maps the converter's numeric result codes to fixed English messages through one stateless
 * switch.
 */
#include "snmp_result.hpp"

namespace zosnmp {

// A code added to the header without a case here still compiles and yields null.
const char* resultText(std::uint32_t code) {
  switch (code) {
    case kBadUri:
      return "SNMP: the URI or a port option is not valid";
    case kTimeout:
      return "SNMP: the agent did not answer within the time-out or the poll's deadline";
    case kNoSuchObject:
      return "SNMP: the agent has no such object (no Printer MIB?)";
    // Inferred, not reported by the agent: a v1/v2c request drew no datagram, yet the SNMPv3 probe
    // was answered.
    case kWrongCommunity:
      return "SNMP: the agent answers but refused the community";
    case kAuthFailure:
      return "SNMP: the agent refused the SNMPv3 user, its keys or its security level";
    case kWrongType:
      return "SNMP: a value of the wrong type for the object";
    case kNotWritable:
      return "SNMP: the agent does not let this object be written (noSuchName/notWritable)";
    // Also covers a table walk whose next OID does not advance, which would otherwise never end.
    case kGarbage:
      return "SNMP: the agent answered with a response that cannot be used";
    case kSetRefused:
      return "SNMP: the agent refused the set";
    case kNotSupported:
      return "SNMP: the Printer MIB has no counterpart for this command";
    case kContinueRefused:
      return "SNMP: the agent offers nothing that Continue could clear";
    case kTransportError:
      return "SNMP: the agent's address cannot be reached (socket or address failure)";
    case kNoCounterpart:
      return "SNMP: this printer variable has no counterpart; it accepts only an empty value";
    case kStateFileError:
      return "SNMP: the converter's host page count could not be kept";
    case kAgentError:
      return "SNMP: the agent reported an error";
    // Checked before the time-out is classified, because an interrupted wait also ends as
    // STAT_TIMEOUT.
    case kInterrupted:
      return "SNMP: the exchange was interrupted: the program is stopping";
    // Success (0) lands here too, so test for null before using the text.
    default:
      return nullptr;
  }
}

}  // namespace zosnmp
