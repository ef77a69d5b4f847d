#pragma once
// The simulated printer's status state: the conditions it has at the moment, its input
// sources, output bins and supplies, its page counters and the job-statistics alerts it
// holds. Every status reply (0x8015 with any selector, 0x9006 to 0x900B, 0x900D, the
// job-statistics alerts of 0x801D) is built from this one state, so the summary bits,
// the detail sections and the alert lists always agree with each other.
//
// The conditions form a set keyed by category and code: raising a condition that is
// already there replaces it. Each supply holds its own condition beside its level, and the
// alert lists derive the supply entries from that condition (see currentConditions). A built-in
// scenario replaces the whole set; the timeline scenario changes it as time passes, counted from
// the moment it was applied, so that it runs on across runs of the tool when the state is kept in a
// file; each new phase starts from a ready printer, so conditions raised by hand while the timeline
// runs last until then.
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
  // What the description extension reports of it: the sheets it holds when loaded, and its
  // capacity; empty where the model does not say. An empty source (state 0) holds 0.
  std::optional<std::uint32_t> sheets = std::nullopt;
  std::optional<std::uint32_t> capacity = std::nullopt;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

struct OutputBin {
  std::uint8_t number = 0;
  std::uint8_t state = 1;  // 0 to 7; 7 is full
  std::string name;
  std::optional<std::uint32_t> capacity = std::nullopt;  // as the description extension reports it
  friend bool operator==(const OutputBin&, const OutputBin&) = default;
};

// What the printer says of a supply, beside its level. A converter raises it from the
// printer's own signal (a reason, an alert, an error bit); the simulated printer raises it
// from its own marks (see conditionOfLevel). The alert lists derive their supply entries
// from it, never from the level.
enum class SupplyCondition : std::uint8_t {
  None = 0,        // nothing reported
  Low = 1,         // a consumable running low
  Empty = 2,       // a consumable used up
  NearlyFull = 3,  // a receptacle (waste toner, waste ink) nearly full
  Full = 4,        // a receptacle full
  Missing = 5,     // not installed
};
inline constexpr SupplyCondition kLastSupplyCondition = SupplyCondition::Missing;
// The condition's word as the state file and the status extension reply name it.
std::string_view supplyConditionName(SupplyCondition condition);
std::optional<SupplyCondition> supplyConditionOfName(std::string_view name);

// The supply kinds of the supplies-status entries.
inline constexpr std::uint8_t kSupplyKindToner = 1;
inline constexpr std::uint8_t kSupplyKindDrum = 2;
inline constexpr std::uint8_t kSupplyKindFuser = 3;
inline constexpr std::uint8_t kSupplyKindReceptacle = 4;
inline constexpr std::uint8_t kSupplyKindOther = 5;

// Levels that are no percentage: the printer said "other" (-1), "unknown" (-2) or "some
// remains" (-3). They sit above 100, so that none reads as low or empty.
inline constexpr std::uint8_t kSupplyLevelOther = 253;
inline constexpr std::uint8_t kSupplyLevelSomeRemains = 254;
inline constexpr std::uint8_t kSupplyLevelUnknown = 255;
inline constexpr bool isPercentLevel(std::uint8_t level) { return level <= 100; }

struct Supply {
  std::uint8_t number = 0;  // 1 to 4
  std::uint8_t kind = 1;    // the third code byte of its supplies-status entry
  // Percent, as the printer reported it: of what remains, or for a receptacle (kind 4) of
  // how full it is; or one of the kSupplyLevel values.
  std::uint8_t level = 100;
  std::string name;
  SupplyCondition condition = SupplyCondition::None;
  // What the supply is ("toner", "waste toner", "drum"), by the backend's own type; empty
  // when the backend does not say.
  std::string role;
  friend bool operator==(const Supply&, const Supply&) = default;
};
// The simulated printer's own marks: a consumable is low at kLowSupplyLevel percent or
// less and empty at 0; a receptacle nearly full from kNearlyFullLevel and full at 100.
inline constexpr std::uint8_t kLowSupplyLevel = 10;
inline constexpr std::uint8_t kNearlyFullLevel = 90;
SupplyCondition conditionOfLevel(std::uint8_t kind, std::uint8_t level);

// What one page counter holds, by the backend's own name for it.
struct CounterInfo {
  bool present = true;  // false: the printer has no such counter (its value means nothing)
  std::string name;     // what it counts, e.g. "prtMarkerLifeCount"
  std::string unit;     // the unit it counts in, e.g. "impressions"; empty when not said
  friend bool operator==(const CounterInfo&, const CounterInfo&) = default;
};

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
  // The page counters by kind 1 to 4; the simulated printer's are pages printed, pages
  // printed since the host count was last reset, sheets fed and jobs printed.
  std::array<std::uint32_t, 4> pageCounts{};
  // What each page counter holds (the status extension reply reports it).
  std::array<CounterInfo, 4> counters;
  // A supply condition that the printer raised without saying of which supply.
  SupplyCondition otherSupplyCondition = SupplyCondition::None;
  // The printer's own state message, or empty.
  std::string stateMessage;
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
// Sets a supply's level and raises its condition by the simulated printer's own marks.
bool setSupplyLevel(StatusState& state, std::uint8_t number, std::uint8_t level);
// Adds a job-statistics alert, replacing one with the same identifier.
void addJobStatistics(StatusState& state, JobStatistics job);

// The conditions that the alert lists show: the raised ones, then those of the supplies
// by their condition (low or nearly full: the warning and the supplies condition
// 08 nn 01; empty or full: the supplies condition 08 nn FF, and for supply 1 the warning
// too, the only supply the warnings table names; missing: the operator intervention
// 08 01 FF; all flagged), then the supply condition of no particular supply (08 FF 01, or
// the warning 08 FF FF).
std::vector<Condition> currentConditions(const StatusState& state);
// A panel line for `name` with `word` after it ("BLACK TONER LOW"): the name is cut so that
// the word always fits in one row, and an empty name becomes `fallback`.
std::string panelLine(std::string_view name, std::string_view word, std::string_view fallback);
// The three summary bytes of the device status reply.
std::array<std::uint8_t, 3> statusSummary(const StatusState& state);
// Whether the printer can print: no paper jam, operator intervention, full bin, empty
// supply or full receptacle stops it.
bool canPrint(const StatusState& state);
// Prints one job of two pages when the printer can print, advancing the counters.
void printOneJob(StatusState& state);
// Moves the timeline scenario to the phase of `now`; nothing for other scenarios.
void advanceStatusTimeline(StatusState& state, std::chrono::system_clock::time_point now);

}  // namespace zosim
