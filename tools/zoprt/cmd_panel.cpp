// zoprt panel: the operator panel's display, its buttons, Continue, Reset and the lock.
// zoprt var: read, set and list printer variables.
//
// Every argument is checked before the session starts, so that wrong input sends
// nothing and leaves the printer's state file alone.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <printersim/panel_state.hpp>
#include <span>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "json_shapes.hpp"
#include "output.hpp"
#include "setup_plan.hpp"
#include "variable_text.hpp"

namespace zoprt {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A whole number, decimal or 0x-prefixed hex, no sign and nothing around it. A decimal
// number with a leading zero ("0030") is refused: it is too easily meant as hex.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint8_t parseButton(const std::string& text) {
  auto value = parseNumber(text);
  if (!value || *value > 0xFF)
    throw UsageError("the button '" + text + "' is not a number from 0 to 255 (decimal or 0x hex)");
  return static_cast<std::uint8_t>(*value);
}

std::uint16_t parseVariableId(const std::string& text) {
  auto value = parseNumber(text);
  if (!value || *value > 0xFFFF)
    throw UsageError("the variable identifier '" + text +
                     "' is not a 16-bit number (write it as 0x0030 or 48)");
  return static_cast<std::uint16_t>(*value);
}

// Hex digits two per byte; blanks between the bytes are allowed.
Bytes parseHexBytes(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  auto refuse = [&](const std::string& why) {
    return UsageError("the value '" + text + "' " + why +
                      " (give hex bytes, two digits each, for example 0102)");
  };
  if (digits.size() % 2 != 0) throw refuse("has an odd number of hex digits");
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != digits.data() + i + 2) throw refuse("is not hex");
    bytes.push_back(byte);
  }
  return bytes;
}

// The value bytes of a variable's JSON.
Bytes bytesOf(const Json& variable) {
  const std::string hex = variable["value"].get<std::string>();
  return hex.empty() ? Bytes{} : parseHexBytes(hex);
}

bool isPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The value as text when every byte of it is printable.
std::optional<std::string> printableText(const Bytes& value) {
  for (unsigned char c : value)
    if (!isPrintable(c)) return std::nullopt;
  return std::string(value.begin(), value.end());
}

// One variable as variableJson gives it: its identifier, its bytes, its text when it is
// printable and its name when the backend gives it one. A backend whose printer keeps
// its settings as text (IPP, SNMP) shows that text, and the bytes only with --hex.
void printVariable(const Json& variable, std::ostream& out, bool hex = true) {
  const Bytes value = bytesOf(variable);
  out << variable["id"].get<std::string>() << ": ";
  if (!hex && variable["valueText"].is_string()) {
    const std::string text = variable["valueText"].get<std::string>();
    out << (value.empty() ? std::string("(empty)") : "\"" + visibleText(text) + "\"");
  } else {
    out << (value.empty() ? "(empty)" : hexBytes(value.data(), value.size()));
    if (auto text = printableText(value); text && !value.empty()) out << "  \"" << *text << "\"";
  }
  if (variable["name"].is_string()) out << "  (" << variable["name"].get<std::string>() << ")";
  out << "\n";
}

// The display drawn in a box of `columns` x `rows` characters; a byte that cannot be
// shown stands as a middle dot and is listed under the box.
void drawPanel(const Json& panel, std::ostream& out) {
  const auto columns = panel["columns"].get<std::uint32_t>();
  const auto rows = panel["rows"].get<std::uint32_t>();
  if (columns == 0 || rows == 0) {
    out << "The panel has no display (" << columns << " x " << rows << ").\n";
    return;
  }
  const std::string text = panel["text"].get<std::string>();
  const std::string border = "+" + std::string(columns, '-') + "+\n";
  std::vector<std::string> hidden(rows);
  bool anyHidden = false;
  out << border;
  for (std::uint32_t row = 0; row < rows; ++row) {
    out << "|";
    for (std::uint32_t column = 0; column < columns; ++column) {
      const std::size_t at = std::size_t{row} * columns + column;
      const unsigned char c = at < text.size() ? static_cast<unsigned char>(text[at]) : ' ';
      if (isPrintable(c)) {
        out << static_cast<char>(c);
      } else {
        out << "\u00B7";
        char note[24];
        std::snprintf(note, sizeof note, " %u=%02X", column + 1, c);
        hidden[row] += note;
        anyHidden = true;
      }
    }
    out << "|\n";
  }
  out << border;
  if (anyHidden) {
    out << "Bytes shown as \u00B7 (row: column=hex byte):\n";
    for (std::uint32_t row = 0; row < rows; ++row)
      if (!hidden[row].empty()) out << "  " << row + 1 << ":" << hidden[row] << "\n";
  }
}

struct PanelArgs {
  std::string press;
  bool doContinue = false;
  bool doReset = false;
  bool lock = false;
  bool unlock = false;
};

void reportAction(const SessionOptions& options, Json out, const std::string& done) {
  out["result"] = 0;
  if (options.json)
    printJson(out);
  else
    std::cout << done << "\n";
}

struct ButtonName {
  std::uint8_t button;
  const char* name;
};
constexpr ButtonName kButtons[] = {
    {zosim::kButtonOnline, "Online"},
    {zosim::kButtonMenu, "Menu"},
    {zosim::kButtonItem, "Item"},
};

const char* buttonName(std::uint8_t button) {
  for (const ButtonName& b : kButtons)
    if (b.button == button) return b.name;
  return nullptr;
}

// The simulated printer's panel has three buttons; a code outside them is refused here,
// naming the valid ones, rather than by the printer with a bare result 1.
void checkButton(const Session& session, std::uint8_t button) {
  if (!session.hasSimulator() || buttonName(button) != nullptr) return;
  std::string valid;
  for (const ButtonName& b : kButtons)
    valid += (valid.empty() ? "" : ", ") + std::to_string(b.button) + " " + b.name;
  throw UsageError("the printer's panel has no button " + std::to_string(button) +
                   "; its buttons are " + valid + " (nothing was sent)");
}

void runPanel(const PanelArgs& args, const SessionOptions& options) {
  std::optional<std::uint8_t> button;
  if (!args.press.empty()) button = parseButton(args.press);
  Session session(options);
  if (button) checkButton(session, *button);
  Printer& printer = session.printer();

  if (button) {
    check("bidiROPPushButton", printer.bidiROPPushButton(*button));
    const char* name = buttonName(*button);
    reportAction(options,
                 {{"operation", "bidiROPPushButton"},
                  {"button", *button},
                  {"buttonName", name != nullptr ? Json(name) : Json(nullptr)}},
                 "Pressed button " + std::to_string(*button) +
                     (name != nullptr ? std::string(" (") + name + ")" : std::string()) + ".");
    return;
  }
  if (args.doContinue) {
    check("bidiROPContinue", printer.bidiROPContinue());
    reportAction(options, {{"operation", "bidiROPContinue"}}, "Continue given.");
    return;
  }
  if (args.doReset) {
    check("bidiROPReset", printer.bidiROPReset());
    reportAction(options, {{"operation", "bidiROPReset"}}, "Reset given.");
    return;
  }
  if (args.lock || args.unlock) {
    check("bidiROPSetLock", printer.bidiROPSetLock(args.lock ? 1 : 0));
    reportAction(options, {{"operation", "bidiROPSetLock"}, {"locked", args.lock}},
                 args.lock ? "Panel locked." : "Panel unlocked.");
    return;
  }

  const Json out = panelJson(printer);
  if (options.json) {
    printJson(out);
    return;
  }
  drawPanel(out, std::cout);
  if (out["locked"].is_null())
    std::cout << "Panel lock: not reported (result " << out["lockResult"] << ")\n";
  else
    std::cout << "Panel lock: " << (out["locked"].get<bool>() ? "locked" : "unlocked") << "\n";
}

// A variable outside the printer's list is refused here, before anything is sent: the
// printer would only answer with a refusal that says nothing. The panel lock is outside
// both lists and always known.
void checkKnownVariable(Printer& printer, std::uint16_t id) {
  const std::span<const ZoPrtObj::OMVARIABLE> list = printer.variables();
  if (id == zosim::kPanelLockVariable || list.empty()) return;
  for (const auto& entry : list)
    if (entry.id[0] == id >> 8 && entry.id[1] == (id & 0xFF)) return;
  throw UsageError("variable " + hexNumber(id, 4) + " is not one of the " +
                   std::to_string(list.size()) + " variables of this " + printer.protocol().str() +
                   " printer (zoprt var list shows them); nothing was sent");
}

// What the command line can tell about a value before the printer is reached: its length,
// and for the panel lock the two values the printer keeps.
void checkValue(std::uint16_t id, const Bytes& value) {
  if (value.size() > zosim::kMaxVariableLength)
    throw UsageError("the value has " + std::to_string(value.size()) +
                     " bytes; a printer variable holds at most " +
                     std::to_string(zosim::kMaxVariableLength) + " (nothing was sent)");
  if (id == zosim::kPanelLockVariable && (value.size() != 1 || value[0] > 1))
    throw UsageError(
        "variable 0x004D is the panel lock and holds one byte: 00 unlocked or "
        "01 locked (zoprt panel --lock and --unlock set it too); nothing was sent");
}

struct VarArgs {
  std::string id;
  std::string value;
  bool hex = false;
};

// The identifier on the command line: a number is checked before the session starts; a
// setting's name ("copies", "printer-location", "sysLocation") needs the backend.
std::uint16_t variableOf(const std::string& text, catalogue::Backend backend) {
  if (auto id = vartext::parseVariable(backend, text)) return *id;
  std::string names;
  for (const vartext::Setting& s : vartext::settings(backend))
    names += (names.empty() ? "" : ", ") + std::string(s.name);
  throw UsageError("the variable identifier '" + text +
                   "' is not a 16-bit number (write it as 0x0030 or 48), nor the name of a "
                   "setting of this printer (" +
                   names + "); nothing was sent");
}

bool isNumber(const std::string& text) { return parseNumber(text).has_value(); }

// What serves the port, known before the session starts (which may already touch the
// simulated printer's state file): --uri, zoprt's own simulator, or the ports file.
catalogue::Backend backendOf(const SessionOptions& options) {
  if (!options.uri.empty()) return catalogue::backendOfUri(options.uri);
  if (options.simulator) return catalogue::Backend::simulated;
  for (const spooler::PortEntry& entry : spooler::configuredPorts())
    if (entry.computer == options.server && entry.port == options.port)
      return catalogue::backendOfUri(entry.uri);
  return catalogue::Backend::simulated;
}

void runVarGet(const VarArgs& args, const SessionOptions& options) {
  if (isNumber(args.id)) parseVariableId(args.id);
  const std::uint16_t id = variableOf(args.id, backendOf(options));
  Session session(options);
  Printer& printer = session.printer();
  checkKnownVariable(printer, id);
  const Json out = varGetJson(printer, id, session.backend());
  if (options.json) {
    printJson(out);
    return;
  }
  printVariable(out, std::cout, args.hex || !vartext::speaksText(session.backend()));
}

// A set is read back: a printer may accept a value and keep another (the lock keeps any
// non-zero byte as 01), and a set that did not stick must not be reported as done.
void runVarSet(const VarArgs& args, const SessionOptions& options) {
  if (isNumber(args.id)) parseVariableId(args.id);
  const catalogue::Backend backend = backendOf(options);
  const std::uint16_t id = variableOf(args.id, backend);
  // On a printer that keeps its settings as text the value is that text, else hex.
  const bool asText = !args.hex && vartext::speaksText(backend);
  Bytes value;
  if (asText) {
    std::string why;
    std::optional<Bytes> bytes = vartext::fromText(backend, id, args.value, &why);
    if (!bytes) throw UsageError(why + " (nothing was sent)");
    value = std::move(*bytes);
  } else {
    value = parseHexBytes(args.value);
  }
  checkValue(id, value);
  Session session(options);
  Printer& printer = session.printer();
  checkKnownVariable(printer, id);
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  const std::string operation = "bidiSetOMVar " + hexNumber(id, 4);
  const std::uint64_t before = spooler::failedExchangeSequence();
  const std::uint32_t result =
      printer.bidiSetOMVar(bytes, value.data(), static_cast<std::uint32_t>(value.size()));
  if (result != 0) {
    // The library says only "failed"; the backend's own code says why.
    setupplan::Target target;
    target.server = options.server;
    target.port = options.port;
    const setupplan::Refusal refusal = setupplan::refusalOf(target, id, before, result);
    throw OperationFailed(operation, refusal.code.value_or(result),
                          "the printer refused the value of " +
                              setupplan::variableLabel(backend, id) + ": " + refusal.reason);
  }
  VariableRead read = readVariable(printer, id);
  if (read.result != 0)
    throw OperationFailed("bidiReadOMVar " + hexNumber(id, 4), read.result,
                          "the printer accepted the value but it could not be read back, so "
                          "it is not known whether it was kept");
  if (read.value != value)
    throw std::runtime_error(
        "variable " + hexNumber(id, 4) + " did not take the value: the printer accepted " +
        hexBytes(value.data(), value.size(), "") + " but keeps " +
        (read.value.empty() ? std::string("an empty value")
                            : hexBytes(read.value.data(), read.value.size(), "")) +
        " (read back after the set)");
  Json out = variableJson(id, value, backend);
  if (options.json) {
    out["readBack"] = true;
    printJson(out);
  } else {
    std::cout << "Set ";
    printVariable(out, std::cout, !asText);
  }
}

void runVarList(const VarArgs& args, const SessionOptions& options) {
  Session session(options);
  Printer& printer = session.printer();
  const Json out = varListJson(printer, session.backend());
  const bool hex = args.hex || !vartext::speaksText(session.backend());
  if (options.json) {
    printJson(out);
  } else {
    std::cout << out["protocol"].get<std::string>() << " printer, " << out["count"]
              << " variables:\n";
    for (const auto& v : out["variables"]) {
      if (v.contains("result"))
        std::cout << v["id"].get<std::string>() << ": not read (result " << v["result"] << ")\n";
      else
        printVariable(v, std::cout, hex);
    }
  }
  const auto failed = out["failed"].get<std::size_t>();
  if (failed != 0)
    throw std::runtime_error(std::to_string(failed) + " of " + out["count"].dump() +
                             " variables could not be read");
}

}  // namespace

void addPanelCommands(CLI::App& app, SessionOptions& options) {
  auto args = std::make_shared<PanelArgs>();
  CLI::App* panel = app.add_subcommand(
      "panel", "show the operator panel's display and lock, or work its buttons and lock");
  auto* press = panel->add_option("--press", args->press, "press button N (0 to 255)");
  auto* cont = panel->add_flag("--continue", args->doContinue, "give the Continue command");
  auto* reset = panel->add_flag("--reset", args->doReset, "give the Reset command");
  auto* lock = panel->add_flag("--lock", args->lock, "lock the printer's panel");
  auto* unlock = panel->add_flag("--unlock", args->unlock, "unlock the printer's panel");
  const std::vector<CLI::Option*> actions = {press, cont, reset, lock, unlock};
  for (CLI::Option* a : actions)
    for (CLI::Option* b : actions)
      if (a != b) a->excludes(b);
  panel->callback([args, &options] { runPanel(*args, options); });

  CLI::App* var = app.add_subcommand("var", "read, set and list printer variables");
  var->require_subcommand(1);

  auto getArgs = std::make_shared<VarArgs>();
  CLI::App* get = var->add_subcommand("get", "read one variable and show its value");
  get->add_option("ID", getArgs->id,
                  "the variable's 16-bit identifier, for example 0x0030, or on an IPP or SNMP "
                  "printer the setting's name (copies, printer-location, sysLocation)")
      ->required();
  get->add_flag("--hex", getArgs->hex, "show the value as hex bytes, not as the printer's text");
  get->callback([getArgs, &options] { runVarGet(*getArgs, options); });

  auto setArgs = std::make_shared<VarArgs>();
  CLI::App* set = var->add_subcommand("set", "set one variable");
  set->add_option("ID", setArgs->id,
                  "the variable's 16-bit identifier, for example 0x0030, or on an IPP or SNMP "
                  "printer the setting's name")
      ->required();
  set->add_option("VALUE", setArgs->value,
                  "the new value: on an IPP or SNMP printer the printer's text (\"Room 202\", "
                  "2), else (or with --hex) hex bytes, for example 0102")
      ->required();
  set->add_flag("--hex", setArgs->hex, "VALUE is hex bytes, whatever the printer");
  set->callback([setArgs, &options] { runVarSet(*setArgs, options); });

  auto listArgs = std::make_shared<VarArgs>();
  CLI::App* list = var->add_subcommand("list", "show every variable of the printer's list");
  list->add_flag("--hex", listArgs->hex, "show the values as hex bytes");
  list->callback([listArgs, &options] { runVarList(*listArgs, options); });
}

}  // namespace zoprt
