// The simulated printer's operator panel and printer variables.
//
//   0x904E read variable   request: id(2)             reply: id(2), value
//   0x904F set variable    request: id(2), value      reply: id(2)
//   0x9043 display         request: none              reply: 80 bytes of display text
//   0x9040 button          request: 00 00 code        reply: 00 00, or 00 01 when refused
//   0x9057 Continue/Reset  request: 00 B0 / 00 B1     reply: the request echoed
//
// A refused variable or panel command is answered with the complement of its first two
// request bytes, which never echoes them (an empty reply when fewer than two came).

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <printersim/reply_writer.hpp>
#include <printersim/simulated_printer.hpp>
#include <stdexcept>

#include "hex_text.hpp"

namespace zosim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// registerPanelCommands ties these codes to the handlers below.
constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kQueryPanelText = 0x9043;
constexpr std::uint32_t kPushButton = 0x9040;
constexpr std::uint32_t kContinueOrReset = 0x9057;
constexpr std::uint8_t kContinueCode = 0xB0;
constexpr std::uint8_t kResetCode = 0xB1;
constexpr std::uint32_t kPanelAlertKind = 0xD001;

// The printer's own lists of its settings, per protocol.
constexpr std::array<std::uint16_t, 70> kBidiVariables = {
    0x0030, 0x0031, 0x0032, 0x0033, 0x003C, 0x003D, 0x0037, 0x000B, 0x000E, 0x0007, 0x003B, 0x0141,
    0x0142, 0x0143, 0x0055, 0x0034, 0x0035, 0x0036, 0x003F, 0x0138, 0x0049, 0x0003, 0x0016, 0x0050,
    0x0051, 0x0054, 0x006A, 0x0052, 0x0102, 0x0001, 0x0101, 0x0053, 0x0017, 0x0085, 0x0005, 0x007D,
    0x007B, 0x007C, 0x00DD, 0x00DC, 0x0131, 0x0139, 0x00D6, 0x00D5, 0x0132, 0x00E4, 0x00E3, 0x0130,
    0x004E, 0x0004, 0x0081, 0x0082, 0x011B, 0x0008, 0x0009, 0x0040, 0x0046, 0x0083, 0x0010, 0x0006,
    0x0018, 0x0019, 0x0020, 0x0021, 0x0023, 0x0022, 0x000C, 0x0060, 0x0061, 0x000F,
};

// The order matters: menuItem is an index into this list, so the first press of the menu button
// shows 0x0030 as entry 1 of 74. The array size must match the entries, since missing ones would
// be filled with the id 0.
constexpr std::array<std::uint16_t, 74> kAugBidiVariables = {
    0x0030, 0x0031, 0x0032, 0x0033, 0x003C, 0x003D, 0x0037, 0x000B, 0x000E, 0x0007, 0x003B,
    0x0141, 0x0142, 0x0143, 0x0055, 0x0034, 0x0035, 0x0036, 0x003F, 0x0138, 0x0049, 0x0003,
    0x014E, 0x014F, 0x0150, 0x0016, 0x0050, 0x0051, 0x0054, 0x006A, 0x0052, 0x0001, 0x0081,
    0x0082, 0x0008, 0x0101, 0x0102, 0x0005, 0x0009, 0x0004, 0x011B, 0x0053, 0x0085, 0x0017,
    0x004E, 0x000F, 0x00DD, 0x00DC, 0x0131, 0x0139, 0x0010, 0x0006, 0x014C, 0x014D, 0x00D6,
    0x00D5, 0x0132, 0x0018, 0x0019, 0x0020, 0x0021, 0x0023, 0x0022, 0x000C, 0x0060, 0x0061,
    0x0040, 0x0046, 0x0151, 0x0152, 0x007D, 0x007B, 0x007C, 0x0083,
};

// One table row: either text or bytes carries the value, and factoryValue looks at text first.
struct FactoryValue {
  std::uint16_t id;
  std::string_view text;  // used when not empty
  // Does not own its bytes: they live as long as the static table row, so factoryValue copies them
  // out.
  std::initializer_list<std::uint8_t> bytes;
};

// Factory values: numbers big-endian, texts without terminator. 0x0141 ends in ':' and
// 0x0138 is longer than 37 bytes, as a printer's port name and location may be.
const FactoryValue kFactoryValues[] = {
    {0x0001, {}, {0x01}},
    {0x0003, {}, {0x00, 0x3C}},
    {0x0004, {}, {0x02}},
    {0x0005, {}, {0x00}},
    {0x0006, {}, {0x01}},
    {0x0007, {}, {0x00, 0x01}},
    {0x0008, {}, {0x00, 0x0A}},
    {0x0009, {}, {0x00}},
    {0x000B, {}, {0x00, 0x42}},
    {0x000C, {}, {0x01}},
    {0x000E, {}, {0x00, 0x0C}},
    {0x000F, {}, {0x00}},
    {0x0010, {}, {0x02, 0x58}},
    {0x0016, {}, {0x01}},
    {0x0017, {}, {0x00, 0x1E}},
    {0x0018, {}, {0x00}},
    {0x0019, {}, {0x01}},
    {0x0020, {}, {0x00, 0x00, 0x00, 0x0F}},
    {0x0021, {}, {0x00, 0x00, 0x01, 0x2C}},
    {0x0022, {}, {0x03}},
    {0x0023, {}, {0x00, 0x05}},
    {0x0030, {}, {0x00, 0x01}},
    {0x0031, {}, {0x00, 0x02}},
    {0x0032, {}, {0x01}},
    {0x0033, {}, {0x00}},
    {0x0034, {}, {0x00, 0x3C}},
    {0x0035, {}, {0x00, 0x50}},
    {0x0036, {}, {0x00, 0x0A, 0x00, 0x0A}},
    {0x0037, {}, {0x04}},
    {0x003B, {}, {0x00}},
    {0x003C, {}, {0x01, 0x2C}},
    {0x003D, {}, {0x02, 0x58}},
    {0x003F, {}, {0x01}},
    {0x0040, {}, {0x00, 0x0F}},
    {0x0046, {}, {0x01}},
    {0x0049, {}, {0x00}},
    {0x004E, {}, {0x00, 0x00, 0x12, 0x34}},
    {0x0050, {}, {0x01}},
    {0x0051, {}, {0x00, 0x09}},
    {0x0052, "ENU", {}},
    {0x0053, {}, {0x00, 0x01}},
    {0x0054, {}, {0x03}},
    {0x0055, {}, {0x00, 0x00}},
    {0x0060, {}, {0x0A, 0x00, 0x00, 0x15}},
    {0x0061, {}, {0xFF, 0xFF, 0xFF, 0x00}},
    {0x006A, {}, {0x00}},
    {0x007B, {}, {0x01}},
    {0x007C, {}, {0x00, 0x1F, 0x40}},
    {0x007D, {}, {0x00}},
    {0x0081, {}, {0x01}},
    {0x0082, {}, {0x00, 0x64}},
    {0x0083, {}, {0x00}},
    {0x0085, {}, {0x02}},
    {0x00D5, {}, {0x00}},
    {0x00D6, {}, {0x01}},
    {0x00DC, {}, {0x00, 0x20}},
    {0x00DD, {}, {0x00, 0x08}},
    {0x00E3, {}, {0x01}},
    {0x00E4, {}, {0x00, 0x02}},
    {0x0101, {}, {0x00}},
    {0x0102, {}, {0x01, 0x00}},
    {0x011B, {}, {0x00, 0x00, 0x0E, 0x10}},
    {0x0130, {}, {0x00}},
    {0x0131, {}, {0x01}},
    {0x0132, {}, {0x00, 0x04}},
    {0x0138, "Second floor, room 2.14, beside the stairs to the canteen", {}},
    {0x0139, {}, {0x00}},
    {0x0141, "LPT1:", {}},
    {0x0142, "PRT-ACCOUNTS", {}},
    {0x0143, "Accounts department", {}},
    {0x014C, {}, {0x01}},
    {0x014D, {}, {0x00, 0x32}},
    {0x014E, {}, {0x00}},
    {0x014F, {}, {0x02}},
    {0x0150, {}, {0x00, 0x00, 0x07, 0xD0}},
    {0x0151, {}, {0x01}},
    {0x0152, "PCL", {}},
};

// Looks an id up from the top of the table. 0x0052 yields the three bytes 45 4E 55 of "ENU", and
// 0x0010 yields 02 58.
Bytes factoryValue(std::uint16_t id) {
  for (const FactoryValue& v : kFactoryValues) {
    if (v.id != id) continue;
    if (!v.text.empty()) return Bytes(v.text.begin(), v.text.end());
    return Bytes(v.bytes);
  }
  // An id without a row gets a single zero byte, so a variable added to a model's list has a value
  // even before it has a row.
  return {0x00};
}

// The panel alerts that the printer keeps, 20 x 4 each.
constexpr std::array<std::string_view, kPanelAlertCount> kPanelAlertTexts = {
    "13 PAPER JAM        OPEN FRONT COVER    REMOVE THE SHEET    THEN PRESS CONTINUE ",
    "40 LOAD PAPER       TRAY 2              LETTER              THEN PRESS CONTINUE ",
    "16 TONER LOW        ORDER A CARTRIDGE   PRINTING GOES ON                        ",
};

// The id comes high byte first, so 00 31 is 0x0031. Both bytes are read unchecked; callers make
// sure that at least two are there.
std::uint16_t identifier(std::span<const std::uint8_t> request) {
  return static_cast<std::uint16_t>((request[0] << 8) | request[1]);
}

// The answer to a refused command: the complement of the first two request bytes.
Answer refuse(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return {0, {}};
  // The complement is computed as an int, so the casts cut it back to a byte: 00 31 is answered
  // with FF CE.
  return {0, {static_cast<std::uint8_t>(~request[0]), static_cast<std::uint8_t>(~request[1])}};
}

// Gives four upper-case digits with leading zeros, so 49 becomes "0x0031". The text with its
// terminator takes 7 of the 8 bytes. panelDisplayText depends on the two-character prefix, which
// it strips.
std::string hexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

// unhex gives nothing for an odd length as well as for a wrong character, so the length is tested
// first to give each its own message. An empty text is valid and yields no bytes.
Bytes fromHex(std::string_view text, const std::string& what) {
  if (text.size() % 2 != 0) throw std::runtime_error(what + " has an odd number of hex digits");
  auto bytes = unhex(text);
  if (!bytes) throw std::runtime_error(what + " is not hex");
  return std::move(*bytes);
}

// Takes exactly six characters, so "0x0141" is read and "0x141" is not. The digits may be in
// either case.
std::optional<std::uint16_t> parseHexId(std::string_view text) {
  if (text.size() != 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint16_t id = 0;
  // from_chars does not accept a 0x prefix, hence the start at the third character. It also stops
  // quietly at the first character that is no digit, so the end must be compared to refuse
  // "0x01G1".
  auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), id, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Decides whether a saved variable belongs to the model.
bool isListed(Model model, std::uint16_t id) {
  auto list = modelVariables(model);
  return std::find(list.begin(), list.end(), id) != list.end();
}

// One display line, cut or padded with blanks to the panel's width.
std::string line(std::string_view text) {
  std::string out(text.substr(0, kPanelColumns));
  // A shorter text grows to the full width and an empty one becomes a blank line, so four lines
  // always fill the 80 bytes of the display.
  out.resize(kPanelColumns, ' ');
  return out;
}

// A model with an empty variable list, such as Foreign, counts as having no panel; each handler
// below then answers kUnknownCommand.
bool hasPanel(SimulatedPrinter& printer) {
  return !modelVariables(printer.state().panel.model).empty();
}

Answer readVariable(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!hasPanel(printer)) return {kUnknownCommand, {}};
  // Exactly the id and nothing more: trailing bytes are refused too. This also guarantees the two
  // bytes that identifier() reads.
  if (exchange.request.size() != 2) return refuse(exchange.request);
  const PanelState& panel = printer.state().panel;
  const std::uint16_t id = identifier(exchange.request);
  // The reply begins with the id as it came and the value follows. Reading 0x0031 at its factory
  // value gives 00 31 00 02.
  Bytes reply(exchange.request.begin(), exchange.request.end());
  // The lock is kept as a flag and not looked up in the variables map, so it has to be handled
  // before the lookup.
  if (id == kPanelLockVariable) {
    reply.push_back(panel.locked ? 1 : 0);
    return {0, reply};
  }
  auto it = panel.variables.find(id);
  if (it == panel.variables.end()) return refuse(exchange.request);
  reply.insert(reply.end(), it->second.begin(), it->second.end());
  return {0, reply};
}

// The lock takes exactly one value byte; any other variable of the list any value up to
// kMaxVariableLength bytes, the empty one included.
Answer setVariable(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!hasPanel(printer)) return {kUnknownCommand, {}};
  // Needed before identifier() and subspan(2), both of which require two bytes. With exactly two,
  // the value is empty.
  if (exchange.request.size() < 2) return refuse(exchange.request);
  PanelState& panel = printer.state().panel;
  const std::uint16_t id = identifier(exchange.request);
  const auto value = exchange.request.subspan(2);
  if (id == kPanelLockVariable) {
    if (value.size() != 1) return refuse(exchange.request);
    // Any value other than zero locks the panel; a later read reports it as 1.
    panel.locked = value[0] != 0;
  } else {
    // Uses find and not operator[], which would create an entry for an id that the model does not
    // have.
    auto it = panel.variables.find(id);
    if (it == panel.variables.end() || value.size() > kMaxVariableLength)
      return refuse(exchange.request);
    // Replaces the whole value, so its length may differ from the factory one.
    it->second.assign(value.begin(), value.end());
  }
  // Only the id goes back, without the value.
  return {0, Bytes(exchange.request.begin(), exchange.request.begin() + 2)};
}

Answer queryPanelText(SimulatedPrinter& printer, const Exchange& /*exchange*/) {
  if (!hasPanel(printer)) return {kUnknownCommand, {}};
  // A status message takes the place of READY or OFFLINE in the display text.
  const std::string text =
      panelDisplayText(printer.state().panel, statusPanelMessage(printer.state().status));
  return {0, Bytes(text.begin(), text.end())};
}

Answer pushButton(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!hasPanel(printer)) return {kUnknownCommand, {}};
  // A refused button has its own reply, 00 01, instead of the complement that refuse() gives.
  const Answer refused{0, {0x00, 0x01}};
  const auto& request = exchange.request;
  if (request.size() != 3 || request[0] != 0 || request[1] != 0) return refused;
  PanelState& panel = printer.state().panel;
  switch (request[2]) {
    case kButtonOnline:
      panel.online = !panel.online;
      break;
    case kButtonMenu:
      // Opening and closing both go back to the first entry, so the menu starts at the top each
      // time.
      panel.menuOpen = !panel.menuOpen;
      panel.menuItem = 0;
      break;
    case kButtonItem:
      // Steps to the next entry and wraps from the last to the first: on a Bidi printer 69 is
      // followed by (69 + 1) % 70 = 0. The list cannot be empty here, since hasPanel() has passed,
      // so there is no division by zero. With the menu closed the button is accepted but has no
      // effect.
      if (panel.menuOpen)
        panel.menuItem = (panel.menuItem + 1) % modelVariables(panel.model).size();
      break;
    default:
      return refused;
  }
  return {0, {0x00, 0x00}};
}

// Continue clears the conditions that wait for the operator and puts the printer back
// online; Reset returns the panel to its resting display. Neither touches a setting.
Answer continueOrReset(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!hasPanel(printer)) return {kUnknownCommand, {}};
  const auto& request = exchange.request;
  // The size is tested first, so the two bytes can be read without further checks.
  if (request.size() != 2 || request[0] != 0x00) return refuse(request);
  PanelState& panel = printer.state().panel;
  if (request[1] == kContinueCode) {
    // Continue leaves an open menu where it is; only Reset closes it.
    continueStatusConditions(printer.state().status);
    panel.online = true;
  } else if (request[1] == kResetCode) {
    panel.online = true;
    panel.menuOpen = false;
    panel.menuItem = 0;
  } else {
    return refuse(request);
  }
  return {0, Bytes(request.begin(), request.end())};
}

}  // namespace

// The span points into the static lists, so it stays valid for the whole run. An empty one is what
// marks a model without a panel, for hasPanel() and panelAlertReply() alike.
std::span<const std::uint16_t> modelVariables(Model model) {
  switch (model) {
    case Model::Bidi:
      return kBidiVariables;
    case Model::AugBidi:
      return kAugBidiVariables;
    case Model::Foreign:
      break;
  }
  return {};
}

// Starts from a default state so that nothing of an earlier one remains, then gives each listed
// variable an entry. setVariable only changes entries that exist, so one left out here could not
// be set.
void initPanelState(Model model, PanelState& state) {
  state = PanelState{};
  state.model = model;
  for (std::uint16_t id : modelVariables(model)) state.variables[id] = factoryValue(id);
}

void registerPanelCommands(CommandTable& table) {
  table.add(kReadVariable, readVariable);
  table.add(kSetVariable, setVariable);
  table.add(kQueryPanelText, queryPanelText);
  table.add(kPushButton, pushButton);
  table.add(kContinueOrReset, continueOrReset);
}

// Variables are saved under their hex ids with their bytes as hex text: the factory port name
// "LPT1:" appears as "0x0141": "4C5054313A". The model itself is not saved.
nlohmann::json panelStateToJson(const PanelState& state) {
  nlohmann::json variables = nlohmann::json::object();
  for (const auto& [id, value] : state.variables) variables[hexId(id)] = hex(value);
  return {{"variables", variables},
          {"locked", state.locked},
          {"online", state.online},
          {"menuOpen", state.menuOpen},
          {"menuItem", state.menuItem}};
}

// state.model must be set before the call, because the ids and the menu entry are checked against
// that model's list. Whatever the JSON leaves out keeps its present value.
void panelStateFromJson(const nlohmann::json& json, PanelState& state) {
  if (!json.is_object()) throw std::runtime_error("panel: not an object");
  // Reads one optional flag. The key is looked for first because operator[] on a const JSON object
  // requires it to exist.
  auto flag = [&](const char* name, bool& field) {
    if (!json.contains(name)) return;
    if (!json[name].is_boolean())
      throw std::runtime_error(std::string("panel: ") + name + " is not true or false");
    field = json[name].get<bool>();
  };
  if (json.contains("variables")) {
    const nlohmann::json& variables = json["variables"];
    if (!variables.is_object()) throw std::runtime_error("panel: variables is not an object");
    for (const auto& [key, value] : variables.items()) {
      auto id = parseHexId(key);
      // parseHexId's result must be tested before it is used: a malformed key has no id to look
      // up.
      if (!id || !isListed(state.model, *id))
        throw std::runtime_error("panel: " + key + " is not a variable of this model");
      if (!value.is_string())
        throw std::runtime_error("panel: the value of " + key + " is not a hex string");
      Bytes bytes = fromHex(value.get<std::string>(), "panel: the value of " + key);
      // The same limit that setVariable applies, so a saved state cannot hold a value that a
      // command could not have set.
      if (bytes.size() > kMaxVariableLength)
        throw std::runtime_error("panel: the value of " + key + " is too long");
      state.variables[*id] = std::move(bytes);
    }
  }
  flag("locked", state.locked);
  flag("online", state.online);
  flag("menuOpen", state.menuOpen);
  if (json.contains("menuItem")) {
    // 0 also for a model without variables, whose menu has no entry.
    const nlohmann::json& item = json["menuItem"];
    const std::size_t entries = modelVariables(state.model).size();
    // The type test comes first, so negative numbers, fractions and texts are refused before get
    // is called. For a list of 74 entries 0 to 73 are accepted.
    if (!item.is_number_unsigned() ||
        (item.get<std::size_t>() != 0 && item.get<std::size_t>() >= entries))
      throw std::runtime_error("panel: menuItem is not an entry of the variable list");
    state.menuItem = item.get<std::size_t>();
  }
}

std::optional<std::vector<std::uint8_t>> panelAlertReply(const PanelState& state,
                                                         std::uint32_t alertRef) {
  if (modelVariables(state.model).empty()) return std::nullopt;
  // The lower bound is tested before the subtraction, which would otherwise wrap for a smaller
  // reference. Past both tests the difference is a valid index into the texts.
  if (alertRef < kFirstPanelAlert || alertRef - kFirstPanelAlert >= kPanelAlertCount)
    return std::nullopt;
  ReplyWriter reply;
  // Two 32-bit words, the kind and a zero, precede the 80 characters of text.
  reply.u32le(kPanelAlertKind).u32le(0).raw(kPanelAlertTexts[alertRef - kFirstPanelAlert]);
  return reply.take();
}

// Builds the four lines: the condition or the online state, then two lines for the menu or the
// rest of a long condition, and last the lock.
std::string panelDisplayText(const PanelState& state, std::string_view condition) {
  std::string first;
  if (!condition.empty())
    first = condition;
  else
    first = state.online ? "READY" : "OFFLINE";

  std::string second;
  std::string third;
  const auto list = modelVariables(state.model);
  // An open menu takes the second line, so the rest of a long condition shows only while the menu
  // is closed. The comparison with the list size also covers an empty list.
  if (state.menuOpen && state.menuItem < list.size()) {
    const std::uint16_t id = list[state.menuItem];
    // Entries are counted from 1 for the reader: entry 0 of a Bidi printer shows "SETTINGS 1/70",
    // and below it "0030 0001" at the factory value.
    second = "SETTINGS " + std::to_string(state.menuItem + 1) + "/" + std::to_string(list.size());
    auto it = state.variables.find(id);
    // The id and a blank use 5 of the 20 columns, so line() cuts a value after 15 hex digits.
    third = hexId(id).substr(2) + " " + (it != state.variables.end() ? hex(it->second) : "");
  } else if (condition.size() > kPanelColumns) {
    // Characters 21 to 40 go here and line() drops the rest. The size test above keeps substr from
    // starting past the end.
    second = condition.substr(kPanelColumns);
  }
  return line(first) + line(second) + line(third) + line(state.locked ? "PANEL LOCKED" : "");
}

}  // namespace zosim
