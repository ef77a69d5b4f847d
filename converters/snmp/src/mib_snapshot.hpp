#pragma once
// What the converter reads from an agent, as plain records: the system group, the Host
// Resources device and printer rows, and the Printer MIB tables that the mapping uses.
// parseSnapshot builds it from any list of variable bindings; it keeps what it can use
// and drops the rest (values of the wrong type, missing columns, unknown rows), so that
// no response can make it fail.
//
// The poll plan (pollColumns) names every column that a full poll reads: the mapping
// reads nothing else.
//
// Threading: plain data and pure functions.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varbind.hpp"

namespace zosnmp {

// The largest number of rows kept per table, whatever an agent sends, so that a huge or
// endless table costs bounded memory and time.
inline constexpr std::size_t kMaxRows = 64;

struct InputRow {
  std::uint32_t index = 0;  // prtInputIndex
  std::optional<std::int64_t> type, capacityUnit, maxCapacity, currentLevel, status;
  std::string mediaName, name, description;
  std::string mediaType;  // prtInputMediaType
};

struct OutputRow {
  std::uint32_t index = 0;
  std::optional<std::int64_t> type, maxCapacity, remainingCapacity, status;
  std::string name, description;
};

struct MarkerRow {
  std::uint32_t index = 0;
  std::optional<std::int64_t> counterUnit, lifeCount, powerOnCount, addressabilityUnit,
      xFeedAddressability;
};

struct SupplyRow {
  std::uint32_t index = 0;
  std::optional<std::int64_t> supplyClass, type, maxCapacity, level;
  std::string description;
  std::optional<std::int64_t> colorantIndex, unit;  // prtMarkerSuppliesColorantIndex, SupplyUnit
};

// prtMarkerColorantTable: the colour of a colorant by its index.
struct ColorantRow {
  std::uint32_t index = 0;
  std::string value;  // prtMarkerColorantValue, "cyan"
};

struct InterpreterRow {
  std::uint32_t index = 0;
  std::optional<std::int64_t> langFamily;
  std::string langLevel, langVersion, description;
};

struct AlertRow {
  std::uint32_t index = 0;
  std::optional<std::int64_t> severity, training, group, groupIndex, location, code;
  std::string description;
};

struct SoftwareRow {
  std::uint32_t index = 0;
  std::string name;
  std::optional<std::int64_t> type;  // hrSWInstalledType: 2 operating system, 4 application
};

struct MibSnapshot {
  // The system group.
  std::string sysDescr, sysContact, sysName, sysLocation;
  Oid sysObjectID;
  // The printer's hrDeviceTable row and its hrPrinterTable row.
  std::uint32_t deviceIndex = 0;  // 0: none seen; the Printer MIB rows then use 1
  std::string deviceDescr;
  std::optional<std::int64_t> deviceStatus, printerStatus;
  std::optional<std::string> detectedErrorState;  // the BITS octets
  // prtGeneralTable (the printer's row).
  std::optional<std::int64_t> currentLocalization, reset, inputDefaultIndex, outputDefaultIndex,
      consoleDisable;
  std::string currentOperator, servicePerson, serialNumber, printerName;
  bool hasGeneralRow = false;
  std::vector<InputRow> inputs;
  std::vector<OutputRow> outputs;
  std::vector<MarkerRow> markers;
  std::vector<SupplyRow> supplies;
  std::vector<InterpreterRow> interpreters;
  std::vector<std::string> displayLines;  // prtConsoleDisplayBufferText by index
  std::vector<AlertRow> alerts;
  std::vector<SoftwareRow> software;
  std::vector<ColorantRow> colorants;
  // Whether the agent gave anything of the Printer MIB or the printer rows at all.
  bool hasPrinterMib = false;
};

// The object identifiers the mapping reads, as named prefixes.
namespace oid {
extern const Oid sysDescr, sysObjectID, sysContact, sysName, sysLocation;
extern const Oid hrDeviceEntry, hrPrinterEntry, hrSWInstalledName, hrSWInstalledType;
extern const Oid prtGeneralEntry, prtInputEntry, prtOutputEntry, prtMarkerEntry,
    prtMarkerSuppliesEntry, prtMarkerColorantEntry, prtInterpreterEntry, prtConsoleDisplayBufferText, prtAlertEntry;
// Writable objects of prtGeneralEntry by column.
inline constexpr std::uint32_t kGeneralCurrentLocalization = 2;
inline constexpr std::uint32_t kGeneralReset = 3;
inline constexpr std::uint32_t kGeneralCurrentOperator = 4;
inline constexpr std::uint32_t kGeneralServicePerson = 5;
inline constexpr std::uint32_t kGeneralInputDefaultIndex = 6;
inline constexpr std::uint32_t kGeneralOutputDefaultIndex = 7;
inline constexpr std::uint32_t kGeneralConsoleDisable = 13;
inline constexpr std::uint32_t kInputMediaName = 12;
}  // namespace oid

// The scalars read by GETNEXT of these names (each gives its ".0" instance).
std::vector<Oid> pollScalars();
// Every table column that a full poll walks.
std::vector<Oid> pollColumns();

MibSnapshot parseSnapshot(std::span<const Varbind> bindings);

}  // namespace zosnmp
