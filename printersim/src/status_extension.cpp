// The status extension reply: its encoder, from the status state, and its bounded decoder.

#include <printersim/reply_writer.hpp>
#include <printersim/status_extension.hpp>

namespace zosim {

namespace {

constexpr std::size_t kMostText = 255;  // a length byte

void shortText(ReplyWriter& w, const std::string& text) {
  // Longer text is cut so that the length byte agrees with the bytes after it: a 300-byte name
  // goes out as 255 and its first 255 bytes. Empty text is a single zero byte.
  const std::string_view sent = std::string_view(text).substr(0, kMostText);
  w.u8(static_cast<std::uint32_t>(sent.size())).raw(sent);
}

// Reads forward through the reply; every read checks the bytes that remain first.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool byte(std::uint8_t& out) {
    if (at_ >= bytes_.size()) return false;
    out = bytes_[at_++];
    return true;
  }
  bool text(std::string& out) {
    std::uint8_t length = 0;
    // byte() has to run first, since it fills length and moves at_. at_ never passes the size, so
    // the subtraction cannot wrap. A failed read may already have consumed the length byte, so the
    // caller has to stop there.
    if (!byte(length) || bytes_.size() - at_ < length) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// A value above the last known condition becomes None, so an unknown byte neither yields an
// undeclared enumerator nor rejects the reply.
SupplyCondition conditionOfByte(std::uint8_t byte) {
  return byte <= static_cast<std::uint8_t>(kLastSupplyCondition)
             ? static_cast<SupplyCondition>(byte)
             : SupplyCondition::None;
}

}  // namespace

StatusExtension statusExtensionOf(const StatusState& state) {
  StatusExtension out;
  for (std::size_t k = 0; k < state.counters.size(); ++k) {
    const CounterInfo& c = state.counters[k];
    // The kind is the counter's position counted from 1. Absent counters are copied too, because
    // skipping one would shift the kind of those after it.
    out.counters.push_back({static_cast<std::uint8_t>(k + 1), c.present, c.name, c.unit});
  }
  for (const Supply& s : state.supplies)
    out.supplies.push_back({s.number, s.kind, s.condition, s.level, s.role});
  out.otherSupplyCondition = state.otherSupplyCondition;
  out.stateMessage = state.stateMessage;
  return out;
}

// The order of fields here is the format itself, with no tags or padding, so any change must be
// mirrored in decodeStatusExtension.
std::vector<std::uint8_t> encodeStatusExtension(const StatusExtension& e) {
  ReplyWriter w;
  w.u8(e.layout);
  // The capped count is both written and used as the loop bound, so 300 counters give a count of
  // 255 and exactly 255 entries.
  const std::size_t counters = std::min<std::size_t>(e.counters.size(), 255);
  w.u8(static_cast<std::uint32_t>(counters));
  for (std::size_t k = 0; k < counters; ++k) {
    const StatusExtension::Counter& c = e.counters[k];
    w.u8(c.kind).u8(c.present ? 1 : 0);
    shortText(w, c.name);
    shortText(w, c.unit);
  }
  const std::size_t supplies = std::min<std::size_t>(e.supplies.size(), 255);
  w.u8(static_cast<std::uint32_t>(supplies));
  for (std::size_t k = 0; k < supplies; ++k) {
    const StatusExtension::SupplyInfo& s = e.supplies[k];
    w.u8(s.number).u8(s.kind).u8(static_cast<std::uint32_t>(s.condition)).u8(s.level);
    shortText(w, s.role);
  }
  w.u8(static_cast<std::uint32_t>(e.otherSupplyCondition));
  shortText(w, e.stateMessage);
  return w.take();
}

// A reply cut short at any field gives nullopt, never a partial result. Bytes left after the state
// message are ignored.
std::optional<StatusExtension> decodeStatusExtension(std::span<const std::uint8_t> reply) {
  Cursor r(reply);
  StatusExtension e;
  std::uint8_t count = 0;
  // Layout 0 is refused; any other value is accepted and kept in the result.
  if (!r.byte(e.layout) || e.layout == 0 || !r.byte(count)) return std::nullopt;
  for (std::uint8_t k = 0; k < count; ++k) {
    StatusExtension::Counter c;
    std::uint8_t present = 0;
    if (!r.byte(c.kind) || !r.byte(present) || !r.text(c.name) || !r.text(c.unit))
      return std::nullopt;
    c.present = present != 0;
    e.counters.push_back(std::move(c));
  }
  if (!r.byte(count)) return std::nullopt;
  for (std::uint8_t k = 0; k < count; ++k) {
    StatusExtension::SupplyInfo s;
    std::uint8_t condition = 0;
    if (!r.byte(s.number) || !r.byte(s.kind) || !r.byte(condition) || !r.byte(s.level) ||
        !r.text(s.role))
      return std::nullopt;
    s.condition = conditionOfByte(condition);
    e.supplies.push_back(std::move(s));
  }
  std::uint8_t other = 0;
  if (!r.byte(other) || !r.text(e.stateMessage)) return std::nullopt;
  e.otherSupplyCondition = conditionOfByte(other);
  return e;
}

}  // namespace zosim
