#pragma once
// The mapping from a printer's IPP attributes to the reply engine's state records.
//
// It is pure code: it reads an ipp_t (a Get-Printer-Attributes or Get-Jobs response, which
// may hold anything, since it comes from the network) and writes zosim state records, so
// that the reply encoders of the simulated printer answer every command. Tests and the
// fuzz target feed it attributes without a network. The tables are in README.md beside
// this folder, row by row.
//
// Threading: reentrant; the functions share no state.

#include <cups/ipp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <printersim/sim_state.hpp>
#include <string>
#include <string_view>
#include <vector>
#include <zoprtobj/printer_description.hpp>

namespace zoipp {

// The response's attribute `name`, of any group and value tag; null when it has none.
ipp_attribute_t* find(ipp_t* response, const char* name);
// The text of value `i` of `attr`, whatever string or octet tag it has; empty when none.
std::string textAt(ipp_attribute_t* attr, int i);

// One job of a Get-Jobs response, as the job statistics report it.
struct JobRecord {
  std::uint32_t id = 0;
  std::string name;
  std::string user;
  std::uint32_t state = 0;  // job-state: 3 pending ... 9 completed
  std::uint32_t impressions = 0;
  std::uint32_t sheets = 0;
  std::uint32_t kOctets = 0;
};

// The printer's page counters as IPP reports them (0 where an attribute is missing).
struct PrinterCounters {
  std::uint32_t impressions = 0;
  std::uint32_t sheets = 0;
  std::uint32_t jobs = 0;
  bool present = false;  // the printer reports at least one of them
  bool hasImpressions = false, hasSheets = false, hasJobs = false;  // which it reports
};
// What each of the four page counters holds, by the attribute it comes from; a counter
// that the printer does not report is marked absent. Counters made from the jobs
// (`counters.present` false) are named for the jobs' attributes.
std::array<zosim::CounterInfo, 4> counterInfoOf(const PrinterCounters& counters);
// The counters that the jobs of a Get-Jobs response add up to: impressions and sheets of
// every job, and the completed jobs.
PrinterCounters countersOfJobs(const std::vector<JobRecord>& jobs);

// How one printer-state-reasons keyword was understood.
enum class ReasonSeverity { Error, Warning, Report };
struct ParsedReason {
  std::string keyword;  // without its suffix
  ReasonSeverity severity = ReasonSeverity::Error;
};
ParsedReason parseReason(std::string_view reason);

// "key=value;key=value" of printer-supply, printer-input-tray and printer-output-tray, and
// the "KEY:value;" pairs of printer-device-id. Reads only the bytes given.
std::optional<std::string> keyedValue(std::string_view text, std::string_view key, char assign,
                                      char separator);

// Fills `state` (a bidi-model state: printer type 0, its variable list) from a
// Get-Printer-Attributes response: identity, description, conditions, supplies, panel
// text and page counters. `hostBase` is the impression count at the last host reset.
// Returns false, with `missing` naming the attribute, when the response lacks
// printer-state; `state` is then left as it was.
bool mapPrinterAttributes(ipp_t* response, std::uint32_t hostBase, zosim::PrinterState& state,
                          std::string* missing);

// The printer's counters from a Get-Printer-Attributes response.
PrinterCounters countersOf(ipp_t* response);

// The jobs of a Get-Jobs response (at most kMostJobs of them).
inline constexpr std::size_t kMostJobs = 100;
std::vector<JobRecord> jobsOf(ipp_t* response);
// Replaces the job-statistics alerts of `status` by one per job (alert id = job id), with
// the user data HT: host, UR: user, JN: job name, QU: queue, ID: job id, ST: job state.
void mapJobs(const std::vector<JobRecord>& jobs, std::string_view host, std::string_view queue,
             zosim::StatusState& status);

// Value `i` of a resolution attribute: x and y, and whether the units are per centimetre.
// The units byte comes from the network and may be any value: it is read as a number, never
// as the enumeration it claims to be.
int resolutionAt(ipp_attribute_t* attr, int i, int* y, bool* perCm);

// The highest IPP version of ipp-versions-supported, e.g. "2.0"; "1.1" when missing.
std::string ippVersionOf(ipp_t* response);

// The description extension from a Get-Printer-Attributes response: every supply, input
// tray and output tray by the printer's own names, its counters, alert texts, firmware rows
// and identity (the URI without a user or password). mapPrinterAttributes stores it in the
// state's reportedDescription.
zo::PrinterDescription describePrinterAttributes(ipp_t* response);

}  // namespace zoipp
