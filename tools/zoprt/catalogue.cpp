/*
 * Turns the numbers zoprt receives from the library into English text, out of constant tables for
 * alerts, page counters, printer variables and result codes. Alerts are found by binary search,
 * variables and results by a scan from the front, and variables first need the backend, because
 * one id can mean different things on different backends. A result code passes from
 * operationResultText, which picks off the codes whose meaning depends on the call, to resultText,
 * which tries the spooler, then the table, then whole number ranges. Nothing here is modified at
 * run time, so calls may come in any order.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <spooler/port_config.hpp>

namespace zoprt::catalogue {

namespace {

// Messages name the condition where the printer says what it is: the simulated printer and
// the IPP and SNMP converters raise these (paper jam, cover or door open, paused or
// offline, load media, trays missing, supplies low, empty or to install, inputs empty,
// bins full, service, configuration changed). The other numbers come from printer codes
// that only say their category; their message gives the category and the printer code
// (C0 C1 C2) that leads to the number, so that a report can be matched with the
// printer's own documentation.
constexpr const char* kSupplyNumber =
    "the supply's number (255: the printer does not say which supply; what each number is, is the "
    "backend's: see the alert's supplyRole)";
// Shared by the rows whose printer code shows nn in the middle. For 6193, a printer code 01 03 04
// would come with parameter 3.
constexpr const char* kCodeByte = "the second byte of the printer's code";

// A null third field means the parameter has nothing to tell. Two rows pack two values into one
// parameter, to be split by dividing by 256: for 6209, 512 is 2 x 256 + 0, source 2 being empty;
// for 6224, 808 is 3 x 256 + 40, supply 3 at 40 percent. A new row must go to its numeric place,
// not to the end.
constexpr AlertEntry kAlerts[] = {
    {6102, "cover open", nullptr},
    {6103, "the printer is paused or offline and waits for the operator: press Continue", nullptr},
    {6104, "paper jam (printer code 01 FF 01 or 01 FF FF)", nullptr},
    {6105, "paper jam (printer code 03 01 02, 03 01 FF or 03 FF FF)", nullptr},
    {6106, "paper jam (printer code 02 FF FF)", nullptr},
    {6107, "paper jam (printer code 04 FF FF)", nullptr},
    {6108, "paper jam (a code the printer does not name further)", nullptr},
    {6113, "input source empty", "the source's number"},
    {6114, "output bin full", nullptr},
    {6115, "service requested", nullptr},
    {6117, "input source needs attention (its second condition)", "the source's number"},
    {6118, "operator intervention needed (a code the printer does not name further)", nullptr},
    {6119, "operator intervention needed (printer code 03 06 FF)", nullptr},
    {6120, "an output tray is missing (printer code 03 04 FF)", nullptr},
    {6121, "operator intervention needed (printer code 01 04 FF)", nullptr},
    {6122, "operator intervention needed (printer code 01 05 FF)", nullptr},
    {6123, "operator intervention needed (printer code 04 01 FF)", nullptr},
    {6124, "an interlock is open (printer code 03 02 FF)", nullptr},
    {6125, "operator intervention needed (printer code 03 0C FF)", nullptr},
    {6126, "operator intervention needed (printer code 03 0A FF)", nullptr},
    {6127, "insert the output bin (printer code 01 03 FF)", nullptr},
    {6128, "operator intervention needed (printer code 04 02 FF)", nullptr},
    {6129, "operator intervention needed (printer code 03 07 FF)", nullptr},
    {6130, "an input tray is missing (printer code 03 03 FF)", nullptr},
    {6131, "operator intervention needed (printer code 03 05 FF)", nullptr},
    {6132, "operator intervention needed (printer code 03 0D FF)", nullptr},
    {6133, "insert the tray (printer code 01 02 FF)", nullptr},
    {6134, "a door is open (printer code 03 01 FF)", nullptr},
    {6135, "attention needed (printer code 03 16 FF)", nullptr},
    {6136, "operator intervention needed (printer code 03 09 FF)", nullptr},
    {6137, "operator intervention needed (printer code 01 01 FF)", nullptr},
    {6138, "operator intervention needed (printer code 03 0B FF)", nullptr},
    {6139, "operator intervention needed (printer code 03 08 FF)", nullptr},
    {6140, "operator intervention needed (printer code 09 02 FF)", nullptr},
    {6141, "operator intervention needed (printer code 09 01 FF)", nullptr},
    {6156, "operator intervention needed (printer code 01 02 01)", nullptr},
    {6166, "waste receptacle full, or supply 4 needs the operator (printer code 08 04 FF)",
     nullptr},
    {6167, "supply needs the operator (printer code 08 05 FF)", nullptr},
    {6168, "supply needs the operator (printer code 08 06 FF or 08 06 06)", nullptr},
    {6169, "supply needs the operator (printer code 08 07 FF)", nullptr},
    {6171, "load media, then press Continue (printer code 04 FF 02)", nullptr},
    {6172, "the printer is offline (printer code 04 FF 03)", nullptr},
    {6173, "the printer is shut down (printer code 04 FF 04)", nullptr},
    {6174, "install the supply (printer code 08 01 FF)", nullptr},
    {6175, "operator intervention needed (printer code 03 10 FF)", nullptr},
    {6176, "operator intervention needed (printer code 03 11 FF)", nullptr},
    {6177, "operator intervention needed (printer code 03 12 FF)", nullptr},
    {6178, "operator intervention needed (printer code 03 13 FF)", nullptr},
    {6182, "paper jam", nullptr},
    {6183, "paper jam at a supply (printer code 08 01 01)", nullptr},
    {6184, "paper jam at a supply (printer code 08 01 02)", nullptr},
    {6187, "paper jam (printer code 07 FF FF)", nullptr},
    {6188, "paper jam at a supply (printer code 08 01 03)", nullptr},
    {6190, "paper jam (printer code 01 FF 02)", nullptr},
    {6191, "configuration changed", nullptr},
    {6192, "configuration changed (printer code 09 FF 02)", nullptr},
    {6193, "input configuration changed (printer code 01 nn 04)", kCodeByte},
    {6194, "configuration changed (printer code 03 FF 05)", nullptr},
    {6195, "configuration changed (printer code 03 FF 06)", nullptr},
    {6196, "configuration changed (printer code 03 FF 07)", nullptr},
    {6197, "configuration changed (printer code 03 FF 08)", nullptr},
    {6198, "input configuration changed (printer code 01 FF 09)", nullptr},
    {6199, "input configuration changed (printer code 01 FF 0A)", nullptr},
    {6200, "configuration changed (printer code 04 FF 0A)", nullptr},
    {6201, "configuration changed (a code the printer does not name further)", nullptr},
    {6202, "input configuration changed (printer code 01 nn FF)", kCodeByte},
    {6203, "input warning (printer code 01 nn ..)", kCodeByte},
    {6208, "warning (a code the printer does not name further)", nullptr},
    {6209, "input source state", "the source's number x 256 + its state code (0 to 7; 0 empty)"},
    {6219, "operator intervention needed (printer code 03 0F FF)", nullptr},
    {6220, "supply condition (printer code .. nn 06)", kCodeByte},
    {6221, "supply low, or a receptacle nearly full", kSupplyNumber},
    {6222, "supply condition (printer code .. nn 04)", kCodeByte},
    {6223, "supply low, or a receptacle nearly full (warning)", kSupplyNumber},
    {6224, "supply level",
     "the supply's number x 256 + its level in percent (of what remains; of how full, for a "
     "receptacle; above 100: a level the printer did not give as a percentage)"},
    {6226, "supply 1 empty", nullptr},
    {6227, "supply empty, or a receptacle full", kSupplyNumber},
    {6228, "operator intervention needed (printer code 01 05 01)", nullptr},
};

// Kept ascending, so that findAlert can search by halves.
constexpr bool ascending() {
  // Starts at 1 because each entry is compared with the one before it. Equal neighbours fail as
  // well, so a number entered twice is caught along with a misplaced one.
  for (std::size_t i = 1; i < std::size(kAlerts); ++i)
    if (kAlerts[i - 1].number >= kAlerts[i].number) return false;
  return true;
}
// Stops the build when a row is out of order; otherwise the binary search could miss entries that
// are in the table.
static_assert(ascending());

// The position in this list carries meaning, so rows must not be reordered. A fifth row would not
// compile, but a row taken out would leave an entry with null key and name.
constexpr std::array<PageCounterEntry, 4> kPageCounters{{
    {"pageCount1", "pages printed"},
    {"pageCount2", "pages printed since the host count was reset"},
    {"pageCount3", "sheets fed"},
    {"pageCount4", "jobs printed"},
}};

// Kept once because the simulated and the SNMP table both list it under 0x004D; the IPP table has
// no such row.
constexpr const char* kPanelLock = "panel lock (01 locked, 00 unlocked)";

// No assertion guards the three variable tables. Lookup by id does not depend on their order, but
// the header promises callers an ascending list, so new rows have to be placed by hand.
constexpr VariableEntry kSimulatedVariables[] = {
    {0x004D, kPanelLock},
    {0x0138, "location"},
    {0x0141, "port name"},
};

// The IPP converter's printer attributes (values as text).
constexpr VariableEntry kIppVariables[] = {
    {0x0003, "job priority (job-priority-default)"},
    {0x0007, "finishings (finishings-default)"},
    {0x000B, "color mode (print-color-mode-default)"},
    {0x000E, "output bin (output-bin-default)"},
    {0x0016, "contact (printer-contact-col)"},
    {0x0030, "copies (copies-default)"},
    {0x0031, "sides (sides-default)"},
    {0x0032, "orientation (orientation-requested-default)"},
    {0x0033, "pages per side (number-up-default)"},
    {0x0037, "media (media-default)"},
    {0x003B, "multiple document handling (multiple-document-handling-default)"},
    {0x003C, "print quality (print-quality-default)"},
    {0x003D, "resolution (printer-resolution-default)"},
    {0x003F, "scaling (print-scaling-default)"},
    {0x0049, "geographic location (printer-geo-location)"},
    {0x0050, "content optimization (print-content-optimize-default)"},
    {0x0051, "rendering intent (print-rendering-intent-default)"},
    {0x0054, "print speed (print-speed-default)"},
    {0x0055, "organization (printer-organization)"},
    {0x006A, "darkness (print-darkness-default)"},
    {0x0138, "location (printer-location)"},
    {0x0142, "description (printer-info)"},
    {0x0143, "organizational unit (printer-organizational-unit)"},
};

// The SNMP converter's Printer MIB objects.
constexpr VariableEntry kSnmpVariables[] = {
    {0x0030, "default input (prtGeneralCurrentInputIndex)"},
    {0x0031, "default output (prtGeneralCurrentOutputIndex)"},
    {0x0032, "localization (prtGeneralCurrentLocalization)"},
    {0x0034, "media of input 1 (prtInputMediaName)"},
    {0x0035, "media of input 2 (prtInputMediaName)"},
    {0x0036, "media of input 3 (prtInputMediaName)"},
    {0x003F, "media of input 4 (prtInputMediaName)"},
    {0x004D, kPanelLock},
    {0x0130, "current operator (prtGeneralCurrentOperator)"},
    {0x0131, "service person (prtGeneralServicePerson)"},
    {0x0138, "location (sysLocation)"},
    {0x0142, "name (sysName)"},
    {0x0143, "contact (sysContact)"},
};

// A row of kResults. The code has the full 32 bits of a result, so the comparison in resultText
// loses nothing.
struct ResultEntry {
  std::uint32_t code;
  const char* text;
};

// Codes with one meaning whichever operation they come from.
constexpr std::array<ResultEntry, 13> kResults{{
    {8, "not enough memory"},
    {50, "the protocol converter is busy (a transient code)"},
    {87, "the printer refused the request as invalid"},
    {234, "the reply did not fit the buffer given"},
    {1359, "the printer's backend failed"},
    {1801, "no printer is attached to the port"},
    {2123, "the buffer given is too small for the reply"},
    {16445, "the protocol converter is not ready (a transient code)"},
    {16446, "the protocol converter is not ready (a transient code)"},
    {21001, "the port's line in the ports file is not valid"},
    {21002, "no protocol converter is installed for the port's URI scheme"},
    {21003, "the protocol converter could not open the port's URI"},
    {50001, "the printer does not know this command (this model does not offer it)"},
}};
constexpr const char* kNoSuchAlert = "the printer has no alert with this identifier (result 50002)";

// Tests prefixes, so every operation whose name begins with one of the three belongs to the group,
// whatever follows. operationResultText uses it to decide whether 1 and 0xFFFFFFFF have a meaning
// of their own.
constexpr bool isPanelOrVariable(const std::string& operation) {
  return operation.starts_with("bidiReadOMVar") || operation.starts_with("bidiSetOMVar") ||
         operation.starts_with("bidiROP");
}

}  // namespace

// The span points at static storage and stays valid for the whole run.
std::span<const AlertEntry> alerts() { return kAlerts; }

// Takes 32 bits although the entries hold 16: the entry is widened for the comparison, so 71638
// (65536 + 6102) is not mistaken for 6102.
const AlertEntry* findAlert(std::uint32_t number) {
  const auto list = alerts();
  const auto it =
      std::lower_bound(list.begin(), list.end(), number,
                       [](const AlertEntry& entry, std::uint32_t n) { return entry.number < n; });
  // lower_bound gives the first entry not below the number, which need not be equal to it: 6109
  // stops at 6113 and gives null. Above 6228 it gives the end, which must be ruled out before it
  // is dereferenced.
  return it != list.end() && it->number == number ? &*it : nullptr;
}

// Unlike the other lookups this one has text for any number: 6102 gives "cover open", 6109 gives
// "alert 6109 (not in zoprt's catalogue)".
std::string alertMessage(std::uint32_t number) {
  if (const AlertEntry* entry = findAlert(number)) return entry->message;
  return "alert " + std::to_string(number) + " (not in zoprt's catalogue)";
}

std::span<const PageCounterEntry> pageCounters() { return kPageCounters; }

// Looks at the scheme alone and checks nothing else of the URI. The colon belongs to each test,
// which is why "ipps:" needs its own: it does not start with "ipp:". An empty URI ends up as
// simulated.
Backend backendOfUri(std::string_view uri) {
  if (uri.starts_with("ipp:") || uri.starts_with("ipps:")) return Backend::ipp;
  if (uri.starts_with("snmp:")) return Backend::snmp;
  return Backend::simulated;
}

// The same id may differ between tables: 0x0030 is the number of copies on IPP, the default input
// on SNMP, and absent from the simulated printer's table.
std::span<const VariableEntry> variables(Backend backend) {
  switch (backend) {
    case Backend::ipp:
      return kIppVariables;
    case Backend::snmp:
      return kSnmpVariables;
    // Leaves the switch for the return below, which also serves as the result for a value outside
    // the enumeration. With no default label, a compiler can warn when a new backend is not
    // handled here.
    case Backend::simulated:
      break;
  }
  return kSimulatedVariables;
}

const char* variableName(std::uint16_t id, Backend backend) {
  for (const VariableEntry& v : variables(backend))
    if (v.id == id) return v.name;
  return nullptr;
}

// Goes from the most specific source to the least. For 21002 the spooler's text wins, and the row
// in kResults is used if the spooler returns null; 21150 has no row, so it then gets the general
// IPP sentence; 21050 lies in none of the ranges below and gives null.
const char* resultText(std::uint32_t code) {
  // 50002 has no row in kResults and lies in no range, so without this line it would come out as
  // null.
  if (code == 50002) return kNoSuchAlert;
  // The spooler's configuration and the converters know their own codes best.
  if (code >= 21000 && code <= 21399)
    if (const char* text = spooler::portResultText(code)) return text;
  for (const ResultEntry& r : kResults)
    if (r.code == code) return r.text;
  // These must stay behind the spooler's answer, since they name the converter but not what
  // failed.
  if (code >= 21100 && code <= 21199) return "a failure of the IPP protocol converter";
  if (code >= 21200 && code <= 21299) return "a failure of the SNMP protocol converter";
  if (code >= 21300 && code <= 21399) return "a failure of the simulated printer's lasting state";
  return nullptr;
}

// The order of the tests matters: codes tied to the operation come first, and what is left goes to
// resultText. Code 1 from an operation outside the panel and variable group matches nothing there
// either, so the result is null.
const char* operationResultText(const std::string& operation, std::uint32_t code) {
  if (isPanelOrVariable(operation)) {
    if (code == 1)
      return "the printer refused the command (its reply did not echo the request), or the "
             "exchange failed";
    if (code == 0xFFFFFFFF) return "no memory for the request";
  }
  if (code == 211) return "the printer answered with an alert of another kind";
  // Has to come before the next test, which takes 234 for every remaining operation.
  if (code == 234 && (operation.starts_with("bidiROP") || operation.starts_with("bidiJS")))
    return "no record to fill was given";
  // Both codes also have rows in kResults, worded for a single attempt with a given buffer;
  // answering here keeps those texts from being shown for an operation.
  if (code == 234 || code == 2123) return "the reply did not fit even the second time";
  return resultText(code);
}

}  // namespace zoprt::catalogue
