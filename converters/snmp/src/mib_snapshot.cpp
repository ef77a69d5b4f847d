// Variable bindings into the plain records of MibSnapshot.
//
// Table entries are named ENTRY.COLUMN.INDEX...: the Host Resources rows by one index
// (hrDeviceIndex, hrSWInstalledIndex), the Printer MIB rows by hrDeviceIndex and the row's
// own index (prtGeneralTable by hrDeviceIndex alone). A binding whose value has another
// type than its column's, or whose name has too few or too many index parts, is dropped.

#include "mib_snapshot.hpp"

#include <algorithm>
#include <functional>

namespace zosnmp {

namespace oid {
// The system scalars are named without their instance, so the agent's answers carry one more part,
// a 0 that parseSnapshot checks for.
const Oid sysDescr = {1, 3, 6, 1, 2, 1, 1, 1};
const Oid sysObjectID = {1, 3, 6, 1, 2, 1, 1, 2};
const Oid sysContact = {1, 3, 6, 1, 2, 1, 1, 4};
const Oid sysName = {1, 3, 6, 1, 2, 1, 1, 5};
const Oid sysLocation = {1, 3, 6, 1, 2, 1, 1, 6};
// The names ending in Entry stop before the column number, which split reads as the next part.
// hrSWInstalledName, hrSWInstalledType and prtConsoleDisplayBufferText already contain their
// column, so they need their own matching in parseSnapshot.
const Oid hrDeviceEntry = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1};
const Oid hrPrinterEntry = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1};
const Oid hrSWInstalledName = {1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 2};
const Oid hrSWInstalledType = {1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 4};
const Oid prtGeneralEntry = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1};
const Oid prtInputEntry = {1, 3, 6, 1, 2, 1, 43, 8, 2, 1};
const Oid prtOutputEntry = {1, 3, 6, 1, 2, 1, 43, 9, 2, 1};
const Oid prtMarkerEntry = {1, 3, 6, 1, 2, 1, 43, 10, 2, 1};
const Oid prtMarkerSuppliesEntry = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1};
const Oid prtMarkerColorantEntry = {1, 3, 6, 1, 2, 1, 43, 12, 1, 1};
const Oid prtInterpreterEntry = {1, 3, 6, 1, 2, 1, 43, 15, 1, 1};
const Oid prtConsoleDisplayBufferText = {1, 3, 6, 1, 2, 1, 43, 16, 5, 1, 2};
const Oid prtAlertEntry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
}  // namespace oid

// The size test has to come first: std::equal walks the whole prefix and would read past the end
// of a shorter value. A value equal to the prefix counts as having it.
bool hasPrefix(const Oid& value, const Oid& prefix) {
  return value.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), value.begin());
}

// Dotted form without a leading dot: {1, 3, 6} gives "1.3.6", and an empty name gives an empty
// text.
std::string oidText(const Oid& value) {
  std::string text;
  for (std::uint32_t part : value) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

namespace {

// The column numbers that each table's rows take.
constexpr std::uint32_t kDeviceColumns[] = {2, 3, 5};
constexpr std::uint32_t kPrinterColumns[] = {1, 2};
// Each list has to stay in step with the columns that parseSnapshot handles for the same table. A
// column listed here without a handler there is fetched and ignored; a handler without an entry
// here gets no value from this poll list.
constexpr std::uint32_t kGeneralColumns[] = {2, 3, 4, 5, 6, 7, 13, 16, 17};
constexpr std::uint32_t kInputColumns[] = {2, 8, 9, 10, 11, 12, 13, 18, 21};
constexpr std::uint32_t kOutputColumns[] = {2, 4, 5, 6, 7, 12};
constexpr std::uint32_t kMarkerColumns[] = {3, 4, 5, 8, 10};
constexpr std::uint32_t kSupplyColumns[] = {3, 4, 5, 6, 7, 8, 9};
constexpr std::uint32_t kColorantColumns[] = {4};
constexpr std::uint32_t kInterpreterColumns[] = {2, 3, 4, 5};
constexpr std::uint32_t kAlertColumns[] = {2, 3, 4, 5, 6, 7, 8};

Oid join(const Oid& prefix, std::uint32_t column) {
  Oid out = prefix;
  out.push_back(column);
  return out;
}

// The array is taken by reference so that N is deduced from it; a column added to one of the lists
// above is picked up without a count to change.
template <std::size_t N>
void addColumns(std::vector<Oid>& out, const Oid& entry, const std::uint32_t (&columns)[N]) {
  for (std::uint32_t c : columns) out.push_back(join(entry, c));
}

// Texts are cut at the first NUL and at 255 bytes: the replies carry them as C strings.
std::string text(const Varbind& b) {
  // Without a NUL, find gives npos and substr keeps the whole value. Bytes such as "Tray", NUL,
  // "x" become "Tray". Binary values must not go through here, as a zero byte would end them.
  std::string out = b.bytes.substr(0, b.bytes.find('\0'));
  if (out.size() > 255) out.resize(255);
  return out;
}

// Both integer types are read from the same member. Any other type gives nullopt, so a field
// assigned from this ends up empty, just like one the agent did not report.
std::optional<std::int64_t> number(const Varbind& b) {
  if (b.type == Varbind::Type::Integer || b.type == Varbind::Type::Unsigned) return b.integer;
  return std::nullopt;
}

bool isText(const Varbind& b) { return b.type == Varbind::Type::OctetString; }

// A table row under construction, keyed by its index parts.
template <typename Row>
class Rows {
 public:
  // Finds the row or creates it, and stamps the index into a new one, so each Row type needs an
  // `index` member. The cap counts the rows of all devices together and bounds the memory that a
  // long answer can take. It refuses new keys only: rows that already exist can still receive
  // their remaining columns. The pointer stays valid while other rows are added, because a
  // std::map does not move its elements.
  Row* row(std::uint32_t device, std::uint32_t index) {
    const auto key = std::make_pair(device, index);
    auto it = rows_.find(key);
    if (it != rows_.end()) return &it->second;
    if (rows_.size() >= kMaxRows * 4) return nullptr;
    Row& created = rows_[key];
    created.index = index;
    return &created;
  }
  // The rows of `device`, by index, at most kMaxRows of them.
  std::vector<Row> of(std::uint32_t device) const {
    // The map is ordered by device and then by index, so the rows come out in rising index order
    // whatever order the bindings arrived in, and the cap keeps those with the lowest indices.
    std::vector<Row> out;
    for (const auto& [key, value] : rows_)
      if (key.first == device && out.size() < kMaxRows) out.push_back(value);
    return out;
  }
  // The lowest device number that has a row, since the device is the first part of the sorted key.
  // 0 stands for an empty table, which parseSnapshot takes as no device found.
  std::uint32_t firstDevice() const { return rows_.empty() ? 0 : rows_.begin()->first.first; }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, Row> rows_;
};

// The column and the index parts after `entry`: COLUMN.DEVICE.INDEX (indexParts 2) or
// COLUMN.INDEX (indexParts 1). False when the name has another shape.
bool split(const Oid& name, const Oid& entry, std::size_t indexParts, std::uint32_t& column,
           std::uint32_t& first, std::uint32_t& second) {
  // The exact length check rejects names with missing or extra index parts and also keeps the
  // reads below in range. With prtInputEntry (10 parts) and indexParts 2, a name must have 13
  // parts: 1.3.6.1.2.1.43.8.2.1.10.1.3 gives column 10, device 1, index 3. On false the outputs
  // are left untouched.
  if (!hasPrefix(name, entry) || name.size() != entry.size() + 1 + indexParts) return false;
  column = name[entry.size()];
  first = name[entry.size() + 1];
  second = indexParts == 2 ? name[entry.size() + 2] : 0;
  return true;
}

}  // namespace

// Bare object names; parseSnapshot accepts their values under instance 0 alone.
std::vector<Oid> pollScalars() {
  return {oid::sysDescr, oid::sysObjectID, oid::sysContact, oid::sysName, oid::sysLocation};
}

// Full column names such as 1.3.6.1.2.1.43.8.2.1.10, 56 in all. Their order does not affect how
// parseSnapshot groups values, because it finds each row by its index parts.
std::vector<Oid> pollColumns() {
  std::vector<Oid> out;
  addColumns(out, oid::hrDeviceEntry, kDeviceColumns);
  addColumns(out, oid::hrPrinterEntry, kPrinterColumns);
  out.push_back(oid::hrSWInstalledName);
  out.push_back(oid::hrSWInstalledType);
  addColumns(out, oid::prtGeneralEntry, kGeneralColumns);
  addColumns(out, oid::prtInputEntry, kInputColumns);
  addColumns(out, oid::prtOutputEntry, kOutputColumns);
  addColumns(out, oid::prtMarkerEntry, kMarkerColumns);
  addColumns(out, oid::prtMarkerSuppliesEntry, kSupplyColumns);
  addColumns(out, oid::prtMarkerColorantEntry, kColorantColumns);
  addColumns(out, oid::prtInterpreterEntry, kInterpreterColumns);
  out.push_back(oid::prtConsoleDisplayBufferText);
  addColumns(out, oid::prtAlertEntry, kAlertColumns);
  return out;
}

// Works in two passes. The first sorts the bindings into rows per table, for every device the
// agent names; the second picks the printer's device and copies its rows out. The choice has to
// wait for the end because any binding may decide it. When a value occurs twice, the later one
// replaces the earlier. Without bindings the row lists are empty and deviceIndex is 1.
MibSnapshot parseSnapshot(std::span<const Varbind> bindings) {
  MibSnapshot s;
  // The local row types hold tables whose rows are not passed on as they are: their fields are
  // spread over the snapshot once the device is known. Rows::row writes `index` in each of them.
  struct DeviceRow {
    std::uint32_t index = 0;
    bool printer = false;
    std::string descr;
    std::optional<std::int64_t> status;
  };
  struct PrinterRow {
    std::uint32_t index = 0;
    std::optional<std::int64_t> status;
    // Optional, so that an error state reported as an empty string stays distinct from one that
    // was not reported.
    std::optional<std::string> errors;
  };
  struct GeneralRow {
    std::uint32_t index = 0;
    std::optional<std::int64_t> localization, reset, inputDefault, outputDefault, disable;
    std::string currentOperator, servicePerson, printerName, serial;
  };
  struct TextRow {
    std::uint32_t index = 0;
    std::string text;
    std::optional<std::int64_t> type;  // hrSWInstalledType, for the software rows
  };
  // Tables with a single index part are filed under device 0 with that part as the row index, so
  // for devices, printers and general `index` is the hrDeviceIndex itself. Tables with two parts
  // are filed under their real device number. The of() calls at the end depend on this split.
  Rows<DeviceRow> devices;
  Rows<PrinterRow> printers;
  Rows<GeneralRow> general;
  Rows<InputRow> inputs;
  Rows<OutputRow> outputs;
  Rows<MarkerRow> markers;
  Rows<SupplyRow> supplies;
  Rows<ColorantRow> colorants;
  Rows<InterpreterRow> interpreters;
  Rows<TextRow> display;
  Rows<AlertRow> alerts;
  Rows<TextRow> software;
  static const Oid hrDevicePrinter = {1, 3, 6, 1, 2, 1, 25, 3, 1, 5};

  for (const Varbind& b : bindings) {
    const Oid& n = b.oid;
    std::uint32_t col = 0, a = 0, i = 0;
    // True for exactly NAME.0. A scalar with the wrong value type falls through the whole chain,
    // matches none of the table prefixes and is dropped.
    auto scalar = [&](const Oid& name) {
      return n.size() == name.size() + 1 && hasPrefix(n, name) && n.back() == 0;
    };
    if (scalar(oid::sysDescr) && isText(b)) {
      s.sysDescr = text(b);
    } else if (scalar(oid::sysObjectID) && b.type == Varbind::Type::ObjectId) {
      s.sysObjectID = b.oidValue;
      // 128 parts is the most that an SNMP object identifier may have.
      if (s.sysObjectID.size() > 128) s.sysObjectID.resize(128);
    } else if (scalar(oid::sysContact) && isText(b)) {
      s.sysContact = text(b);
    } else if (scalar(oid::sysName) && isText(b)) {
      s.sysName = text(b);
    } else if (scalar(oid::sysLocation) && isText(b)) {
      s.sysLocation = text(b);
    } else if (split(n, oid::hrDeviceEntry, 1, col, a, i)) {
      DeviceRow* r = devices.row(0, a);
      // A null row means that the table is full. Only this binding is skipped, and the loop goes
      // on because later ones may belong to rows that already exist.
      if (r == nullptr) continue;
      if (col == 2 && b.type == Varbind::Type::ObjectId) r->printer = b.oidValue == hrDevicePrinter;
      if (col == 3 && isText(b)) r->descr = text(b);
      if (col == 5) r->status = number(b);
    } else if (split(n, oid::hrPrinterEntry, 1, col, a, i)) {
      PrinterRow* r = printers.row(0, a);
      if (r == nullptr) continue;
      if (col == 1) r->status = number(b);
      // Kept as raw bytes, not passed through text(): this is a bit string in which zero bytes are
      // normal. The bytes 00 40 would come out of text() as an empty string and lose the set bit.
      if (col == 2 && isText(b)) r->errors = b.bytes.substr(0, 16);
    } else if (split(n, oid::prtGeneralEntry, 1, col, a, i)) {
      GeneralRow* r = general.row(0, a);
      if (r == nullptr) continue;
      switch (col) {
        case oid::kGeneralCurrentLocalization:
          r->localization = number(b);
          break;
        case oid::kGeneralReset:
          r->reset = number(b);
          break;
        case oid::kGeneralCurrentOperator:
          if (isText(b)) r->currentOperator = text(b);
          break;
        case oid::kGeneralServicePerson:
          if (isText(b)) r->servicePerson = text(b);
          break;
        case oid::kGeneralInputDefaultIndex:
          r->inputDefault = number(b);
          break;
        case oid::kGeneralOutputDefaultIndex:
          r->outputDefault = number(b);
          break;
        case oid::kGeneralConsoleDisable:
          r->disable = number(b);
          break;
        case 16:
          if (isText(b)) r->printerName = text(b);
          break;
        case 17:
          if (isText(b)) r->serial = text(b);
          break;
        default:
          break;
      }
    } else if (split(n, oid::prtInputEntry, 2, col, a, i)) {
      InputRow* r = inputs.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 2:
          r->type = number(b);
          break;
        case 8:
          r->capacityUnit = number(b);
          break;
        case 9:
          r->maxCapacity = number(b);
          break;
        case 10:
          // Stored as reported, including the negative codes that the Printer MIB defines for
          // levels, such as -2 for unknown and -3 for at least one unit left. Code that computes
          // with it has to test for those first.
          r->currentLevel = number(b);
          break;
        case 11:
          r->status = number(b);
          break;
        case 12:
          if (isText(b)) r->mediaName = text(b);
          break;
        case 13:
          if (isText(b)) r->name = text(b);
          break;
        case 18:
          if (isText(b)) r->description = text(b);
          break;
        case 21:
          if (isText(b)) r->mediaType = text(b);
          break;
        default:
          break;
      }
    } else if (split(n, oid::prtOutputEntry, 2, col, a, i)) {
      OutputRow* r = outputs.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 2:
          r->type = number(b);
          break;
        case 4:
          r->maxCapacity = number(b);
          break;
        case 5:
          r->remainingCapacity = number(b);
          break;
        case 6:
          r->status = number(b);
          break;
        case 7:
          if (isText(b)) r->name = text(b);
          break;
        case 12:
          if (isText(b)) r->description = text(b);
          break;
        default:
          break;
      }
    } else if (split(n, oid::prtMarkerEntry, 2, col, a, i)) {
      MarkerRow* r = markers.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 3:
          r->counterUnit = number(b);
          break;
        case 4:
          r->lifeCount = number(b);
          break;
        case 5:
          r->powerOnCount = number(b);
          break;
        case 8:
          r->addressabilityUnit = number(b);
          break;
        case 10:
          r->xFeedAddressability = number(b);
          break;
        default:
          break;
      }
    } else if (split(n, oid::prtMarkerSuppliesEntry, 2, col, a, i)) {
      SupplyRow* r = supplies.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 3:
          // Refers to the `index` of a colorant row of the same device; the Printer MIB uses 0 for
          // a supply that has no colorant.
          r->colorantIndex = number(b);
          break;
        case 7:
          r->unit = number(b);
          break;
        case 4:
          r->supplyClass = number(b);
          break;
        case 5:
          r->type = number(b);
          break;
        case 6:
          if (isText(b)) r->description = text(b);
          break;
        case 8:
          r->maxCapacity = number(b);
          break;
        case 9:
          r->level = number(b);
          break;
        default:
          break;
      }
    } else if (split(n, oid::prtMarkerColorantEntry, 2, col, a, i)) {
      ColorantRow* r = colorants.row(a, i);
      if (r != nullptr && col == 4 && isText(b)) r->value = text(b);
    } else if (split(n, oid::prtInterpreterEntry, 2, col, a, i)) {
      InterpreterRow* r = interpreters.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 2:
          r->langFamily = number(b);
          break;
        case 3:
          if (isText(b)) r->langLevel = text(b);
          break;
        case 4:
          if (isText(b)) r->langVersion = text(b);
          break;
        case 5:
          if (isText(b)) r->description = text(b);
          break;
        default:
          break;
      }
    } else if (hasPrefix(n, oid::prtConsoleDisplayBufferText) &&
               n.size() == oid::prtConsoleDisplayBufferText.size() + 2) {
      // The type is checked before the row is created, so a value of another type does not leave a
      // blank line in displayLines.
      if (!isText(b)) continue;
      // The last two name parts are the device and the line index. split cannot be used here,
      // since the constant already includes the column that split would look for after it.
      TextRow* r = display.row(n[n.size() - 2], n.back());
      if (r != nullptr) r->text = text(b);
    } else if (split(n, oid::prtAlertEntry, 2, col, a, i)) {
      AlertRow* r = alerts.row(a, i);
      if (r == nullptr) continue;
      switch (col) {
        case 2:
          r->severity = number(b);
          break;
        case 3:
          r->training = number(b);
          break;
        case 4:
          r->group = number(b);
          break;
        case 5:
          r->groupIndex = number(b);
          break;
        case 6:
          r->location = number(b);
          break;
        case 7:
          r->code = number(b);
          break;
        case 8:
          if (isText(b)) r->description = text(b);
          break;
        default:
          break;
      }
    } else if (hasPrefix(n, oid::hrSWInstalledName) &&
               n.size() == oid::hrSWInstalledName.size() + 1) {
      if (!isText(b)) continue;
      // Name and type arrive as separate bindings and meet in one row through the installed index,
      // in whichever order they come.
      TextRow* r = software.row(0, n.back());
      if (r != nullptr) r->text = text(b);
    } else if (hasPrefix(n, oid::hrSWInstalledType) &&
               n.size() == oid::hrSWInstalledType.size() + 1) {
      TextRow* r = software.row(0, n.back());
      if (r != nullptr) r->type = number(b);
    }
  }

  // The printer's device: its hrPrinterTable row, else the device of printer type, else
  // the device that the Printer MIB rows name, else 1.
  std::uint32_t device = printers.of(0).empty() ? 0 : printers.of(0).front().index;
  // From here on 0 means not found yet, and each fallback runs only while that holds. An agent
  // with no Host Resources rows and no general row, but with an input named ...43.8.2.1.13.1.3,
  // gets device 1 from firstDevice.
  if (device == 0)
    for (const DeviceRow& d : devices.of(0))
      if (d.printer) {
        // The rows are in index order, so the lowest-numbered device of printer type is taken.
        device = d.index;
        break;
      }
  if (device == 0 && !general.of(0).empty()) device = general.of(0).front().index;
  if (device == 0) device = inputs.firstDevice();
  // Makes sure that deviceIndex is not 0, even when the agent named no device.
  if (device == 0) device = 1;
  s.deviceIndex = device;

  // The three loops below take over the row of the chosen device alone. If a table has no such
  // row, its fields keep the values that MibSnapshot starts with.
  for (const DeviceRow& d : devices.of(0))
    if (d.index == device) {
      s.deviceDescr = d.descr;
      s.deviceStatus = d.status;
      s.hasPrinterMib = true;
    }
  for (const PrinterRow& p : printers.of(0))
    if (p.index == device) {
      s.printerStatus = p.status;
      s.detectedErrorState = p.errors;
      s.hasPrinterMib = true;
    }
  for (const GeneralRow& g : general.of(0))
    if (g.index == device) {
      // Tells a general row whose columns are all empty from an agent that has no such row.
      s.hasGeneralRow = true;
      s.hasPrinterMib = true;
      s.currentLocalization = g.localization;
      s.reset = g.reset;
      s.inputDefaultIndex = g.inputDefault;
      s.outputDefaultIndex = g.outputDefault;
      s.consoleDisable = g.disable;
      s.currentOperator = g.currentOperator;
      s.servicePerson = g.servicePerson;
      s.printerName = g.printerName;
      s.serialNumber = g.serial;
    }
  // Rows that the agent reported for other devices are left behind here.
  s.inputs = inputs.of(device);
  s.outputs = outputs.of(device);
  s.markers = markers.of(device);
  s.supplies = supplies.of(device);
  s.colorants = colorants.of(device);
  s.interpreters = interpreters.of(device);
  for (const TextRow& t : display.of(device)) s.displayLines.push_back(t.text);
  s.alerts = alerts.of(device);
  // Installed software has no device part, hence device 0. A row that got a type but no name has
  // an empty text and is left out.
  for (const TextRow& t : software.of(0))
    if (!t.text.empty()) s.software.push_back({t.index, t.text, t.type});
  // An agent may answer the Printer MIB tables without a device, printer or general row for this
  // device, so rows in these five tables also count as having the MIB. Colorants, interpreters and
  // display lines do not count on their own.
  if (!s.inputs.empty() || !s.outputs.empty() || !s.markers.empty() || !s.supplies.empty() ||
      !s.alerts.empty())
    s.hasPrinterMib = true;
  return s;
}

}  // namespace zosnmp
