#pragma once
// The simulated printer's status state: the conditions it has at the moment, its input
// sources, output bins and supplies, its page counters and the job-statistics alerts it
// holds. Every status reply (0x8015 with any selector, 0x9006 to 0x900B, 0x900D, the
// job-statistics alerts of 0x801D) is built from this one state, so the summary bits,
// the detail sections and the alert lists always agree with each other.
//
// The conditions form a set keyed by category and code: raising a condition that is
// already there replaces it. Supplies raise their own conditions from their levels (see
// currentConditions). A built-in scenario replaces the whole set; the timeline scenario
// changes it as time passes, counted from the moment it was applied, so that it runs on
// across runs of the tool when the state is kept in a file; each new phase starts from a
// ready printer, so conditions raised by hand while the timeline runs last until then.
//
// Threading: plain data without a lock of its own; the printer's mutex guards it (see
// SimulatedPrinter::lock).

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <printersim/model.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zosim {

// The results with which the simulated printer refuses a status request: a request
// block of the wrong size or content, and an alert identifier that it does not hold.
inline constexpr std::uint32_t kStatusBadRequest = 87;
inline constexpr std::uint32_t kNoSuchAlert = 50002;

// The alert lists of the printer, by the category that the library translates them as.
enum class AlertCategory : std::uint8_t {
  PaperJam = 3,
  OperatorIntervention = 4,
  Warning = 5,
  ServiceRequest = 6,
  ConfigurationChange = 7,
  Supplies = 8,
};

// A three-byte device code, C0 C1 C2.
struct AlertCode {
  std::uint8_t c0 = 0;
  std::uint8_t c1 = 0;
  std::uint8_t c2 = 0;
  friend bool operator==(const AlertCode&, const AlertCode&) = default;
};

struct Condition {
  AlertCategory category = AlertCategory::OperatorIntervention;
  AlertCode code;
  // Trailing bytes of the condition's alert entry; the library skips them unread.
  std::vector<std::uint8_t> trailing;
  // Paper jams: the jam kind of the device status item (1 to 4, or any other value).
  std::uint8_t jamKind = 0;
  // Warnings and supplies: marks the condition's device status item with 1 (the
  // supplies-warning flag of the status forms).
  bool flagged = false;
  // Cleared by the operator's Continue.
  bool waitsForOperator = false;
  // The panel's text while this is the most pressing condition; empty: a default text.
  std::string panelText;
  friend bool operator==(const Condition&, const Condition&) = default;
};

struct InputSource {
  std::uint8_t number = 0;
  std::uint8_t state = 1;        // 0 to 7; 0 is empty
  bool secondCondition = false;  // bit 3 of the item's second byte
  bool qualifier = true;         // bit 7 of the item's third byte
  std::string name;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

struct OutputBin {
  std::uint8_t number = 0;
  std::uint8_t state = 1;  // 0 to 7; 7 is full
  std::string name;
  friend bool operator==(const OutputBin&, const OutputBin&) = default;
};

struct Supply {
  std::uint8_t number = 0;   // 1 to 4
  std::uint8_t kind = 1;     // the third code byte of its supplies-status entry
  std::uint8_t level = 100;  // percent; 0 is empty, up to kLowSupplyLevel is low
  std::string name;
  friend bool operator==(const Supply&, const Supply&) = default;
};
inline constexpr std::uint8_t kLowSupplyLevel = 10;

// One job-statistics alert (kind 0xD002) as the printer holds it.
struct JobStatistics {
  std::uint32_t alertRef = 0;
  std::uint8_t headerByte = 0;
  std::uint16_t headerWord1 = 0;
  std::uint16_t headerWord2 = 0;
  std::vector<std::array<std::uint32_t, 3>> entries;
  std::uint8_t trailerByte = 0;
  std::string userData;  // key:value items separated by ";", at most 255 bytes sent
  std::string secondText;
  friend bool operator==(const JobStatistics&, const JobStatistics&) = default;
};

struct StatusState {
  std::vector<Condition> conditions;
  std::vector<InputSource> inputs;
  std::vector<OutputBin> outputs;
  std::vector<Supply> supplies;
  // The page counters by kind 1 to 4: pages printed, pages printed since the host count
  // was last reset, sheets fed, jobs printed.
  std::array<std::uint32_t, 4> pageCounts{};
  std::vector<JobStatistics> jobs;
  // The scenario applied last, when it was applied (milliseconds of the system clock),
  // and for the timeline the length of one phase and the phase now shown.
  std::string scenario;
  std::int64_t scenarioStartMs = 0;
  std::uint32_t phaseMs = 0;
  int timelinePhase = -1;
  friend bool operator==(const StatusState&, const StatusState&) = default;
};

// The model's initial status state.
void initStatusState(Model model, StatusState& state);
// The parts of the state that last between runs, and their restoration. Fields that
// the JSON lacks keep their values; FromJson throws std::runtime_error naming the field
// when `json` is not an object or a field has another type or lies outside its range
// (a supply level above 100, an input state above 7, a malformed condition); `state` is
// then unchanged.
nlohmann::json statusStateToJson(const StatusState& state);
void statusStateFromJson(const nlohmann::json& json, StatusState& state);
// Replaces the current conditions by those of the named built-in scenario. Returns false
// with `error` set (naming the scenarios there are) when there is no such scenario.
// "timeline" takes an optional phase length, "timeline:SECONDS" (default 5 seconds).
bool applyStatusScenario(StatusState& state, std::string_view name, std::string* error);
// The text that the operator panel shows for the most pressing current condition, or
// empty when the printer is ready.
std::string statusPanelMessage(const StatusState& state);
// The operator's Continue: clears the conditions that wait for the operator. Returns
// true when one was cleared.
bool continueStatusConditions(StatusState& state);
// The names of the built-in scenarios.
std::vector<std::string> statusScenarioNames();

// Raises `condition`, replacing one of the same category and code.
void raiseCondition(StatusState& state, Condition condition);
// Clears the condition of `category` and `code`; false when there was none.
bool clearCondition(StatusState& state, AlertCategory category, AlertCode code);
// Clears every condition and brings the inputs, outputs and supplies back to normal
// (inputs loaded, bins not full, supplies full).
void clearAllConditions(StatusState& state);
// Change one input source, output bin or supply; false when there is none of that number.
bool setInputState(StatusState& state, std::uint8_t number, std::uint8_t inputState,
                   bool secondCondition = false);
bool setOutputState(StatusState& state, std::uint8_t number, std::uint8_t outputState);
bool setSupplyLevel(StatusState& state, std::uint8_t number, std::uint8_t level);
// Adds a job-statistics alert, replacing one with the same identifier.
void addJobStatistics(StatusState& state, JobStatistics job);

// The conditions that the alert lists show: the raised ones, then those of the supplies
// (a low supply gives the warning and the supplies condition 08 nn 01, an empty one
// 08 nn FF, both flagged).
std::vector<Condition> currentConditions(const StatusState& state);
// The three summary bytes of the device status reply.
std::array<std::uint8_t, 3> statusSummary(const StatusState& state);
// Whether the printer can print: no paper jam, operator intervention, full bin or empty
// supply stops it.
bool canPrint(const StatusState& state);
// Prints one job of two pages when the printer can print, advancing the counters.
void printOneJob(StatusState& state);
// Moves the timeline scenario to the phase of `now`; nothing for other scenarios.
void advanceStatusTimeline(StatusState& state, std::chrono::system_clock::time_point now);

}  // namespace zosim
