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
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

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
    throw std::invalid_argument("the button '" + text +
                                "' is not a number from 0 to 255 (decimal or 0x hex)");
  return static_cast<std::uint8_t>(*value);
}

std::uint16_t parseVariableId(const std::string& text) {
  auto value = parseNumber(text);
  if (!value || *value > 0xFFFF)
    throw std::invalid_argument("the variable identifier '" + text +
                                "' is not a 16-bit number (write it as 0x0030 or 48)");
  return static_cast<std::uint16_t>(*value);
}

// Hex digits two per byte; blanks between the bytes are allowed.
Bytes parseHexBytes(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  auto refuse = [&](const std::string& why) {
    return std::invalid_argument("the value '" + text + "' " + why +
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

bool isPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The value as text when every byte of it is printable.
std::optional<std::string> printableText(const Bytes& value) {
  for (unsigned char c : value)
    if (!isPrintable(c)) return std::nullopt;
  return std::string(value.begin(), value.end());
}

// One variable as read: the reply without its echoed identifier, or the result code.
struct VariableRead {
  std::uint32_t result = 0;
  Bytes value;
};

VariableRead readVariable(Printer& printer, std::uint16_t id) {
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  void* reply = nullptr;
  std::uint32_t length = 0;
  VariableRead read;
  read.result = printer.bidiReadOMVar(bytes, &reply, &length);
  std::unique_ptr<void, void (*)(void*)> owner(reply, [](void* p) { ::operator delete(p); });
  if (read.result == 0 && reply != nullptr && length >= 2) {
    const auto* begin = static_cast<const std::uint8_t*>(reply);
    read.value.assign(begin + 2, begin + length);
  }
  return read;
}

nlohmann::json variableJson(std::uint16_t id, const Bytes& value) {
  nlohmann::json json = {{"id", hexNumber(id, 4)},
                         {"value", hexBytes(value.data(), value.size(), "")}};
  auto text = printableText(value);
  json["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  return json;
}

void printVariable(std::uint16_t id, const Bytes& value, std::ostream& out) {
  out << hexNumber(id, 4) << ": "
      << (value.empty() ? "(empty)" : hexBytes(value.data(), value.size()));
  if (auto text = printableText(value); text && !value.empty()) out << "  \"" << *text << "\"";
  out << "\n";
}

// The display drawn in a box of `columns` x `rows` characters; a byte that cannot be
// shown stands as a middle dot and is listed under the box.
void drawPanel(const ZoPrtObj::OPPANELDATA& panel, std::ostream& out) {
  if (panel.columns == 0 || panel.rows == 0) {
    out << "The panel has no display (" << panel.columns << " x " << panel.rows << ").\n";
    return;
  }
  const std::string_view text = panel.text.view();
  const std::string border = "+" + std::string(panel.columns, '-') + "+\n";
  std::vector<std::string> hidden(panel.rows);
  bool anyHidden = false;
  out << border;
  for (std::uint32_t row = 0; row < panel.rows; ++row) {
    out << "|";
    for (std::uint32_t column = 0; column < panel.columns; ++column) {
      const std::size_t at = std::size_t{row} * panel.columns + column;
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
    for (std::uint32_t row = 0; row < panel.rows; ++row)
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

void reportAction(const SessionOptions& options, const std::string& operation,
                  const std::string& done) {
  if (options.json)
    std::cout << nlohmann::json{{"operation", operation}, {"result", 0}}.dump(2) << "\n";
  else
    std::cout << done << "\n";
}

void runPanel(const PanelArgs& args, const SessionOptions& options) {
  std::optional<std::uint8_t> button;
  if (!args.press.empty()) button = parseButton(args.press);
  Session session(options);
  Printer& printer = session.printer();

  if (button) {
    check("bidiROPPushButton", printer.bidiROPPushButton(*button));
    reportAction(options, "bidiROPPushButton", "Pressed button " + std::to_string(*button) + ".");
    return;
  }
  if (args.doContinue) {
    check("bidiROPContinue", printer.bidiROPContinue());
    reportAction(options, "bidiROPContinue", "Continue given.");
    return;
  }
  if (args.doReset) {
    check("bidiROPReset", printer.bidiROPReset());
    reportAction(options, "bidiROPReset", "Reset given.");
    return;
  }
  if (args.lock || args.unlock) {
    check("bidiROPSetLock", printer.bidiROPSetLock(args.lock ? 1 : 0));
    reportAction(options, "bidiROPSetLock", args.lock ? "Panel locked." : "Panel unlocked.");
    return;
  }

  ZoPrtObj::OPPANELDATA panel;
  check("bidiROPQueryData", printer.bidiROPQueryData(&panel));
  int locked = 0;
  const std::uint32_t lockResult = printer.bidiROPQueryLock(&locked);
  if (options.json) {
    nlohmann::json lines = nlohmann::json::array();
    const std::string_view text = panel.text.view();
    for (std::uint32_t row = 0; panel.columns != 0 && row < panel.rows; ++row) {
      const std::size_t at = std::size_t{row} * panel.columns;
      lines.push_back(visibleText(at < text.size() ? text.substr(at, panel.columns) : ""));
    }
    nlohmann::json out = {{"columns", panel.columns},
                          {"rows", panel.rows},
                          {"lines", lines},
                          {"text", hexBytes(text.data(), text.size(), "")}};
    out["locked"] = lockResult == 0 ? nlohmann::json(locked != 0) : nlohmann::json(nullptr);
    std::cout << out.dump(2) << "\n";
    return;
  }
  drawPanel(panel, std::cout);
  if (lockResult == 0)
    std::cout << "Panel lock: " << (locked != 0 ? "locked" : "unlocked") << "\n";
  else
    std::cout << "Panel lock: not reported (result " << lockResult << ")\n";
}

void runVarGet(const std::string& idText, const SessionOptions& options) {
  const std::uint16_t id = parseVariableId(idText);
  Session session(options);
  VariableRead read = readVariable(session.printer(), id);
  check("bidiReadOMVar " + hexNumber(id, 4), read.result);
  if (options.json)
    std::cout << variableJson(id, read.value).dump(2) << "\n";
  else
    printVariable(id, read.value, std::cout);
}

void runVarSet(const std::string& idText, const std::string& valueText,
               const SessionOptions& options) {
  const std::uint16_t id = parseVariableId(idText);
  Bytes value = parseHexBytes(valueText);
  Session session(options);
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  check("bidiSetOMVar " + hexNumber(id, 4),
        session.printer().bidiSetOMVar(bytes, value.data(),
                                       static_cast<std::uint32_t>(value.size())));
  if (options.json) {
    std::cout << variableJson(id, value).dump(2) << "\n";
  } else {
    std::cout << "Set ";
    printVariable(id, value, std::cout);
  }
}

void runVarList(const SessionOptions& options) {
  Session session(options);
  Printer& printer = session.printer();
  const std::span<const ZoPrtObj::OMVARIABLE> list = printer.variables();
  if (list.empty())
    throw std::runtime_error(
        "the printer reports no protocol, so there is no list of its variables");

  nlohmann::json entries = nlohmann::json::array();
  std::size_t failed = 0;
  if (!options.json)
    std::cout << printer.protocol().str() << " printer, " << list.size() << " variables:\n";
  for (const auto& entry : list) {
    const auto id = static_cast<std::uint16_t>((entry.id[0] << 8) | entry.id[1]);
    VariableRead read = readVariable(printer, id);
    if (read.result != 0) {
      ++failed;
      if (options.json)
        entries.push_back({{"id", hexNumber(id, 4)}, {"result", read.result}});
      else
        std::cout << hexNumber(id, 4) << ": not read (result " << read.result << ")\n";
      continue;
    }
    if (options.json)
      entries.push_back(variableJson(id, read.value));
    else
      printVariable(id, read.value, std::cout);
  }
  if (options.json)
    std::cout
        << nlohmann::json{{"protocol", printer.protocol().str()}, {"variables", entries}}.dump(2)
        << "\n";
  if (failed != 0)
    throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(list.size()) +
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

  auto getId = std::make_shared<std::string>();
  CLI::App* get = var->add_subcommand("get", "read one variable and show its value");
  get->add_option("ID", *getId, "the variable's 16-bit identifier, for example 0x0030")->required();
  get->callback([getId, &options] { runVarGet(*getId, options); });

  auto setId = std::make_shared<std::string>();
  auto setValue = std::make_shared<std::string>();
  CLI::App* set = var->add_subcommand("set", "set one variable");
  set->add_option("ID", *setId, "the variable's 16-bit identifier, for example 0x0030")->required();
  set->add_option("HEX-BYTES", *setValue, "the new value as hex bytes, for example 0102")
      ->required();
  set->callback([setId, setValue, &options] { runVarSet(*setId, *setValue, options); });

  CLI::App* list = var->add_subcommand("list", "show every variable of the printer's list");
  list->callback([&options] { runVarList(options); });
}

}  // namespace zoprt
