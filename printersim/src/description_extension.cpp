// The description extension reply: the simulated printer's own description and the one
// encoder of the reply's layout.

#include <algorithm>
#include <printersim/description_extension.hpp>
#include <printersim/reply_writer.hpp>
#include <string_view>

namespace zosim {

namespace {

constexpr std::size_t kMostEntries = 255;  // a count byte
constexpr std::size_t kMostText = 255;     // a length byte

// At most kMostText bytes, never ending inside a UTF-8 sequence.
std::string_view cutText(std::string_view text) {
  if (text.size() <= kMostText) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte (bits 10xxxxxx),
  // the cut would split a character, so it moves back to that character's first byte. A two-byte
  // character at 254 and 255 gives end 254, and the whole character is left out.
  std::size_t end = kMostText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void text(ReplyWriter& w, std::string_view value) {
  // The length byte must count the cut text, not the original, or a reader would lose its place in
  // all that follows.
  const std::string_view sent = cutText(value);
  w.u8(static_cast<std::uint32_t>(sent.size())).raw(sent);
}
void optionalText(ReplyWriter& w, const std::optional<std::string>& value) {
  // The leading byte keeps an absent text apart from an empty one: absent is the single byte 0,
  // empty is 1 followed by a length of 0.
  w.u8(value ? 1 : 0);
  if (value) text(w, *value);
}
void optional32(ReplyWriter& w, const std::optional<std::int32_t>& value) {
  w.u8(value ? 1 : 0);
  // The cast keeps the bit pattern, so -1 goes out as four 0xFF bytes.
  if (value) w.u32le(static_cast<std::uint32_t>(*value));
}
void optional64(ReplyWriter& w, const std::optional<std::uint64_t>& value) {
  w.u8(value ? 1 : 0);
  // The low word goes first, which makes the eight bytes little-endian as a whole: 0x100000002 is
  // sent as the words 2 and 1.
  if (value)
    w.u32le(static_cast<std::uint32_t>(*value & 0xFFFFFFFFu))
        .u32le(static_cast<std::uint32_t>(*value >> 32));
}
template <typename T, typename Each>
void list(ReplyWriter& w, const std::vector<T>& items, Each each) {
  // Entries after the 255th are left out, and the count byte gives the number really written. The
  // callback must write one complete entry per call.
  const std::size_t count = std::min(items.size(), kMostEntries);
  w.u8(static_cast<std::uint32_t>(count));
  for (std::size_t k = 0; k < count; ++k) each(items[k]);
}

}  // namespace

// Splits text such as "ENG: 1.0.4 PNL:" into label and version rows, here ENG with 1.0.4 and PNL
// with an empty version. Any blanks or line ends may separate the pairs. A remainder without a
// colon ends the loop and gives no row.
std::vector<zo::FirmwareRow> firmwareOfCodeLevels(std::string_view levels) {
  constexpr std::string_view kBlank = " \t\r\n";
  std::vector<zo::FirmwareRow> rows;
  std::size_t at = levels.find_first_not_of(kBlank);
  while (at != std::string_view::npos && at < levels.size()) {
    const std::size_t colon = levels.find(':', at);
    if (colon == std::string_view::npos) break;
    const std::string_view label = levels.substr(at, colon - at);
    // When only blanks or nothing follow the colon, the search returns npos; the limit turns that
    // into the end of the text, where substr is still valid and yields an empty version.
    const std::size_t valueStart =
        std::min(levels.find_first_not_of(kBlank, colon + 1), levels.size());
    const std::size_t valueEnd = std::min(levels.find_first_of(kBlank, valueStart), levels.size());
    const std::string_view version = levels.substr(valueStart, valueEnd - valueStart);
    // "PNL:" with nothing after it, or with the next label after it: no version reported.
    if (version.find(':') != std::string_view::npos) {
      rows.push_back({std::string(label), ""});
      // The word just read is the next label, so reading resumes at its start. "PNL: DPX: 1.12"
      // gives PNL an empty version, then DPX with 1.12. The position still moves past the old
      // colon, so the loop ends.
      at = valueStart;
      continue;
    }
    rows.push_back({std::string(label), std::string(version)});
    at = levels.find_first_not_of(kBlank, valueEnd);
  }
  return rows;
}

std::string supplyKindWord(std::uint8_t kind) {
  switch (kind) {
    case kSupplyKindToner:
      return "toner";
    case kSupplyKindDrum:
      return "drum";
    case kSupplyKindFuser:
      return "fuser";
    case kSupplyKindReceptacle:
      return "waste";
    default:
      return "";
  }
}

zo::PrinterDescription descriptionOfSimState(const PrinterState& state) {
  zo::PrinterDescription d;
  const StatusState& status = state.status;
  for (const Supply& s : status.supplies) {
    zo::SupplyInfo info;
    info.index = s.number;
    info.name = s.name;
    info.kind = supplyKindWord(s.kind);
    // A monochrome model: its toner is black; drum and fuser have no colour.
    if (s.kind == kSupplyKindToner) info.color = "black";
    // A level that is neither a percentage nor the some-remains value leaves level, maximum and
    // unit unset.
    if (isPercentLevel(s.level)) {
      info.level = s.level;
      info.maximum = 100;
      info.unit = "percent";
    } else if (s.level == kSupplyLevelSomeRemains) {
      info.someRemains = true;
    }
    info.supplyClass =
        s.kind == kSupplyKindReceptacle ? zo::SupplyClass::Filled : zo::SupplyClass::Consumed;
    // The condition is cast unchecked, so its numbers must agree with the values of
    // zo::SupplyState.
    info.state = static_cast<zo::SupplyState>(s.condition);
    d.supplies.push_back(std::move(info));
  }
  // Narrows to a signed number without wrapping round: 70000 stays as it is, 3000000000 becomes
  // 2147483647, and an unknown amount stays unknown.
  auto amount = [](std::optional<std::uint32_t> value) -> std::optional<std::int32_t> {
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(*value, INT32_MAX));
  };
  for (const InputSource& in : status.inputs) {
    zo::InputInfo info;
    info.name = in.name;
    // State 0 reports a level of 0 whatever the sheet count says; in other states the count is
    // used, if there is one.
    info.level = in.state == 0 ? std::optional<std::int32_t>(0) : amount(in.sheets);
    info.maximum = amount(in.capacity);
    d.inputs.push_back(std::move(info));
  }
  for (const OutputBin& out : status.outputs) {
    zo::OutputInfo info;
    info.name = out.name;
    info.maximum = amount(out.capacity);
    // A full bin (state 7) holds its capacity; how much another holds the model does not say.
    if (out.state == 7) info.level = info.maximum;
    d.outputs.push_back(std::move(info));
  }
  // Counters and page counts are matched by index, so both must keep the same order.
  for (std::size_t k = 0; k < status.counters.size(); ++k) {
    const CounterInfo& c = status.counters[k];
    if (!c.present) continue;
    d.counters.push_back({c.name, c.unit, status.pageCounts[k]});
  }
  d.monoImpressions = status.counters[0].present
                          ? std::optional<std::uint64_t>(status.pageCounts[0])
                          : std::nullopt;
  for (const Condition& c : currentConditions(status)) {
    if (c.panelText.empty()) continue;
    // These three categories become "critical"; the others with a panel text become "warning".
    const bool stops = c.category == AlertCategory::PaperJam ||
                       c.category == AlertCategory::OperatorIntervention ||
                       c.category == AlertCategory::ServiceRequest;
    d.alerts.push_back({stops ? "critical" : "warning", c.panelText});
  }
  if (!status.stateMessage.empty()) d.alerts.push_back({"report", status.stateMessage});
  // The same text that encodeCodeLevels sends, so both replies report the same levels.
  d.firmware = firmwareOfCodeLevels(state.description.codeLevels);
  d.identity.makeAndModel =
      "ZO simulated printer (" + std::string(modelName(state.core.model)) + ")";
  return d;
}

zo::PrinterDescription descriptionOf(const PrinterState& state) {
  // A reported description replaces the derived one as a whole; no fields are merged.
  return state.reportedDescription ? *state.reportedDescription : descriptionOfSimState(state);
}

// Fields carry no tags or offsets, so the order of the writes is itself the format, and a reader
// must take them in exactly this order. The layout number comes first.
std::vector<std::uint8_t> encodeDescriptionExtension(const zo::PrinterDescription& d) {
  ReplyWriter w;
  w.u8(zo::kDescriptionExtensionLayout);
  list(w, d.supplies, [&](const zo::SupplyInfo& s) {
    w.u16le(s.index);
    text(w, s.name);
    text(w, s.kind);
    text(w, s.color);
    optional32(w, s.level);
    optional32(w, s.maximum);
    w.u8(s.someRemains ? 1 : 0);
    text(w, s.unit);
    // The enumerators' numeric values are sent, so renumbering either enum changes the reply.
    w.u8(static_cast<std::uint32_t>(s.supplyClass)).u8(static_cast<std::uint32_t>(s.state));
  });
  list(w, d.inputs, [&](const zo::InputInfo& in) {
    text(w, in.name);
    text(w, in.mediaSize);
    text(w, in.mediaType);
    optional32(w, in.level);
    optional32(w, in.maximum);
  });
  list(w, d.outputs, [&](const zo::OutputInfo& out) {
    text(w, out.name);
    optional32(w, out.level);
    optional32(w, out.maximum);
  });
  list(w, d.counters, [&](const zo::CounterInfo& c) {
    text(w, c.name);
    text(w, c.unit);
    optional64(w, c.value);
  });
  // descriptionOfSimState fills only the first of these two; colour counts can come from a
  // reported description.
  optional64(w, d.monoImpressions);
  optional64(w, d.colorImpressions);
  list(w, d.alerts, [&](const zo::AlertText& a) {
    text(w, a.severity);
    text(w, a.text);
  });
  list(w, d.firmware, [&](const zo::FirmwareRow& f) {
    text(w, f.name);
    text(w, f.version);
  });
  optionalText(w, d.identity.makeAndModel);
  optionalText(w, d.identity.serial);
  optionalText(w, d.identity.location);
  optionalText(w, d.identity.contact);
  optionalText(w, d.identity.uri);
  return w.take();
}

}  // namespace zosim
