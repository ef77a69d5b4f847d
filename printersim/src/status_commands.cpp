// The simulated printer's status part: its conditions, scenarios and the status commands.
//
// Commands answered here:
//   0x8015  device status: the summary and the sections that the selector asks for
//   0x9006 to 0x900B  the alert lists of paper jams, operator interventions, warnings,
//           service requests, configuration changes and supplies
//   0x900D  supplies status (request: one byte 0x00)
//   0x801D  alert query: a panel alert when the panel part has one, else a
//           job-statistics alert, else kNoSuchAlert
//   0x9036  reset of the host page count
//   0xE001  the status extension: counters, supply conditions and roles, state message

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <printersim/description_extension.hpp>
#include <printersim/reply_writer.hpp>
#include <printersim/simulated_printer.hpp>
#include <printersim/status_extension.hpp>
#include <span>
#include <type_traits>
#include <utility>

#include "hex_text.hpp"
#include "state_json.hpp"

namespace zosim {

namespace {

// Keeps the simulated printer's conditions, trays, supplies and page counts in a StatusState and
// turns them into command replies, a panel message and saved JSON. Setters and scenarios change
// the state. currentConditions then joins the stored conditions with those that follow from the
// supplies, and the alert lists, the summary and the panel text are built from that joined list.
// The timeline moves on when advanceStatusTimeline is called, so handlers whose reply depends on
// the phase call refresh first. statusStateFromJson lays a saved file over a state already set up,
// because sheets and capacities come from there.
constexpr std::uint32_t kDeviceStatus = 0x8015;
constexpr std::uint32_t kPaperJamList = 0x9006;
constexpr std::uint32_t kSuppliesList = 0x900B;
constexpr std::uint32_t kSuppliesStatus = 0x900D;
constexpr std::uint32_t kAlertQuery = 0x801D;
constexpr std::uint32_t kResetHostPageCount = 0x9036;
constexpr std::uint32_t kJobStatisticsKind = 0xD002;

constexpr std::size_t kMostItems = 255;  // a count byte
// With the six phases of timelinePhases, 5000 ms per phase makes the timeline repeat every 30
// seconds.
constexpr std::uint32_t kDefaultPhaseMs = 5000;
// The floor also keeps a tiny value from rounding to 0 ms, which advanceStatusTimeline takes to
// mean that no timeline is running.
constexpr std::uint32_t kShortestPhaseMs = 50;

// ---------------------------------------------------------------------------------------
// Conditions

bool sameCondition(const Condition& c, AlertCategory category, AlertCode code) {
  // Category and code together identify a condition. The code alone is not enough: the paper jam
  // and the open cover below share 03 01 01 and differ in category only.
  return c.category == category && c.code == code;
}

// Leaves jamKind, trailing and flagged at the type's defaults, so a caller that needs them sets
// them on the result, as raisePaperJam and currentConditions do.
Condition makeCondition(AlertCategory category, AlertCode code, std::string text,
                        bool waits = false) {
  Condition c;
  c.category = category;
  c.code = code;
  c.panelText = std::move(text);
  c.waitsForOperator = waits;
  return c;
}

// Changes ASCII letters only, whatever the locale. Bytes of other characters pass through, so the
// length in bytes stays the same.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A supply's level in the state file: the percentage, or the word of a special level.
nlohmann::json levelJson(std::uint8_t level) {
  // These words are part of the state file's format: readLevel finds a special level by comparing
  // against this function's result, so a changed word makes older files unreadable.
  switch (level) {
    case kSupplyLevelOther:
      return "other";
    case kSupplyLevelSomeRemains:
      return "some remains";
    case kSupplyLevelUnknown:
      return "unknown";
    default:
      return level;
  }
}

// Leaves the level alone when the field is missing. An unknown word falls out of the loop and is
// refused by the integer test below, while a number such as 101 passes that test and is refused by
// the range check.
void readLevel(const nlohmann::json& j, const std::string& where, std::uint8_t& level) {
  using namespace statejson;
  const nlohmann::json* value = find(j, "level");
  if (value == nullptr) return;
  if (value->is_string()) {
    const std::string word = value->get<std::string>();
    for (std::uint8_t special : {kSupplyLevelOther, kSupplyLevelSomeRemains, kSupplyLevelUnknown})
      if (levelJson(special) == word) {
        level = special;
        return;
      }
  }
  if (!value->is_number_integer())
    refuse(member(where, "level"), *value,
           "a whole number from 0 to 100, or one of other, some remains, unknown");
  level = number<std::uint8_t>(*value, member(where, "level"), 0, 100);
}

// ---------------------------------------------------------------------------------------
// Scenarios

void raisePaperJam(StatusState& s) {
  // Jam kind 1 sets bit 0x01 of summary byte 1. The trailing bytes go out in the paper jam list,
  // whose reply is then 01 03 01 01 02 01 00: one entry, its code, two trailing bytes.
  Condition jam = makeCondition(AlertCategory::PaperJam, {0x03, 0x01, 0x01}, "PAPER JAM TRAY 1");
  jam.jamKind = 1;
  jam.trailing = {0x01, 0x00};
  raiseCondition(s, std::move(jam));
}
// Does not wait for the operator, so continueStatusConditions leaves it in place; it goes through
// clearCondition or clearAllConditions.
void raiseCoverOpen(StatusState& s) {
  raiseCondition(
      s, makeCondition(AlertCategory::OperatorIntervention, {0x03, 0x01, 0x01}, "CLOSE COVER"));
}
void raiseIntervention(StatusState& s) {
  // The final true marks it as waiting for the operator, which lets continueStatusConditions
  // remove it. The code 04 FF 01 is the one that summaryOf turns into bit 0x04 of byte 0.
  raiseCondition(s, makeCondition(AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x01},
                                  "PRESS CONTINUE", true));
}
void raiseServiceRequest(StatusState& s) {
  raiseCondition(
      s, makeCondition(AlertCategory::ServiceRequest, {0x03, 0xFF, 0x01}, "SERVICE REQUESTED"));
}
void raiseConfigurationChange(StatusState& s) {
  raiseCondition(s, makeCondition(AlertCategory::ConfigurationChange, {0x09, 0xFF, 0x01},
                                  "CONFIGURATION CHANGED", true));
}
void emptyFirstSupply(StatusState& s) { setSupplyLevel(s, 1, 0); }
void lowFirstSupply(StatusState& s) { setSupplyLevel(s, 1, 8); }
// State 0 is what summaryOf and the panel message treat as an empty input. It does not stop
// printing, since canPrint does not look at inputs.
void emptySecondInput(StatusState& s) { setInputState(s, 2, 0); }
// State 7 is the full state that canPrint, summaryOf and statusPanelMessage test for, so this one
// bin stops the printing of jobs.
void fillFirstOutput(StatusState& s) { setOutputState(s, 1, 7); }

struct Scenario {
  const char* name;
  std::function<void(StatusState&)> apply;
};

// The list is built on the first call and kept. Its order is the order of the names in
// statusScenarioNames and in the error message. The entries "idle" and "timeline" do nothing
// themselves: the state is cleared before apply runs, and the timeline's phases come from
// advanceStatusTimeline.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list{
      {"idle", [](StatusState&) {}},
      {"paper-jam", raisePaperJam},
      {"cover-open", raiseCoverOpen},
      {"intervention", raiseIntervention},
      {"supplies-low", lowFirstSupply},
      {"supplies-empty", emptyFirstSupply},
      {"service-request", raiseServiceRequest},
      {"config-change", raiseConfigurationChange},
      {"input-empty", emptySecondInput},
      {"output-full", fillFirstOutput},
      {"all",
       [](StatusState& s) {
         raisePaperJam(s);
         raiseCoverOpen(s);
         raiseIntervention(s);
         raiseServiceRequest(s);
         raiseConfigurationChange(s);
         // The empty text is allowed; the panel message would use its fallback "WARNING" for it.
         raiseCondition(s, makeCondition(AlertCategory::Warning, {0x03, 0x16, 0xFF}, ""));
         emptyFirstSupply(s);
         setSupplyLevel(s, 2, 5);
         emptySecondInput(s);
         // Input 1 gets state 3 with the second condition, which device status sends as 0x0B: 3 in
         // the low three bits plus 0x08.
         setInputState(s, 1, 3, true);
         fillFirstOutput(s);
       }},
      {"timeline", [](StatusState&) {}},
  };
  return list;
}

// The timeline: phases of equal length, over and over. Each phase starts from a ready
// printer, so that every condition it shows clears when the next phase begins.
const std::vector<std::function<void(StatusState&)>>& timelinePhases() {
  // The position in this list is the phase number kept in timelinePhase and in the state file, so
  // reordering changes what a saved number means. The size also sets the highest number that
  // statusStateFromJson accepts, now 5.
  static const std::vector<std::function<void(StatusState&)>> phases{
      [](StatusState&) {},
      raiseCoverOpen,
      [](StatusState&) {},
      [](StatusState& s) {
        raisePaperJam(s);
        lowFirstSupply(s);
      },
      [](StatusState&) {},
      emptySecondInput,
  };
  return phases;
}

// Wall-clock milliseconds since the epoch, so a start time stored in the state file still makes
// sense after a restart and the timeline resumes where the clock puts it.
std::int64_t millisecondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Turns seconds into milliseconds: "2.5" gives 2500, and "0.01" gives 10, which is raised to 50.
// The upper limit of 86400 seconds is 86400000 ms and fits the 32-bit result.
std::optional<std::uint32_t> parsePhaseMs(std::string_view seconds) {
  double value = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  // The whole text must be used up, so "5s" is refused. Writing !(value > 0) instead of value <= 0
  // also refuses a NaN, which from_chars can read and for which both comparisons are false.
  if (ec != std::errc() || end != seconds.data() + seconds.size() || !(value > 0) || value > 86400)
    return std::nullopt;
  return std::max(kShortestPhaseMs, static_cast<std::uint32_t>(std::lround(value * 1000)));
}

// ---------------------------------------------------------------------------------------
// Replies

template <typename Each>
void countedList(ReplyWriter& w, std::size_t count, Each each) {
  // The count is cut before it is written, so the count byte and the number of items that follow
  // agree. Of 300 items the first 255 are sent after the byte FF.
  const std::size_t n = std::min(count, kMostItems);
  w.u8(static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) each(i);
}

// Keeps the order of the input list, so stored conditions come before derived ones in the replies
// as well.
std::vector<Condition> ofCategory(const std::vector<Condition>& all, AlertCategory category) {
  std::vector<Condition> out;
  for (const Condition& c : all)
    if (c.category == category) out.push_back(c);
  return out;
}

void codeBytes(ReplyWriter& w, const AlertCode& code) { w.u8(code.c0).u8(code.c1).u8(code.c2); }

std::array<std::uint8_t, 3> summaryOf(const StatusState& state,
                                      const std::vector<Condition>& conditions);

// Summary, then one section per selector bit 0 to 8; sections not asked for have count 0.
std::vector<std::uint8_t> deviceStatusReply(const StatusState& s, std::uint32_t selector) {
  // Computed once and used for the summary and the sections, so that both describe the same
  // conditions. Operator interventions have no section of their own here and show up in the
  // summary bytes only.
  const std::vector<Condition> all = currentConditions(s);
  ReplyWriter w;
  for (std::uint8_t byte : summaryOf(s, all)) w.u8(byte);
  // The number of items that a section reports: all of them when it is asked for.
  auto wanted = [&](std::uint32_t bit, std::size_t items) {
    return (selector & bit) != 0 ? items : 0;
  };

  countedList(w, wanted(0x01, s.inputs.size()), [&](std::size_t i) {
    const InputSource& in = s.inputs[i];
    w.u8(in.number).u8((in.state & 0x07u) | (in.secondCondition ? 0x08u : 0u));
    w.u8(in.qualifier ? 0x80u : 0u);
  });
  countedList(w, wanted(0x02, s.outputs.size()), [&](std::size_t i) {
    w.u8(s.outputs[i].number).u8(s.outputs[i].state & 0x07u).u8(0);
  });
  const auto jams = ofCategory(all, AlertCategory::PaperJam);
  // The second byte is a running number from 1 among the jams, not something stored in the
  // condition.
  countedList(w, wanted(0x04, jams.size()),
              [&](std::size_t i) { w.u8(jams[i].jamKind).u8(static_cast<std::uint32_t>(i + 1)); });
  w.u8(0);  // selector bit 3: nothing to report
  const auto warnings = ofCategory(all, AlertCategory::Warning);
  countedList(w, wanted(0x10, warnings.size()), [&](std::size_t i) {
    w.u8(warnings[i].flagged ? 1 : 0);
    codeBytes(w, warnings[i].code);
    w.u8(0).u8(0);
  });
  const auto services = ofCategory(all, AlertCategory::ServiceRequest);
  countedList(w, wanted(0x20, services.size()), [&](std::size_t i) {
    w.u8(1);
    codeBytes(w, services[i].code);
    w.u8(0).u8(0);
  });
  const auto changes = ofCategory(all, AlertCategory::ConfigurationChange);
  countedList(w, wanted(0x40, changes.size()), [&](std::size_t i) {
    codeBytes(w, changes[i].code);
    w.u8(0);
  });
  const auto supplyConditions = ofCategory(all, AlertCategory::Supplies);
  // Selector bit 0x80 governs two lists in a row: the supplies with their levels, then the supply
  // conditions. Both counts are written even when the bit is clear.
  countedList(w, wanted(0x80, s.supplies.size()), [&](std::size_t i) {
    w.u8(s.supplies[i].number).u8(s.supplies[i].kind).u8(s.supplies[i].level).u8(0);
  });
  countedList(w, wanted(0x80, supplyConditions.size()), [&](std::size_t i) {
    w.u8(supplyConditions[i].flagged ? 1 : 0);
    codeBytes(w, supplyConditions[i].code);
    w.u8(0).u8(0);
  });
  countedList(w, wanted(0x100, s.pageCounts.size()), [&](std::size_t i) {
    // Counters are numbered from 1 and sent with the low byte first: a first counter of 1520 goes
    // out as 01 F0 05 00 00.
    w.u8(static_cast<std::uint32_t>(i + 1)).u32le(s.pageCounts[i]);
  });
  return w.take();
}

// Byte 0 the entry count, then the raw entries: code, trailing-byte count, trailing bytes.
std::vector<std::uint8_t> alertListReply(const std::vector<Condition>& conditions) {
  ReplyWriter w;
  countedList(w, conditions.size(), [&](std::size_t i) {
    const Condition& c = conditions[i];
    // The trailing bytes have a count byte of their own, so they are cut at 255 too. Count and
    // data use the same cut length, or the next entry would be read from the wrong place.
    const std::size_t trailing = std::min<std::size_t>(c.trailing.size(), 255);
    codeBytes(w, c.code);
    w.u8(static_cast<std::uint32_t>(trailing));
    w.raw(std::span<const std::uint8_t>(c.trailing.data(), trailing));
  });
  return w.take();
}

std::vector<std::uint8_t> jobStatisticsReply(const JobStatistics& job) {
  ReplyWriter w;
  // Byte order changes within this reply: these first two words are little-endian, while the
  // header words and the counters below are big-endian.
  w.u32le(kJobStatisticsKind).u32le(0);
  w.u8(0x01);
  const std::size_t n = std::min(job.entries.size(), kMostItems);
  w.u8(static_cast<std::uint32_t>(n))
      .u8(job.headerByte)
      .u16be(job.headerWord1)
      .u16be(job.headerWord2);
  // An entry is three 32-bit counters, 12 bytes, and carries no length. The number of entries
  // written must therefore match n in the header.
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t counter : job.entries[i]) w.u32be(counter);
  w.u8(0).u8(0).u8(job.trailerByte);
  for (const std::string* text : {&job.userData, &job.secondText}) {
    // Cut to 255 bytes to fit the length byte. An empty text still sends its length byte, 0, so
    // the second text stays findable.
    const std::string_view sent = std::string_view(*text).substr(0, 255);
    w.u8(static_cast<std::uint32_t>(sent.size())).raw(sent);
  }
  return w.take();
}

// Brings a running timeline up to the present before the state is read. Without this call a reply
// would show the phase of the previous request.
void refresh(SimulatedPrinter& printer) {
  advanceStatusTimeline(printer.state().status, std::chrono::system_clock::now());
}

Answer answerDeviceStatus(SimulatedPrinter& printer, const Exchange& exchange) {
  if (exchange.request.size() != 4) return {kStatusBadRequest, {}};
  // The selector is little-endian: 80 01 00 00 gives 0x180, supplies and page counts. The bytes
  // are widened before the shift, because r[3] << 24 on a plain int could run into the sign bit.
  const auto& r = exchange.request;
  const std::uint32_t selector =
      static_cast<std::uint32_t>(r[0]) | static_cast<std::uint32_t>(r[1]) << 8 |
      static_cast<std::uint32_t>(r[2]) << 16 | static_cast<std::uint32_t>(r[3]) << 24;
  refresh(printer);
  StatusState& s = printer.state().status;
  // Asking for the page counts also prints a job, so the counts move between requests. It comes
  // after refresh, so that the current phase decides whether printing is possible, and before the
  // reply, which therefore shows the new counts.
  if ((selector & 0x100) != 0) printOneJob(s);
  return {0, deviceStatusReply(s, selector)};
}

Answer answerAlertList(SimulatedPrinter& printer, const Exchange& exchange) {
  refresh(printer);
  // Relies on the commands and the category values running in the same order: 0x9006 gives
  // category 3 and 0x900B gives 8. The request's bytes are not looked at.
  const auto category = static_cast<AlertCategory>(exchange.command - kPaperJamList + 3);
  return {0, alertListReply(ofCategory(currentConditions(printer.state().status), category))};
}

// Entries C0 C1 C2 V: 08, the supply's number, its kind and its level.
Answer answerSuppliesStatus(SimulatedPrinter& printer, const Exchange& exchange) {
  if (exchange.request.size() != 1 || exchange.request[0] != 0x00) return {kStatusBadRequest, {}};
  refresh(printer);
  const StatusState& s = printer.state().status;
  ReplyWriter w;
  countedList(w, s.supplies.size(), [&](std::size_t i) {
    w.u8(0x08).u8(s.supplies[i].number).u8(s.supplies[i].kind).u8(s.supplies[i].level);
  });
  return {0, w.take()};
}

Answer answerAlertQuery(SimulatedPrinter& printer, const Exchange& exchange) {
  if (exchange.request.size() != 4) return {kStatusBadRequest, {}};
  const auto& r = exchange.request;
  const std::uint32_t alertRef =
      static_cast<std::uint32_t>(r[0]) | static_cast<std::uint32_t>(r[1]) << 8 |
      static_cast<std::uint32_t>(r[2]) << 16 | static_cast<std::uint32_t>(r[3]) << 24;
  // The panel part is asked first, so its alert wins when a job has the same reference. No refresh
  // is needed for the jobs, because the timeline does not change them.
  if (auto panel = panelAlertReply(printer.state().panel, alertRef)) return {0, std::move(*panel)};
  for (const JobStatistics& job : printer.state().status.jobs)
    if (job.alertRef == alertRef) return {0, jobStatisticsReply(job)};
  // A well-formed request for an unknown reference gets its own status, apart from
  // kStatusBadRequest for a request of the wrong length.
  return {kNoSuchAlert, {}};
}

Answer answerResetHostPageCount(SimulatedPrinter& printer, const Exchange&) {
  // Index 1 is the count since the host's reset, as its label in initStatusState says. The other
  // three counters run on.
  printer.state().status.pageCounts[1] = 0;
  return {0, {}};
}

Answer answerStatusExtension(SimulatedPrinter& printer, const Exchange& exchange) {
  // The request must be a single nonzero byte. Its value has no further effect on the reply.
  if (exchange.request.size() != 1 || exchange.request[0] == 0) return {kStatusBadRequest, {}};
  refresh(printer);
  return {0, encodeStatusExtension(statusExtensionOf(printer.state().status))};
}

Answer answerDescriptionExtension(SimulatedPrinter& printer, const Exchange& exchange) {
  if (exchange.request.size() != 1 || exchange.request[0] == 0) return {kStatusBadRequest, {}};
  refresh(printer);
  return {0, encodeDescriptionExtension(descriptionOf(printer.state()))};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The state

void initStatusState(Model model, StatusState& state) {
  // Starts from a fresh state, so nothing from an earlier run or another model remains, including
  // conditions and the timeline.
  state = StatusState{};
  state.inputs = {{1, 1, false, true, "TRAY 1", 180, 250},
                  {2, 1, false, true, "TRAY 2", 500, 500},
                  {3, 1, false, true, "MANUAL FEED", std::nullopt, 50}};
  state.outputs = {{1, 1, "TOP BIN", 250}};
  state.supplies = {{1, kSupplyKindToner, 80, "TONER", SupplyCondition::None, "toner"},
                    {2, kSupplyKindDrum, 60, "DRUM", SupplyCondition::None, "drum"}};
  // This model gets one more input, output and supply on top of the common ones. Their numbers
  // continue the lists, since the setters look entries up by number.
  if (model == Model::AugBidi) {
    state.inputs.push_back({4, 1, false, true, "ENVELOPE FEEDER", std::nullopt, 30});
    state.outputs.push_back({2, 1, "SIDE BIN", 100});
    state.supplies.push_back({3, kSupplyKindFuser, 90, "FUSER", SupplyCondition::None, "fuser"});
  }
  // Matches the labels in counters by index: 1520 pages, 37 since the host's reset, 1211 sheets
  // and 304 jobs.
  state.pageCounts = {1520, 37, 1211, 304};
  state.counters = {{{true, "pages printed", "impressions"},
                     {true, "pages printed since the host count was reset", "impressions"},
                     {true, "sheets fed", "sheets"},
                     {true, "jobs printed", "jobs"}}};
  state.jobs = {
      {1,
       0x01,
       0x0001,
       0x0002,
       {{2, 2, 0xFFFFFFFF}},
       0x00,
       "HT:workstation1;UR:alice;JN:report.ps;QU:QUEUE1;SC:1",
       "job 1 done"},
      {2,
       0x02,
       0x0003,
       0x0000,
       {{10, 14, 1}, {20, 20, 2}, {0, 0, 0xFFFFFFFF}},
       0x01,
       "ht:host2;ur:bob;jn:slides;X1:extra",
       ""},
  };
  // Sets the name without running the scenario. The supplies thus start at their own levels, such
  // as 80 and 60, whereas applying "idle" later sets them to 100.
  state.scenario = "idle";
}

// Raising a condition that is already there replaces it in place, so text and trailing bytes are
// renewed without a second entry. It keeps its position, which matters because the panel shows the
// first condition of a category.
void raiseCondition(StatusState& state, Condition condition) {
  for (Condition& c : state.conditions) {
    if (sameCondition(c, condition.category, condition.code)) {
      c = std::move(condition);
      return;
    }
  }
  state.conditions.push_back(std::move(condition));
}

// Works on stored conditions only and returns false when there is no match. A condition that
// currentConditions derives from a supply goes away by changing the supply, for example with
// setSupplyLevel.
bool clearCondition(StatusState& state, AlertCategory category, AlertCode code) {
  auto it = std::find_if(state.conditions.begin(), state.conditions.end(),
                         [&](const Condition& c) { return sameCondition(c, category, code); });
  if (it == state.conditions.end()) return false;
  state.conditions.erase(it);
  return true;
}

// Returns trays, bins and supplies to ready as well, because the summary and the derived
// conditions come from them. Page counts, jobs, the scenario's name and the state message stay as
// they are.
void clearAllConditions(StatusState& state) {
  state.conditions.clear();
  for (InputSource& in : state.inputs) {
    in.state = 1;
    in.secondCondition = false;
    in.qualifier = true;
  }
  for (OutputBin& out : state.outputs) out.state = 1;
  for (Supply& supply : state.supplies) {
    // A receptacle fills up in use, so its ready level is 0 where other supplies have 100.
    supply.level = supply.kind == kSupplyKindReceptacle ? 0 : 100;
    supply.condition = SupplyCondition::None;
  }
  state.otherSupplyCondition = SupplyCondition::None;
}

bool setInputState(StatusState& state, std::uint8_t number, std::uint8_t inputState,
                   bool secondCondition) {
  for (InputSource& in : state.inputs) {
    if (in.number != number) continue;
    // Keeps the three bits that the device status reply has room for, so 9 is stored as 1. The
    // entry is found by its number, not by its place in the list.
    in.state = inputState & 0x07;
    in.secondCondition = secondCondition;
    return true;
  }
  return false;
}

bool setOutputState(StatusState& state, std::uint8_t number, std::uint8_t outputState) {
  for (OutputBin& out : state.outputs) {
    if (out.number != number) continue;
    out.state = outputState & 0x07;
    return true;
  }
  return false;
}

bool setSupplyLevel(StatusState& state, std::uint8_t number, std::uint8_t level) {
  for (Supply& supply : state.supplies) {
    if (supply.number != number) continue;
    supply.level = std::min<std::uint8_t>(level, 100);
    // Derived from the level just stored, after the cut to 100. This overwrites a condition set in
    // another way, so a supply marked Missing stops being missing when its level is set.
    supply.condition = conditionOfLevel(supply.kind, supply.level);
    return true;
  }
  return false;
}

void addJobStatistics(StatusState& state, JobStatistics job) {
  for (JobStatistics& j : state.jobs) {
    // One job per alert reference: a second job with the same reference takes the first one's
    // place, and the alert query can find either at most once.
    if (j.alertRef == job.alertRef) {
      j = std::move(job);
      return;
    }
  }
  state.jobs.push_back(std::move(job));
}

// The names are written to the state file and read back by supplyConditionOfName, so they must
// stay distinct and unchanged. The last return covers a value outside the enumeration.
std::string_view supplyConditionName(SupplyCondition condition) {
  switch (condition) {
    case SupplyCondition::None:
      return "none";
    case SupplyCondition::Low:
      return "low";
    case SupplyCondition::Empty:
      return "empty";
    case SupplyCondition::NearlyFull:
      return "nearly full";
    case SupplyCondition::Full:
      return "full";
    case SupplyCondition::Missing:
      return "missing";
  }
  return "none";
}

// Searches by trying the values up to kLastSupplyCondition, so a new condition needs a name above
// and must lie within that limit to be readable. The match is exact, including case.
std::optional<SupplyCondition> supplyConditionOfName(std::string_view name) {
  for (int c = 0; c <= static_cast<int>(kLastSupplyCondition); ++c)
    if (supplyConditionName(static_cast<SupplyCondition>(c)) == name)
      return static_cast<SupplyCondition>(c);
  return std::nullopt;
}

// Special levels that are not percentages give no condition. For a receptacle the scale is
// reversed: 100 is Full, where for other supplies 0 is Empty. The extreme is tested first, since
// it would also meet the milder test.
SupplyCondition conditionOfLevel(std::uint8_t kind, std::uint8_t level) {
  if (!isPercentLevel(level)) return SupplyCondition::None;
  if (kind == kSupplyKindReceptacle)
    return level >= 100                ? SupplyCondition::Full
           : level >= kNearlyFullLevel ? SupplyCondition::NearlyFull
                                       : SupplyCondition::None;
  return level == 0                 ? SupplyCondition::Empty
         : level <= kLowSupplyLevel ? SupplyCondition::Low
                                    : SupplyCondition::None;
}

// Builds one panel row such as "TONER EMPTY". When the row is too narrow the name is shortened and
// the word is kept, as the word carries the state. A name that is empty or only spaces is replaced
// by the fallback.
std::string panelLine(std::string_view name, std::string_view word, std::string_view fallback) {
  std::string shown = upper(std::string(name));
  const auto last = shown.find_last_not_of(' ');
  shown = last == std::string::npos ? std::string() : shown.substr(0, last + 1);
  if (shown.empty()) shown = fallback;
  if (word.empty()) return shown.substr(0, kPanelColumns);
  // The room for the name is the row less the word and one space. The test comes first because the
  // subtraction is unsigned and would wrap for a word that fills the row; then the word stands
  // alone.
  const std::size_t room = word.size() + 1 >= kPanelColumns ? 0 : kPanelColumns - word.size() - 1;
  if (shown.size() > room) {
    shown.resize(room);
    // Shortening can end the name on a space, which would leave two spaces before the word, so
    // trailing spaces are cut again.
    const auto end = shown.find_last_not_of(' ');
    shown.resize(end == std::string::npos ? 0 : end + 1);
  }
  return shown.empty() ? std::string(word) : shown + " " + std::string(word);
}

std::vector<Condition> currentConditions(const StatusState& state) {
  // Works on a copy: derived conditions are worked out at each call and not stored, so they follow
  // the supplies without having to be cleared. Stored conditions come first.
  std::vector<Condition> all = state.conditions;
  auto flaggedCondition = [&](AlertCategory category, AlertCode code, std::string text) {
    Condition c = makeCondition(category, code, std::move(text));
    c.flagged = true;
    all.push_back(std::move(c));
  };
  for (const Supply& supply : state.supplies) {
    const std::string fallback = "SUPPLY " + std::to_string(supply.number);
    // The middle byte of the code is the supply's number, and the last tells low (01) from used up
    // (FF). Supply 2 running low gives 08 02 01.
    const AlertCode low{0x08, supply.number, 0x01};
    const AlertCode out{0x08, supply.number, 0xFF};
    switch (supply.condition) {
      case SupplyCondition::None:
        break;
      case SupplyCondition::Low:
      case SupplyCondition::NearlyFull: {
        const std::string text =
            panelLine(supply.name, supply.condition == SupplyCondition::Low ? "LOW" : "NEARLY FULL",
                      fallback);
        // The same condition is entered twice, because the warnings list and the supplies list are
        // separate replies and each filters by its own category.
        flaggedCondition(AlertCategory::Warning, low, text);
        flaggedCondition(AlertCategory::Supplies, low, text);
        break;
      }
      case SupplyCondition::Empty:
      case SupplyCondition::Full: {
        const std::string text = panelLine(
            supply.name, supply.condition == SupplyCondition::Empty ? "EMPTY" : "FULL", fallback);
        // The warnings table names only supply 1 used up; another supply's entry there
        // would read as a warning of another sort.
        if (supply.number == 1) flaggedCondition(AlertCategory::Warning, out, text);
        flaggedCondition(AlertCategory::Supplies, out, text);
        break;
      }
      case SupplyCondition::Missing:
        // The code is fixed here and does not contain the supply's number; the panel text is what
        // names the supply.
        all.push_back(makeCondition(AlertCategory::OperatorIntervention, {0x08, 0x01, 0xFF},
                                    panelLine(supply.name, "MISSING", fallback)));
        break;
    }
  }
  switch (state.otherSupplyCondition) {
    case SupplyCondition::Low:
    case SupplyCondition::NearlyFull:
      flaggedCondition(AlertCategory::Warning, {0x08, 0xFF, 0x01}, "SUPPLY LOW");
      flaggedCondition(AlertCategory::Supplies, {0x08, 0xFF, 0x01}, "SUPPLY LOW");
      break;
    case SupplyCondition::Empty:
    case SupplyCondition::Full:
      flaggedCondition(AlertCategory::Warning, {0x08, 0xFF, 0xFF}, "SUPPLY EMPTY");
      break;
    case SupplyCondition::Missing:
      all.push_back(
          makeCondition(AlertCategory::OperatorIntervention, {0x08, 0x01, 0xFF}, "INSTALL SUPPLY"));
      break;
    case SupplyCondition::None:
      break;
  }
  return all;
}

std::array<std::uint8_t, 3> statusSummary(const StatusState& state) {
  return summaryOf(state, currentConditions(state));
}

namespace {

// The summary bytes of `state` with its conditions in force, `conditions`.
std::array<std::uint8_t, 3> summaryOf(const StatusState& state,
                                      const std::vector<Condition>& conditions) {
  // For the scenario "all" the result is 06 01 0D: cover 02 and intervention 04 in byte 0, jam
  // kind 1 in byte 1, and input 01, output 04 and service 08 in byte 2.
  std::array<std::uint8_t, 3> summary{};
  auto set = [&](std::size_t byte, std::uint8_t mask) {
    summary[byte] = static_cast<std::uint8_t>(summary[byte] | mask);
  };
  for (const Condition& c : conditions) {
    switch (c.category) {
      case AlertCategory::OperatorIntervention:
        if (c.code == AlertCode{0x03, 0x01, 0x01} || c.code == AlertCode{0x03, 0xFF, 0x01})
          set(0, 0x02);
        if (c.code == AlertCode{0x04, 0xFF, 0x01}) set(0, 0x04);
        break;
      case AlertCategory::PaperJam:
        // The kinds do not follow the order of the bits, and kind 4 alone goes to byte 0. A kind
        // without a case of its own still shows as a jam, through the default bit.
        switch (c.jamKind) {
          case 4:
            set(0, 0x08);
            break;
          case 1:
            set(1, 0x01);
            break;
          case 3:
            set(1, 0x02);
            break;
          case 2:
            set(1, 0x08);
            break;
          default:
            set(1, 0x04);
            break;
        }
        break;
      case AlertCategory::ServiceRequest:
        set(2, 0x08);
        break;
      default:
        break;
    }
  }
  for (const InputSource& in : state.inputs)
    if (in.state == 0 || in.secondCondition) set(2, 0x01);
  for (const OutputBin& out : state.outputs)
    if (out.state == 7) set(2, 0x04);
  return summary;
}

}  // namespace

// One full output bin or one used-up supply is enough to stop printing, as is a stored jam or
// intervention. Low supplies, empty inputs and warnings are not.
bool canPrint(const StatusState& state) {
  for (const Condition& c : state.conditions)
    if (c.category == AlertCategory::PaperJam || c.category == AlertCategory::OperatorIntervention)
      return false;
  for (const OutputBin& out : state.outputs)
    if (out.state == 7) return false;
  for (const Supply& supply : state.supplies)
    if (supply.condition == SupplyCondition::Empty || supply.condition == SupplyCondition::Full)
      return false;
  return true;
}

// A job counts as two pages on one sheet, so the counters grow by 2, 2, 1 and 1. When the printer
// cannot print, the job is dropped and nothing is kept for later.
void printOneJob(StatusState& state) {
  if (!canPrint(state)) return;
  state.pageCounts[0] += 2;
  state.pageCounts[1] += 2;
  state.pageCounts[2] += 1;
  state.pageCounts[3] += 1;
}

void advanceStatusTimeline(StatusState& state, std::chrono::system_clock::time_point now) {
  if (state.scenario != "timeline" || state.phaseMs == 0) return;
  // A start time in the future, for instance after the clock was set back, counts as no time
  // elapsed. A negative value would give a negative phase and a bad index below.
  const std::int64_t elapsed =
      std::max<std::int64_t>(0, millisecondsOf(now) - state.scenarioStartMs);
  const auto& phases = timelinePhases();
  // With 5000 ms per phase, 17000 ms gives phase 3, the jam with low toner, and 32000 ms gives 6
  // modulo 6, so phase 0 again. The early return above keeps phaseMs from being 0 here.
  const auto phase =
      static_cast<int>((elapsed / state.phaseMs) % static_cast<std::int64_t>(phases.size()));
  // Within one phase the state is left alone, so a condition cleared by hand does not come back
  // before the timeline reaches another phase.
  if (phase == state.timelinePhase) return;
  // Clearing first makes the state depend on the current phase only, so phases that passed between
  // two calls need not be replayed.
  clearAllConditions(state);
  phases[static_cast<std::size_t>(phase)](state);
  state.timelinePhase = phase;
}

bool applyStatusScenario(StatusState& state, std::string_view name, std::string* error) {
  std::string_view base = name;
  std::uint32_t phaseMs = kDefaultPhaseMs;
  if (auto colon = name.find(':'); colon != std::string_view::npos) {
    base = name.substr(0, colon);
    // A value is accepted after "timeline" alone: "timeline:2" sets 2000 ms, while "idle:2" and
    // "timeline:" are refused. The state has not been touched at this point, so a failure leaves
    // it as it was.
    auto parsed = base == "timeline" ? parsePhaseMs(name.substr(colon + 1)) : std::nullopt;
    if (!parsed) {
      if (error != nullptr)
        *error =
            "a scenario takes no value, except timeline:SECONDS with a positive number of "
            "seconds per phase";
      return false;
    }
    phaseMs = *parsed;
  }
  for (const Scenario& scenario : scenarios()) {
    if (base != scenario.name) continue;
    // Clears what the last scenario left before applying the new one, so scenarios replace each
    // other and do not add up.
    clearAllConditions(state);
    scenario.apply(state);
    state.scenario = scenario.name;
    state.scenarioStartMs = millisecondsOf(std::chrono::system_clock::now());
    state.phaseMs = base == "timeline" ? phaseMs : 0;
    // -1 matches no phase, so the call below sets up phase 0 at once. With a number left from an
    // earlier timeline, that call could take the phase as already shown. For other scenarios
    // phaseMs is 0 and the call does nothing.
    state.timelinePhase = -1;
    advanceStatusTimeline(state, std::chrono::system_clock::now());
    return true;
  }
  if (error != nullptr) {
    std::string names;
    for (const std::string& n : statusScenarioNames()) names += (names.empty() ? "" : ", ") + n;
    *error = "unknown scenario '" + std::string(name) + "'; the scenarios are " + names +
             " (timeline:SECONDS sets the length of its phases)";
  }
  return false;
}

std::vector<std::string> statusScenarioNames() {
  std::vector<std::string> names;
  for (const Scenario& scenario : scenarios()) names.emplace_back(scenario.name);
  return names;
}

// The most pressing condition first: what stops the printer before what only warns. Row 2
// shows the printer's own state message, when it has one and the condition leaves room.
std::string statusPanelMessage(const StatusState& state) {
  // Includes the derived conditions, so a missing supply appears here as an intervention, with a
  // text such as "DRUM MISSING".
  const std::vector<Condition> all = currentConditions(state);
  auto firstOf = [&](AlertCategory category, const char* fallback) -> std::optional<std::string> {
    for (const Condition& c : all)
      if (c.category == category) return c.panelText.empty() ? std::string(fallback) : c.panelText;
    return std::nullopt;
  };
  // Called on the spot, so that each return ends the search at the first match and the code for
  // the second row still runs afterwards.
  auto condition = [&]() -> std::string {
    if (auto text = firstOf(AlertCategory::PaperJam, "PAPER JAM")) return *text;
    if (auto text = firstOf(AlertCategory::OperatorIntervention, "INTERVENTION REQUIRED"))
      return *text;
    for (const OutputBin& out : state.outputs)
      if (out.state == 7)
        return panelLine(out.name, "FULL", "OUTPUT " + std::to_string(out.number));
    for (const Supply& supply : state.supplies)
      if (supply.condition == SupplyCondition::Empty || supply.condition == SupplyCondition::Full)
        return panelLine(supply.name, supply.condition == SupplyCondition::Empty ? "EMPTY" : "FULL",
                         "SUPPLY " + std::to_string(supply.number));
    for (const InputSource& in : state.inputs)
      if (in.state == 0) return panelLine(in.name, "EMPTY", "INPUT " + std::to_string(in.number));
    if (auto text = firstOf(AlertCategory::ServiceRequest, "SERVICE REQUESTED")) return *text;
    if (auto text = firstOf(AlertCategory::ConfigurationChange, "CONFIGURATION CHANGED"))
      return *text;
    if (auto text = firstOf(AlertCategory::Warning, "WARNING")) return *text;
    return {};
  }();
  // A condition longer than one row needs the second row itself, so the state message gives way.
  // With neither a condition nor a state message the result is empty, not "READY".
  if (state.stateMessage.empty() || condition.size() > kPanelColumns) return condition;
  std::string first = condition.empty() ? std::string("READY") : condition;
  // Padded to the full width so that the state message begins exactly at the second row.
  first.resize(kPanelColumns, ' ');
  std::string message = state.stateMessage;
  // Control characters would upset the fixed columns, so they become spaces. The cast matters
  // where char is signed: bytes from 0x80 up would be negative and be taken for control
  // characters.
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return first + message.substr(0, kPanelColumns);
}

// Returns whether something was removed. After the scenario "all" the intervention and the
// configuration change go, while the jam and the open cover stay.
bool continueStatusConditions(StatusState& state) {
  const auto before = state.conditions.size();
  std::erase_if(state.conditions, [](const Condition& c) { return c.waitsForOperator; });
  return state.conditions.size() != before;
}

void registerStatusCommands(CommandTable& table) {
  table.add(kDeviceStatus, answerDeviceStatus);
  // Six commands share one handler, which works out the category from the command number. Widening
  // this range would hand it numbers that do not match a category.
  for (std::uint32_t command = kPaperJamList; command <= kSuppliesList; ++command)
    table.add(command, answerAlertList);
  table.add(kSuppliesStatus, answerSuppliesStatus);
  table.add(kAlertQuery, answerAlertQuery);
  table.add(kResetHostPageCount, answerResetHostPageCount);
  table.add(kStatusExtensionCommand, answerStatusExtension);
  table.add(zo::kDescriptionExtensionCommand, answerDescriptionExtension);
}

nlohmann::json statusStateToJson(const StatusState& state) {
  nlohmann::json conditions = nlohmann::json::array();
  for (const Condition& c : state.conditions) {
    // The code is written as six hex digits, and the reader insists on exactly these three bytes.
    const std::uint8_t code[3] = {c.code.c0, c.code.c1, c.code.c2};
    // In this library a braced list made up wholly of pairs that start with a text becomes an
    // object. An item that breaks this pattern would turn the whole entry into a list.
    conditions.push_back({{"category", static_cast<int>(c.category)},
                          {"code", hex(code)},
                          {"trailing", hex(c.trailing)},
                          {"jamKind", c.jamKind},
                          {"flagged", c.flagged},
                          {"waitsForOperator", c.waitsForOperator},
                          {"panelText", c.panelText}});
  }
  nlohmann::json inputs = nlohmann::json::array();
  for (const InputSource& in : state.inputs)
    inputs.push_back({{"number", in.number},
                      {"state", in.state},
                      {"secondCondition", in.secondCondition},
                      {"qualifier", in.qualifier},
                      {"name", in.name}});
  nlohmann::json outputs = nlohmann::json::array();
  for (const OutputBin& out : state.outputs)
    outputs.push_back({{"number", out.number}, {"state", out.state}, {"name", out.name}});
  nlohmann::json supplies = nlohmann::json::array();
  for (const Supply& supply : state.supplies)
    supplies.push_back({{"number", supply.number},
                        {"kind", supply.kind},
                        {"level", levelJson(supply.level)},
                        {"name", supply.name},
                        {"condition", supplyConditionName(supply.condition)},
                        {"role", supply.role}});
  nlohmann::json jobs = nlohmann::json::array();
  for (const JobStatistics& job : state.jobs) {
    nlohmann::json entries = nlohmann::json::array();
    // Three plain numbers in braces become a list, which is the form that the reader expects for
    // an entry.
    for (const auto& e : job.entries) entries.push_back({e[0], e[1], e[2]});
    jobs.push_back({{"alertRef", job.alertRef},
                    {"headerByte", job.headerByte},
                    {"headerWord1", job.headerWord1},
                    {"headerWord2", job.headerWord2},
                    {"entries", entries},
                    {"trailerByte", job.trailerByte},
                    {"userData", job.userData},
                    {"secondText", job.secondText}});
  }
  return {{"conditions", conditions},
          {"inputs", inputs},
          {"outputs", outputs},
          {"supplies", supplies},
          {"pageCounts", state.pageCounts},
          {"jobs", jobs},
          {"scenario", state.scenario},
          {"scenarioStartMs", state.scenarioStartMs},
          {"phaseMs", state.phaseMs},
          {"timelinePhase", state.timelinePhase}};
}

void statusStateFromJson(const nlohmann::json& json, StatusState& state) {
  using namespace statejson;
  requireObject(json, "");
  // Reading goes into a copy, so a refused field throws before the real state has changed. Fields
  // that the file does not carry, such as the counter labels and the state message, keep their
  // values through this copy.
  StatusState next = state;
  readList(json, "conditions", "", next.conditions,
           [](const nlohmann::json& j, const std::string& where, Condition& c) {
             requireObject(j, where);
             int category = static_cast<int>(c.category);
             // List entries are read into fresh values, so a missing field would take the type's
             // default. Category and code identify the condition and are therefore required;
             // without this test a missing code would also leave the vector empty and the indexing
             // below out of bounds.
             if (!find(j, "category") || !find(j, "code"))
               refuse(where, j, "a condition with a category and a code");
             // Read through an int, as the number reader takes integral types only, and limited to
             // 3 to 8, the categories that the alert list commands cover.
             readNumber(j, "category", where, category, 3, 8);
             c.category = static_cast<AlertCategory>(category);
             std::vector<std::uint8_t> code;
             readBytes(j, "code", where, code, 3, true);
             c.code = {code[0], code[1], code[2]};
             readBytes(j, "trailing", where, c.trailing, 255);
             readNumber(j, "jamKind", where, c.jamKind);
             readFlag(j, "flagged", where, c.flagged);
             readFlag(j, "waitsForOperator", where, c.waitsForOperator);
             readText(j, "panelText", where, c.panelText);
           });
  readList(json, "inputs", "", next.inputs,
           [](const nlohmann::json& j, const std::string& where, InputSource& in) {
             requireObject(j, where);
             if (!find(j, "number")) refuse(where, j, "an entry with a number");
             readNumber(j, "number", where, in.number);
             // The type is spelled out because the literals 0 and 7 are ints and would conflict
             // with the field's type when the compiler deduces it.
             readNumber<std::uint8_t>(j, "state", where, in.state, 0, 7);
             readFlag(j, "secondCondition", where, in.secondCondition);
             readFlag(j, "qualifier", where, in.qualifier);
             readText(j, "name", where, in.name);
           });
  readList(json, "outputs", "", next.outputs,
           [](const nlohmann::json& j, const std::string& where, OutputBin& out) {
             requireObject(j, where);
             if (!find(j, "number")) refuse(where, j, "an entry with a number");
             readNumber(j, "number", where, out.number);
             readNumber<std::uint8_t>(j, "state", where, out.state, 0, 7);
             readText(j, "name", where, out.name);
           });
  // The sheets and capacities are the model's: the state file carries none, so they stay.
  for (InputSource& in : next.inputs)
    for (const InputSource& known : state.inputs)
      if (known.number == in.number) {
        // Matched by number, since the file may list the inputs in another order. An input that
        // the model does not know keeps the type's defaults.
        in.sheets = known.sheets;
        in.capacity = known.capacity;
      }
  for (OutputBin& out : next.outputs)
    for (const OutputBin& known : state.outputs)
      if (known.number == out.number) out.capacity = known.capacity;
  readList(json, "supplies", "", next.supplies,
           [](const nlohmann::json& j, const std::string& where, Supply& supply) {
             requireObject(j, where);
             if (!find(j, "number")) refuse(where, j, "an entry with a number");
             readNumber<std::uint8_t>(j, "number", where, supply.number, 1, 4);
             readNumber(j, "kind", where, supply.kind);
             // Kind and level must be read before the condition, because conditionOfLevel needs
             // both.
             readLevel(j, where, supply.level);
             readText(j, "name", where, supply.name);
             readText(j, "role", where, supply.role);
             // A file written before supplies kept their condition: the level's own.
             supply.condition = conditionOfLevel(supply.kind, supply.level);
             // A stated condition overrides the one worked out from the level. This keeps
             // "missing" across a save, which no level would produce.
             if (const nlohmann::json* condition = find(j, "condition")) {
               const auto named = condition->is_string()
                                      ? supplyConditionOfName(condition->get<std::string>())
                                      : std::nullopt;
               if (!named)
                 refuse(member(where, "condition"), *condition,
                        "one of none, low, empty, nearly full, full, missing");
               supply.condition = *named;
             }
           });
  if (const nlohmann::json* counts = find(json, "pageCounts")) {
    // The length must match because the counters are known by position; a shorter list would leave
    // it unclear which ones were meant.
    if (!counts->is_array() || counts->size() != next.pageCounts.size())
      refuse("pageCounts", *counts, "a list of four counters");
    for (std::size_t i = 0; i < next.pageCounts.size(); ++i)
      next.pageCounts[i] = number<std::uint32_t>((*counts)[i], element("pageCounts", i));
  }
  readList(json, "jobs", "", next.jobs,
           [](const nlohmann::json& j, const std::string& where, JobStatistics& job) {
             requireObject(j, where);
             if (!find(j, "alertRef")) refuse(where, j, "an alert with an alertRef");
             readNumber(j, "alertRef", where, job.alertRef);
             readNumber(j, "headerByte", where, job.headerByte);
             readNumber(j, "headerWord1", where, job.headerWord1);
             readNumber(j, "headerWord2", where, job.headerWord2);
             // A nested list that extends the path, so a bad third number in the first entry of
             // the second job is reported as "jobs[1].entries[0][2]".
             readList(j, "entries", where, job.entries,
                      [](const nlohmann::json& e, const std::string& at,
                         std::array<std::uint32_t, 3>& entry) {
                        if (!e.is_array() || e.size() != 3)
                          refuse(at, e, "a list of three numbers");
                        for (std::size_t i = 0; i < 3; ++i)
                          entry[i] = number<std::uint32_t>(e[i], element(at, i));
                      });
             readNumber(j, "trailerByte", where, job.trailerByte);
             readText(j, "userData", where, job.userData);
             readText(j, "secondText", where, job.secondText);
           });
  // The name is stored without applying the scenario, as its effects were read from the lists
  // above. Applying it here would clear changes made since.
  readText(json, "scenario", "", next.scenario);
  readNumber(json, "scenarioStartMs", "", next.scenarioStartMs);
  readNumber(json, "phaseMs", "", next.phaseMs);
  // -1 means that no phase has been set up yet; the upper end is the last index of timelinePhases.
  readNumber(json, "timelinePhase", "", next.timelinePhase, -1,
             static_cast<int>(timelinePhases().size()) - 1);
  // Reached when every field has been accepted, so the caller gets either the complete new state
  // or an exception with the old state intact.
  state = std::move(next);
}

}  // namespace zosim
