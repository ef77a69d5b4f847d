// The simulated printer's core commands: capabilities (0x800B), converter description
// (0x8021), printer type (0x9800), port description (0xA009), interpreters (0x800E) and
// the power-on reset (0x9031).

#include <spooler/prtbidi.h>

#include <nlohmann/json.hpp>
#include <printersim/reply_writer.hpp>
#include <printersim/simulated_printer.hpp>

#include "request_checks.hpp"
#include "state_json.hpp"

namespace zosim {

namespace {

constexpr std::uint32_t kCapabilities = 0x800B;
constexpr std::uint32_t kInterpreters = 0x800E;
constexpr std::uint32_t kConverterInfo = 0x8021;
constexpr std::uint32_t kPowerOnReset = 0x9031;
constexpr std::uint32_t kPrinterType = 0x9800;
constexpr std::uint32_t kPortDescription = 0xA009;

// The command takes no request block, so a request of even one byte is refused before the state is
// read. The reply is encoded afresh from the current state at each call, so a change to the state
// shows in the next answer.
Answer capabilities(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  return Answer{0, encodeCapabilities(printer.state().core.capabilities)};
}

Answer converterInfo(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  return Answer{0, encodeConverterInfo(printer.state().core.converter)};
}

Answer printerType(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  const CoreState& core = printer.state().core;
  return Answer{0, encodePrinterType(core.printerType, core.printerSubtype)};
}

Answer portDescription(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  return Answer{0, encodePortDescription(printer.state().core.portDescription)};
}

// The request selects all interpreters with the number 0xFFFFFFFF; nothing else is known.
Answer interpreters(SimulatedPrinter& printer, const Exchange& exchange) {
  // All four bytes are equal, so the number reads the same in either byte order.
  constexpr std::uint8_t kAllInterpreters[] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (!requestIs(exchange, kAllInterpreters)) return refuse();
  return Answer{0, encodeInterpreters(printer.state().core.interpreters)};
}

// The one-byte request 0x01 resets the printer; the reply is empty.
Answer powerOnReset(SimulatedPrinter& printer, const Exchange& exchange) {
  constexpr std::uint8_t kReset[] = {0x01};
  if (!requestIs(exchange, kReset)) return refuse();
  // A reset changes nothing but this counter; the rest of the state stays as it was. The request
  // is checked first, so a refused one is not counted.
  ++printer.state().core.resetCount;
  return Answer{0, {}};
}

// The converter that initCoreState gives each model first. The foreign model then replaces only
// the protocol name and text A and keeps the value, level and other two texts from here.
ConverterInfo ownConverter() {
  ConverterInfo info;
  info.value = 0x00010002;
  info.level = 3;
  info.textA = "Bidirectional port converter";
  info.textB = "3.10";
  info.protocolName = "VUDARE";
  info.textD = "Simulated";
  return info;
}

}  // namespace

void initCoreState(Model model, CoreState& state) {
  // Starting from a fresh value puts the fields that are not set below, such as the reset count,
  // back to their defaults. Nothing of an earlier model survives.
  state = CoreState{};
  state.model = model;
  state.capabilities = {0x03, 0x03, 3};
  // This must come before the switch, because the foreign model overwrites two of these texts.
  state.converter = ownConverter();
  switch (model) {
    case Model::Bidi:
      state.printerType = 0;
      state.printerSubtype = 4;
      state.portDescription = "Simulated bidirectional port, bidi model";
      state.interpreters = {"PPDS", "PCL 5 Emulation", "GL 1 Emulation", "Line Text"};
      break;
    case Model::AugBidi:
      state.printerType = 1;
      state.printerSubtype = 7;
      state.portDescription = "Simulated bidirectional port, augbidi model";
      // The first and last names differ only in case. They stay two entries, each sent with its
      // own index and its own text.
      state.interpreters = {"PCL 5 Emulation", "PostScript Emulation", "WinImage", "PPDS",
                            "Hex Dump",        "pcl 5 emulation"};
      break;
    case Model::Foreign:
      state.printerType = 3;
      state.printerSubtype = 1;
      state.converter.protocolName = "RAWBIDI";
      state.converter.textA = "Generic port converter";
      state.portDescription = "Simulated port behind a generic converter";
      state.interpreters = {"Line Text"};
      break;
  }
}

// Ties each command number to its handler. A new core command needs a constant, a handler with the
// same signature and a line here.
void registerCoreCommands(CommandTable& table) {
  table.add(kCapabilities, capabilities);
  table.add(kInterpreters, interpreters);
  table.add(kConverterInfo, converterInfo);
  table.add(kPowerOnReset, powerOnReset);
  table.add(kPrinterType, printerType);
  table.add(kPortDescription, portDescription);
}

// Capabilities reply: three little-endian words.
std::vector<std::uint8_t> encodeCapabilities(const CapabilityWords& words) {
  ReplyWriter w;
  w.u32le(words.validity).u32le(words.bits).u32le(words.level);
  return w.take();
}

// Converter reply: value, offset of text A, offset of text B, level, offset of the
// protocol name, offset of text D; the texts follow, each with its NUL. An empty text is
// sent as offset 0.
std::vector<std::uint8_t> encodeConverterInfo(const ConverterInfo& info) {
  ReplyWriter w;
  // The offset fields are written as 0 first, since the texts' places are known only once they are
  // appended. The fixed part is 24 bytes, with the level at 12 between the offsets.
  w.u32le(info.value).u32le(0).u32le(0).u32le(info.level).u32le(0).u32le(0);
  // The first number is the position of the offset field to patch, and the order of the rows is
  // the order of the texts. For ownConverter, text A lands at 24 and takes 29 bytes with its NUL,
  // text B lands at 53, the protocol name at 58 and text D at 65, which makes 75 bytes.
  const std::pair<std::size_t, const std::string*> texts[] = {
      {4, &info.textA}, {8, &info.textB}, {16, &info.protocolName}, {20, &info.textD}};
  for (const auto& [field, text] : texts)
    if (!text->empty()) w.patchU32le(field, w.cString(*text));
  return w.take();
}

std::vector<std::uint8_t> encodePrinterType(std::uint32_t type, std::uint32_t subtype) {
  ReplyWriter w;
  w.u32le(type).u32le(subtype);
  return w.take();
}

std::vector<std::uint8_t> encodePortDescription(const std::string& description) {
  ReplyWriter w;
  // The text has no length or offset before it, so its NUL alone marks the end. An empty
  // description is sent as one zero byte.
  w.cString(description);
  return w.take();
}

// Interpreters reply: the reply's size, the number of entries, then one 24-byte entry
// per interpreter (its index, a version word, three reserved words, the offset of its
// name), then the names, each with its NUL.
std::vector<std::uint8_t> encodeInterpreters(const std::vector<std::string>& names) {
  ReplyWriter w;
  w.u32le(0).u32le(static_cast<std::uint32_t>(names.size()));
  // Indexes start at 1. Each pass writes 4 + 4 + 12 + 4 = 24 bytes, the last four being the name's
  // offset, still 0.
  for (std::size_t k = 0; k < names.size(); ++k)
    w.u32le(static_cast<std::uint32_t>(k + 1)).u32le(0x0100).zeros(12).u32le(0);
  // The 8 skips the header and the 20 leads to the offset field within the entry. With four names
  // the texts start at 8 + 24 * 4 = 104; "PPDS" and its NUL take 5 bytes, so the second name's
  // offset is 109, patched in at 52. An empty name still gets an offset and a lone NUL, unlike an
  // empty converter text.
  for (std::size_t k = 0; k < names.size(); ++k) w.patchU32le(8 + 24 * k + 20, w.cString(names[k]));
  // The size is patched last because it includes the names. One interpreter called "Line Text"
  // gives 8 + 24 + 10 = 42.
  w.patchU32le(0, static_cast<std::uint32_t>(w.size()));
  return w.take();
}

// Writes the core state under the keys that coreStateFromJson looks up, so a key must be changed
// in both. The model is left out, and reading the JSON back does not alter it.
nlohmann::json coreStateToJson(const CoreState& state) {
  const auto& c = state.converter;
  return nlohmann::json{
      {"capabilities",
       {{"validity", state.capabilities.validity},
        {"bits", state.capabilities.bits},
        {"level", state.capabilities.level}}},
      {"converter",
       {{"value", c.value},
        {"level", c.level},
        {"textA", c.textA},
        {"textB", c.textB},
        {"protocolName", c.protocolName},
        {"textD", c.textD}}},
      {"printerType", state.printerType},
      {"printerSubtype", state.printerSubtype},
      {"portDescription", state.portDescription},
      {"interpreters", state.interpreters},
      {"resetCount", state.resetCount},
  };
}

void coreStateFromJson(const nlohmann::json& json, CoreState& state) {
  using namespace statejson;
  requireObject(json, "");
  // Reading works on a copy, so an exception on the way leaves the caller's state untouched.
  // Because the copy starts from the current state, a missing "capabilities" or "converter" object
  // keeps its present values.
  CoreState next = state;
  if (const nlohmann::json* caps = find(json, "capabilities")) {
    requireObject(*caps, "capabilities");
    readNumber(*caps, "validity", "capabilities", next.capabilities.validity);
    readNumber(*caps, "bits", "capabilities", next.capabilities.bits);
    readNumber(*caps, "level", "capabilities", next.capabilities.level);
  }
  if (const nlohmann::json* c = find(json, "converter")) {
    requireObject(*c, "converter");
    readNumber(*c, "value", "converter", next.converter.value);
    readNumber(*c, "level", "converter", next.converter.level);
    readText(*c, "textA", "converter", next.converter.textA);
    readText(*c, "textB", "converter", next.converter.textB);
    readText(*c, "protocolName", "converter", next.converter.protocolName);
    readText(*c, "textD", "converter", next.converter.textD);
  }
  readNumber(json, "printerType", "", next.printerType);
  readNumber(json, "printerSubtype", "", next.printerSubtype);
  readText(json, "portDescription", "", next.portDescription);
  readList(json, "interpreters", "", next.interpreters,
           [](const nlohmann::json& j, const std::string& where, std::string& name) {
             name = text(j, where);
           });
  readNumber(json, "resetCount", "", next.resetCount);
  // The only write to the caller's state, made after all parts have been read.
  state = std::move(next);
}

}  // namespace zosim
