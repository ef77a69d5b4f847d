// The simulated printer's panel and variables, driven through the library as an
// application would drive a printer.

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <printersim/panel_state.hpp>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <string>

#include "panel_test_support.hpp"

namespace {

using namespace paneltest;

// Hands out SIMPANEL0, SIMPANEL1 and so on, so no two fixtures in one process register a backend
// under the same port. The counter is atomic, so calls from several threads get different numbers
// too.
std::string uniquePort() {
  static std::atomic<unsigned> counter{0};
  return "SIMPANEL" + std::to_string(counter.fetch_add(1));
}

class SimulatedPanel : public ::testing::Test {
 protected:
  // A test must call this first: until then `sim` and `printer` are null, and `read` and `display`
  // would dereference a null printer. The printer opens the same host and port that were just
  // attached, so its requests reach `sim`.
  void attach(zosim::Model model) {
    port_ = uniquePort();
    sim = zosim::attach("SIMHOST", port_, model);
    printer = std::make_unique<PanelPrinter>(IString("SIMHOST"), IString(port_.c_str()),
                                             ZoPrtObj::netAccessNone, 0);
  }
  void TearDown() override { spooler::unregisterBackend("SIMHOST", port_); }

  // Returns the value without its identifier. An empty result can mean a refusal or an empty
  // value, so a caller that must tell them apart passes `result`: 0 is success.
  Bytes read(std::uint16_t id, std::uint32_t* result = nullptr) {
    // The identifier travels high byte first: 0x014C becomes 01 4C.
    unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                              static_cast<unsigned char>(id & 0xFF)};
    // The library allocates the reply and the caller frees it with `::operator delete`, which does
    // nothing on null. `length` counts the two leading bytes that are skipped below, so a reply of
    // 00 30 01 02 has length 4 and yields 01 02.
    void* value = nullptr;
    std::uint32_t length = 0;
    const std::uint32_t r = printer->bidiReadOMVar(bytes, &value, &length);
    if (result != nullptr) *result = r;
    Bytes out;
    if (value != nullptr && r == 0)
      out.assign(static_cast<std::uint8_t*>(value) + 2, static_cast<std::uint8_t*>(value) + length);
    ::operator delete(value);
    return out;
  }
  std::string display() {
    ZoPrtObj::OPPANELDATA panel;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(printer->bidiROPQueryData(&panel), 0u);
    return panel.text.str();
  }
  // Rows count from 1 and are 20 characters wide: row 4 starts at offset 60. Each call queries the
  // printer again, so the row is the current one. `substr` throws if the text ends before the row
  // starts.
  std::string row(int n) { return display().substr(static_cast<std::size_t>(n - 1) * 20, 20); }

  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim;
  std::unique_ptr<PanelPrinter> printer;
};

struct ModelCase {
  const char* name;
  zosim::Model model;
  std::span<const ZoPrtObj::OMVARIABLE> list;
  // An identifier this model must refuse although the other one knows it.
  std::uint16_t otherModelsVariable;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

const ModelCase kModels[] = {
    {"Bidi", zosim::Model::Bidi, ColOMVars, 0x014C},
    {"AugBidi", zosim::Model::AugBidi, AugOMVars, 0x00E4},
};

// The fixture is already a `::testing::Test`, so the parameter comes from `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class SimulatedVariables : public SimulatedPanel,
                           public ::testing::WithParamInterface<ModelCase> {};

// Catches a variable of the library's list that the printer does not answer, and values
// that the setup file would never be tried with.
TEST_P(SimulatedVariables, AnswerEveryVariableOfTheirList) {
  attach(GetParam().model);
  bool endsInColon = false;
  bool longerThan37 = false;
  for (const auto& entry : GetParam().list) {
    const std::uint16_t id = static_cast<std::uint16_t>((entry.id[0] << 8) | entry.id[1]);
    std::uint32_t result = 99;
    const Bytes value = read(id, &result);
    EXPECT_EQ(result, 0u) << std::hex << id;
    EXPECT_FALSE(value.empty()) << std::hex << id;
    if (!value.empty() && value.back() == ':') endsInColon = true;
    if (value.size() > 37) longerThan37 = true;
  }
  // These two hold for the list as a whole: one value ending in a colon and one of 38 bytes or
  // more are enough.
  EXPECT_TRUE(endsInColon);
  EXPECT_TRUE(longerThan37);
}

TEST_P(SimulatedVariables, RefuseIdentifiersOutsideTheirList) {
  attach(GetParam().model);
  for (std::uint16_t id : {GetParam().otherModelsVariable, std::uint16_t{0x3A3A},
                           std::uint16_t{0xFFFF}, std::uint16_t{0x0000}}) {
    std::uint32_t result = 0;
    read(id, &result);
    EXPECT_EQ(result, 1u) << std::hex << id;
    // Setting is refused as well, so a write cannot add a variable that the model does not have.
    EXPECT_EQ(setBytes(*printer, id, {0x01}), 1u) << std::hex << id;
  }
}

TEST_P(SimulatedVariables, KeepWhatIsSet) {
  attach(GetParam().model);
  EXPECT_EQ(setBytes(*printer, 0x0030, {0x01, 0x02}), 0u);
  EXPECT_EQ(read(0x0030), (Bytes{0x01, 0x02}));
  // An empty value is legal here. The read returns no bytes either way, so only the result of 0
  // shows that it was not refused.
  EXPECT_EQ(setBytes(*printer, 0x0142, {}), 0u);
  std::uint32_t result = 1;
  EXPECT_TRUE(read(0x0142, &result).empty());
  EXPECT_EQ(result, 0u);
  // A value longer than the printer keeps is refused and the old value stays.
  Bytes tooLong(zosim::kMaxVariableLength + 1, 0x41);
  unsigned char id[2] = {0x00, 0x30};
  EXPECT_EQ(printer->bidiSetOMVar(id, tooLong.data(), static_cast<std::uint32_t>(tooLong.size())),
            1u);
  EXPECT_EQ(read(0x0030), (Bytes{0x01, 0x02}));
}

// The name becomes the end of the test name, as in Models/SimulatedVariables.KeepWhatIsSet/Bidi,
// so it must be unique in the list and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Models, SimulatedVariables, ::testing::ValuesIn(kModels),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SimulatedPanel, LockShowsOnTheDisplayAndReadsBack) {
  attach(zosim::Model::Bidi);
  // Neither 0 nor 1, so a query that succeeds without writing the answer fails the next check.
  int locked = 7;
  ASSERT_EQ(printer->bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(row(4), std::string(20, ' '));

  ASSERT_EQ(printer->bidiROPSetLock(1), 0u);
  ASSERT_EQ(printer->bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(row(4), "PANEL LOCKED        ");

  ASSERT_EQ(printer->bidiROPSetLock(0), 0u);
  ASSERT_EQ(printer->bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(locked, 0);
  // The lock takes exactly one value byte.
  EXPECT_EQ(setBytes(*printer, zosim::kPanelLockVariable, {0x01, 0x00}), 1u);
  EXPECT_EQ(setBytes(*printer, zosim::kPanelLockVariable, {}), 1u);
}

TEST_F(SimulatedPanel, ButtonsContinueAndResetChangeTheDisplay) {
  attach(zosim::Model::Bidi);
  // Four rows of 20 characters, which `row` relies on.
  EXPECT_EQ(display().size(), 80u);
  EXPECT_EQ(row(1), "READY               ");

  EXPECT_EQ(printer->bidiROPPushButton(zosim::kButtonOnline), 0u);
  EXPECT_EQ(row(1), "OFFLINE             ");
  EXPECT_EQ(printer->bidiROPContinue(), 0u);
  EXPECT_EQ(row(1), "READY               ");

  EXPECT_EQ(printer->bidiROPPushButton(zosim::kButtonMenu), 0u);
  EXPECT_EQ(row(2), "SETTINGS 1/70       ");
  EXPECT_EQ(row(3), "0030 0001           ");
  EXPECT_EQ(printer->bidiROPPushButton(zosim::kButtonItem), 0u);
  EXPECT_EQ(row(2), "SETTINGS 2/70       ");
  EXPECT_EQ(row(3), "0031 0002           ");
  // Reset also leaves the menu: the settings row is blank again.
  EXPECT_EQ(printer->bidiROPReset(), 0u);
  EXPECT_EQ(row(2), std::string(20, ' '));

  EXPECT_EQ(printer->bidiROPPushButton(0x99), 1u);
}

TEST_F(SimulatedPanel, ForeignPrinterKnowsNoPanelCommand) {
  attach(zosim::Model::Foreign);
  std::uint32_t result = 0;
  read(0x0030, &result);
  EXPECT_EQ(result, 1u);
  ZoPrtObj::OPPANELDATA panel;
  EXPECT_EQ(printer->bidiROPQueryData(&panel), zosim::kUnknownCommand);
  EXPECT_EQ(printer->bidiROPContinue(), zosim::kUnknownCommand);
  EXPECT_FALSE(zosim::panelAlertReply(sim->state().panel, zosim::kFirstPanelAlert).has_value());
}

// The display text as the printer composes it from its state and a condition.
TEST(SimulatedDisplay, ShowsTheConditionBeforeReady) {
  zosim::PanelState state;
  zosim::initPanelState(zosim::Model::Bidi, state);
  EXPECT_EQ(zosim::panelDisplayText(state, "").substr(0, 20), "READY               ");
  EXPECT_EQ(zosim::panelDisplayText(state, "41 PAPER JAM").substr(0, 20), "41 PAPER JAM        ");
  // A condition too long for one line goes on in the second.
  const std::string text = zosim::panelDisplayText(state, "40 LOAD PAPER IN TRAY 2 LETTER");
  ASSERT_EQ(text.size(), 80u);
  // The 30 characters are cut at 20 without regard to words, "40 LOAD PAPER IN TRA" and "Y 2
  // LETTER", and the second row is padded to 20.
  EXPECT_EQ(text.substr(0, 40), "40 LOAD PAPER IN TRAY 2 LETTER          ");
  state.locked = true;
  EXPECT_EQ(zosim::panelDisplayText(state, "").substr(60), "PANEL LOCKED        ");
}

// A panel alert as the printer answers it decodes into its 80 characters.
TEST(SimulatedPanelAlerts, DecodeThroughTheLibrary) {
  zosim::PanelState state;
  zosim::initPanelState(zosim::Model::AugBidi, state);
  for (std::uint32_t i = 0; i < zosim::kPanelAlertCount; ++i) {
    auto reply = zosim::panelAlertReply(state, zosim::kFirstPanelAlert + i);
    // Must be an ASSERT: the optional is dereferenced below.
    ASSERT_TRUE(reply.has_value());
    zotest::ScriptedPort port;
    // The reply is queued before the query that consumes it. The port is declared before the
    // printer, so it also outlives it.
    port->push(zotest::reply(*reply));
    PanelPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                         ZoPrtObj::netAccessNone, 0);
    ZoPrtObj::OPPANELDATA panel;
    ASSERT_EQ(printer.bidiROPQueryAlert(zosim::kFirstPanelAlert + i, &panel), 0u);
    EXPECT_EQ(panel.text.length(), 80u);
    // The raw reply is 8 bytes longer than the 80 characters decoded from it.
    EXPECT_EQ(reply->size(), 88u);
  }
  // The valid numbers run from the first alert up to, but not including, first plus count; both
  // neighbours get no reply.
  EXPECT_FALSE(zosim::panelAlertReply(state, zosim::kFirstPanelAlert - 1).has_value());
  EXPECT_FALSE(
      zosim::panelAlertReply(state, zosim::kFirstPanelAlert + zosim::kPanelAlertCount).has_value());
}

// ---------------------------------------------------------------------------------------
// The panel part of the lasting state.

TEST(PanelStateJson, RoundTrips) {
  zosim::PanelState state;
  zosim::initPanelState(zosim::Model::Bidi, state);
  // The values set here differ from a fresh state, which is unlocked, online and has its menu
  // closed, so a field lost on the way shows up below.
  state.variables[0x0030] = {0x01, 0x02};
  state.variables[0x0141] = {};
  state.locked = true;
  state.online = false;
  state.menuOpen = true;
  state.menuItem = 5;
  zosim::PanelState restored;
  zosim::initPanelState(zosim::Model::Bidi, restored);
  // Going through `dump` and `parse` tests the text that a file would hold, not just the tree in
  // memory. The target is initialised for the same model first, since identifiers are checked
  // against that model's list.
  zosim::panelStateFromJson(nlohmann::json::parse(zosim::panelStateToJson(state).dump()), restored);
  EXPECT_EQ(restored.variables, state.variables);
  EXPECT_TRUE(restored.locked);
  EXPECT_FALSE(restored.online);
  EXPECT_TRUE(restored.menuOpen);
  EXPECT_EQ(restored.menuItem, 5u);
}

struct BadPanelJson {
  const char* name;
  const char* json;
};
void PrintTo(const BadPanelJson& c, std::ostream* out) { *out << c.name; }

// Each text is valid JSON and breaks one rule of the panel part. A menu index of 70 is refused
// because the list has 70 items counted from 0, so 69 is the last.
const BadPanelJson kBadPanelJson[] = {
    {"NotAnObject", R"([1, 2])"},
    {"VariablesNotAnObject", R"({"variables": "0030"})"},
    // An identifier of the other model's list: catches a state file of the wrong model
    // slipping in values the printer would then answer.
    {"OtherModelsVariable", R"({"variables": {"0x014C": "01"}})"},
    {"LockAsVariable", R"({"variables": {"0x004D": "01"}})"},
    {"IdentifierNotHex", R"({"variables": {"0x00G0": "01"}})"},
    {"IdentifierShort", R"({"variables": {"0x30": "01"}})"},
    {"OddHex", R"({"variables": {"0x0030": "012"}})"},
    {"NotHex", R"({"variables": {"0x0030": "zz"}})"},
    {"SignInHex", R"({"variables": {"0x0030": "+1"}})"},
    {"ValueNotAString", R"({"variables": {"0x0030": 1}})"},
    {"LockedNotABoolean", R"({"locked": "yes"})"},
    {"MenuItemOutsideTheList", R"({"menuItem": 70})"},
    {"MenuItemNegative", R"({"menuItem": -1})"},
};

class PanelStateJsonRefuses : public ::testing::TestWithParam<BadPanelJson> {};

TEST_P(PanelStateJsonRefuses, WithAMessage) {
  zosim::PanelState state;
  zosim::initPanelState(zosim::Model::Bidi, state);
  // Only `std::runtime_error` is caught. The JSON library's own exceptions do not derive from it,
  // so a type error that escapes the panel code untranslated fails the test.
  try {
    zosim::panelStateFromJson(nlohmann::json::parse(GetParam().json), state);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // With position 0, `rfind` looks only at the start of the message, so 0 means that it begins
    // with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("panel: ", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelStateJsonRefuses, ::testing::ValuesIn(kBadPanelJson),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PanelStateJson, RefusesTooLongAValue) {
  zosim::PanelState state;
  zosim::initPanelState(zosim::Model::Bidi, state);
  // Two hex digits make a byte, so this is one byte over the limit. The digits are valid and even
  // in number, which leaves the length as the only reason to refuse.
  nlohmann::json json = {
      {"variables", {{"0x0030", std::string(2 * (zosim::kMaxVariableLength + 1), 'A')}}}};
  EXPECT_THROW(zosim::panelStateFromJson(json, state), std::runtime_error);
}

}  // namespace
