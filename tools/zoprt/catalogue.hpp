#pragma once
// The names that zoprt shows beside the numbers the library hands over: a short message
// for every alert number, the names of the page counters, the names of the printer
// variables whose meaning the printer gives, and the meanings of the result codes that
// reach an application from the spooler, its converters and the simulated printer.
//
// The library treats alert numbers as opaque; turning them into messages is the
// application's job, and this is zoprt's answer (`zoprt serve` uses the same one). Every
// function returns static text or null for a number it has no entry for; they are
// thread-safe and never throw.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zoprt::catalogue {

struct AlertEntry {
  std::uint16_t number;
  const char* message;    // what the condition is
  const char* parameter;  // what the alert's parameter holds; null when it is always 0
};

// Every alert number that the library can hand over, in ascending order.
std::span<const AlertEntry> alerts();
// The entry of `number`, or null.
const AlertEntry* findAlert(std::uint32_t number);
// The message of `number`, or a text that says the number is not in the catalogue.
std::string alertMessage(std::uint32_t number);

struct PageCounterEntry {
  const char* key;   // the JSON key: pageCount1 to pageCount4
  const char* name;  // what it counts
};
// The four page counters, in the order of the library's record.
std::span<const PageCounterEntry> pageCounters();

struct VariableEntry {
  std::uint16_t id;
  const char* name;
};
// What serves the port: the meaning of a printer variable is the backend's. The simulated
// printer names the panel lock and the texts that say where it stands and on which port;
// the IPP converter maps variables to a printer's job defaults and descriptions, the SNMP
// converter to Printer MIB objects.
enum class Backend { simulated, ipp, snmp };
// The backend of a port URI by its scheme ("ipp:", "ipps:", "snmp:"; anything else is
// taken for the simulated printer).
Backend backendOfUri(std::string_view uri);
// The printer variables with a meaning for `backend`, in ascending order.
std::span<const VariableEntry> variables(Backend backend = Backend::simulated);
// The name of variable `id` on `backend`, or null.
const char* variableName(std::uint16_t id, Backend backend = Backend::simulated);

// The meaning of a result code from the spooler, a protocol converter or the simulated
// printer, or null for a code with no fixed meaning. The codes of the spooler's
// configuration and of the converters are asked of the spooler (spooler::portResultText,
// which asks the converter whose range holds the code), with the catalogue's own text
// where it has none (the library's own codes depend on the
// operation: see operationResultText).
const char* resultText(std::uint32_t code);
// The meaning of `code` as the result of `operation`: the library's own codes first
// (1 for a variable or panel command, 211, 234, 0xFFFFFFFF), then resultText. Null when
// the catalogue knows nothing more than the number.
const char* operationResultText(const std::string& operation, std::uint32_t code);

}  // namespace zoprt::catalogue
