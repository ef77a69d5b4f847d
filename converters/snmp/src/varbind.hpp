#pragma once
// One SNMP variable binding as the converter keeps it once it has left net-snmp's
// structures: its name, the kind of its value and the value. The mapping works on lists
// of these, so that tests and the fuzz target feed it without any network.
//
// Threading: plain data.

#include <cstdint>
#include <string>
#include <vector>

namespace zosnmp {

using Oid = std::vector<std::uint32_t>;

struct Varbind {
  enum class Type : std::uint8_t {
    Integer,      // INTEGER / Integer32 (also enumerations)
    Unsigned,     // Gauge32, Counter32, TimeTicks, Unsigned32, Counter64 (cut to 64 bits)
    OctetString,  // OCTET STRING, also BITS, IpAddress, Opaque
    ObjectId,     // OBJECT IDENTIFIER
    Null,
    NoSuchObject,
    NoSuchInstance,
    EndOfMibView,
  };
  Oid oid;
  Type type = Type::Null;
  std::int64_t integer = 0;  // Integer and Unsigned
  std::string bytes;         // OctetString
  Oid oidValue;              // ObjectId
};

// Whether `oid` starts with `prefix`.
bool hasPrefix(const Oid& oid, const Oid& prefix);
// "1.3.6.1..." for messages and JSON.
std::string oidText(const Oid& oid);

}  // namespace zosnmp
