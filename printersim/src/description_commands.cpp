// The simulated printer's description commands: input sources (0x800F), output bins
// (0x9013, 0x8010), device characteristics (0x800D), storage options (0x8023) and firmware
// code levels (0x9056). Each command checks its request block and refuses any other with
// PRT_ERROR_INVALID_PARAMETER, so that a wrong request shows instead of passing unnoticed.

#include <spooler/prtbidi.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <printersim/reply_writer.hpp>
#include <printersim/simulated_printer.hpp>
#include <span>

#include "request_checks.hpp"
#include "state_json.hpp"

namespace zosim {

namespace {

constexpr std::uint32_t kInputSources = 0x800F;
constexpr std::uint32_t kOutputSummary = 0x8010;
constexpr std::uint32_t kOutputBins = 0x9013;
constexpr std::uint32_t kDeviceChars = 0x800D;
constexpr std::uint32_t kStorageOptions = 0x8023;
constexpr std::uint32_t kCodeLevels = 0x9056;

constexpr std::array<std::uint8_t, 8> kAllSources{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 1> kBinListRequest{0x00};
constexpr std::array<std::uint8_t, 2> kCodeLevelRequest{0x00, 0xA6};

// A text after the fixed part, with its offset patched in; no text leaves the offset 0.
void appendText(ReplyWriter& reply, std::size_t offsetField,
                const std::optional<std::string>& text) {
  if (text) reply.patchU32le(offsetField, reply.cString(*text));
}

// The simulated models. Every model has at least one source, bin and storage option that
// each rule of the library's classification reaches; see the printer's README.
void initBidi(DescriptionState& s) {
  // An older printer: the spooler reports its sources by kind code only. Four sources, so
  // its kind-4 source counts as a tray by its capacity of 500.
  s.inputs = {
      {1, 0x02, 1, std::nullopt, 0x01, 0x00},
      {2, 0x51, 10, std::nullopt, 0x01, 0x02},
      {3, 0x02, 250, std::nullopt, 0x00, 0x01},
      {4, 0x02, 500, std::nullopt, 0x00, 0x01},
  };
  s.outputs = {
      {2, 2, 1000, 0x01, 0x02, "Mailbox"},
      {1, 1, 100, 0x20, 0x00, "Rear Bin"},
      {1, 1, 500, 0x01, 0x00, "Top Bin"},
  };
  s.storage = {
      {1, 0, 0, "FLASH", "2 MB"},
      {2, 2097152, 0xFFFFFFFF},
  };
  s.device = {1, 600, 24, "Zo Network Printer 24", "3.02.1", "SIM-BIDI-0001"};
  s.codeLevels = "ENG: 3.02.1 PNL: 1.10 DPX: 1.02 INA: 2.4.0 CONT: 3.02.1";
}

void initAugBidi(DescriptionState& s) {
  // A newer printer that names its sources, with two feeders; its code level 3.10.0 is the
  // one at which job statistics of printer type 1 are adjusted.
  s.inputs = {
      {1, 0x02, 1, "Manual Paper", 0x01, 0x00}, {2, 0x51, 10, "Manual Envelope", 0x01, 0x02},
      {3, 0x02, 500, "Tray 1", 0x00, 0x01},     {4, 0x03, 500, "Tray 2", 0x00, 0x01},
      {4, 0x02, 2000, "Tray 3", 0x00, 0x03},    {5, 0x50, 100, "Feeder", 0x02, 0x04},
      {5, 0x52, 100, "Feeder 2", 0x02, 0x04},
  };
  s.outputs = {
      {1, 1, 500, 0x21, 0x00, "Main Output"},
      {1, 1, 150, 0x20, 0x00, "Face Up"},
      {1, 1, 250, 0x01, 0x00, ""},
      {3, 3, 70000, 0x00, 0x01, "High Capacity Stacker"},
      {4, 2, 1000, 0x00, 0x80, "Finisher"},
  };
  s.storage = {
      {1, 0, 0, "DISK", "1.2 GB"},
      {2, 8388608, 1048576},
      {4, 33554432, 0xFFFFFFFF},
      {3, 1, 2},
  };
  s.device = {2, 1200, 40, "Zo Network Printer 40", "3.10.0", "SIM-AUG-0001"};
  s.codeLevels =
      "ENG: 3.10.0\r\nENGB: 1.4.2\r\nENGF: 1.4.7\r\nPNL: 2.0\r\nDPX: 1.12\r\nINA1: 4.1.3\r\n"
      "INA2: 4.1.3\r\nCONT: 3.10.0\r\nFLKER: 0.9\r\n";
}

void initForeign(DescriptionState& s) {
  // Another maker's printer: some sources named, some not, one name the library does not
  // know; its kind-4 source is a feeder (four sources, capacity 250). Its device
  // characteristics carry no code level.
  s.inputs = {
      {1, 0x02, 1, std::nullopt, 0x00, 0x00},
      {3, 0x02, 250, "Tray 1", 0x00, 0x01},
      {4, 0x02, 250, std::nullopt, 0x00, 0x01},
      {5, 0x51, 50, "Envelope Feeder", 0x00, 0x02},
  };
  s.outputs = {
      {1, 1, 250, 0x01, 0x00, "Standard Bin"},
      {2, 0, 50, 0x00, 0x00, "Side Tray"},
  };
  s.storage = {
      {4, 4194304, 65536},
      {5, 7, 7},
  };
  s.device = {0, 300, 12, "Generic Bidi Printer", std::nullopt, "SIM-FOREIGN-0001"};
  s.codeLevels = "ENG: 1.0.4 PNL:";
}

Answer replyWith(std::vector<std::uint8_t> bytes) { return Answer{0, std::move(bytes)}; }

Answer onInputSources(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!requestIs(exchange, kAllSources)) return refuse();
  return replyWith(encodeInputSources(printer.state().description));
}

Answer onOutputSummary(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!requestIs(exchange, kAllSources)) return refuse();
  return replyWith(encodeOutputSummary(printer.state().description));
}

Answer onOutputBins(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!requestIs(exchange, kBinListRequest)) return refuse();
  return replyWith(encodeOutputBins(printer.state().description));
}

Answer onDeviceChars(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  return replyWith(encodeDeviceChars(printer.state().description));
}

Answer onStorageOptions(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!exchange.request.empty()) return refuse();
  return replyWith(encodeStorageOptions(printer.state().description));
}

Answer onCodeLevels(SimulatedPrinter& printer, const Exchange& exchange) {
  if (!requestIs(exchange, kCodeLevelRequest)) return refuse();
  return replyWith(encodeCodeLevels(printer.state().description));
}

}  // namespace

void initDescriptionState(Model model, DescriptionState& state) {
  state = DescriptionState{};
  switch (model) {
    case Model::Bidi:
      initBidi(state);
      break;
    case Model::AugBidi:
      initAugBidi(state);
      break;
    case Model::Foreign:
      initForeign(state);
      break;
  }
}

void registerDescriptionCommands(CommandTable& table) {
  table.add(kInputSources, onInputSources);
  table.add(kOutputSummary, onOutputSummary);
  table.add(kOutputBins, onOutputBins);
  table.add(kDeviceChars, onDeviceChars);
  table.add(kStorageOptions, onStorageOptions);
  table.add(kCodeLevels, onCodeLevels);
}

nlohmann::json descriptionStateToJson(const DescriptionState& /*state*/) {
  return nlohmann::json::object();
}
// Nothing of the description lasts, but the part must still be an object.
void descriptionStateFromJson(const nlohmann::json& json, DescriptionState& /*state*/) {
  statejson::requireObject(json, "");
}

// 0x800F: not used, N, 36-byte entries, then the names.
std::vector<std::uint8_t> encodeInputSources(const DescriptionState& state) {
  ReplyWriter reply;
  reply.u32le(0).u32le(static_cast<std::uint32_t>(state.inputs.size()));
  for (const SimInputSource& source : state.inputs) {
    reply.u32le(0).u8(source.kind).u8(source.attrA).u8(source.attrB).u8(source.sizeCode);
    reply.u32le(source.capacity).zeros(16).u32le(0).u32le(0);
  }
  for (std::size_t k = 0; k < state.inputs.size(); ++k)
    appendText(reply, 8 + 36 * k + 28, state.inputs[k].name);
  return reply.take();
}

// 0x8010: not used, M, 16-byte entries whose third field is the capacity.
std::vector<std::uint8_t> encodeOutputSummary(const DescriptionState& state) {
  ReplyWriter reply;
  reply.u32le(0).u32le(static_cast<std::uint32_t>(state.outputs.size()));
  for (const SimOutputBin& bin : state.outputs)
    reply.u32le(bin.binType).u32le(bin.binCode).u32le(bin.capacity).u32le(0);
  return reply.take();
}

// 0x9013: a count byte, then per bin its type, code, big-endian capacity, the two flag
// bytes and the length-prefixed name. At most 255 bins and 255 name bytes fit the format.
std::vector<std::uint8_t> encodeOutputBins(const DescriptionState& state) {
  ReplyWriter reply;
  const std::size_t bins = std::min<std::size_t>(state.outputs.size(), 255);
  reply.u8(static_cast<std::uint32_t>(bins));
  for (std::size_t k = 0; k < bins; ++k) {
    const SimOutputBin& bin = state.outputs[k];
    const std::string_view name = std::string_view(bin.name).substr(0, 255);
    reply.u8(bin.binType).u8(bin.binCode).u32be(bin.capacity).u8(bin.flagsA).u8(bin.flagsB);
    reply.u8(static_cast<std::uint32_t>(name.size())).raw(name);
  }
  return reply.take();
}

// 0x800D: a 60-byte fixed part (the byte at 20, the 16-bit value at 26, the 32-bit value
// at 44, the three text offsets at 48, 52 and 56), then the texts.
std::vector<std::uint8_t> encodeDeviceChars(const DescriptionState& state) {
  const SimDeviceCharacteristics& d = state.device;
  ReplyWriter reply;
  reply.zeros(20).u8(d.byteValue).zeros(5).u16le(d.shortValue).zeros(16).u32le(d.longValue);
  reply.u32le(0).u32le(0).u32le(0);
  appendText(reply, 48, d.firstText);
  appendText(reply, 52, d.codeLevel);
  appendText(reply, 56, d.thirdText);
  return reply.take();
}

// 0x8023: not used, M, 24-byte entries, then the texts of the type-1 entries.
std::vector<std::uint8_t> encodeStorageOptions(const DescriptionState& state) {
  ReplyWriter reply;
  reply.u32le(0).u32le(static_cast<std::uint32_t>(state.storage.size()));
  for (const SimStorageOption& option : state.storage)
    reply.u32le(option.type).u32le(0).u32le(option.valueA).u32le(option.valueB).u32le(0).u32le(0);
  for (std::size_t k = 0; k < state.storage.size(); ++k) {
    appendText(reply, 8 + 24 * k + 16, state.storage[k].textA);
    appendText(reply, 8 + 24 * k + 20, state.storage[k].textB);
  }
  return reply.take();
}

// 0x9056: the request echoed, a status byte of 0, then the text and its NUL.
std::vector<std::uint8_t> encodeCodeLevels(const DescriptionState& state) {
  ReplyWriter reply;
  reply.u8(0x00).u8(0xA6).u8(0x00);
  reply.cString(state.codeLevels);
  return reply.take();
}

}  // namespace zosim
