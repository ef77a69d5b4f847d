// Fuzz target: arbitrary variable bindings through the SNMP converter's mapping into
// every reply encoder. The input is a list of bindings, each
//
//   prefix selector (1 byte), extra sub-identifier count (1 byte, taken mod 5), the extra
//   sub-identifiers (1 byte each; 0xFF introduces a 4-byte big-endian one), value type
//   (1 byte, taken mod 8), value length (1 byte), the value bytes
//
// so rows of any type, missing columns and huge indices all occur. The snapshot is laid
// into a simulated printer, which then answers every command the library sends, and the
// converter's own replies are built too.

#include <cstdint>
#include <cstdlib>
#include <printersim/simulated_printer.hpp>
#include <span>
#include <vector>

#include "mib_mapping.hpp"
#include "mib_snapshot.hpp"

namespace {

using zosnmp::Oid;
using zosnmp::Varbind;

void require(bool condition) {
  if (!condition) std::abort();
}

const Oid* const kPrefixes[] = {
    &zosnmp::oid::sysDescr,
    &zosnmp::oid::sysObjectID,
    &zosnmp::oid::sysContact,
    &zosnmp::oid::sysName,
    &zosnmp::oid::sysLocation,
    &zosnmp::oid::hrDeviceEntry,
    &zosnmp::oid::hrPrinterEntry,
    &zosnmp::oid::hrSWInstalledName,
    &zosnmp::oid::prtGeneralEntry,
    &zosnmp::oid::prtInputEntry,
    &zosnmp::oid::prtOutputEntry,
    &zosnmp::oid::prtMarkerEntry,
    &zosnmp::oid::prtMarkerSuppliesEntry,
    &zosnmp::oid::prtInterpreterEntry,
    &zosnmp::oid::prtConsoleDisplayBufferText,
    &zosnmp::oid::prtAlertEntry,
};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, bytes_.size() - std::min(at_, bytes_.size()));
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::vector<Varbind> bindings(std::span<const std::uint8_t> data) {
  std::vector<Varbind> out;
  Input in(data);
  while (!in.empty() && out.size() < 4096) {
    Varbind b;
    b.oid = *kPrefixes[in.byte() % std::size(kPrefixes)];
    for (int k = in.byte() % 5; k > 0; --k) {
      std::uint32_t part = in.byte();
      if (part == 0xFF)
        for (int j = 0; j < 4; ++j) part = (part << 8) | in.byte();
      b.oid.push_back(part);
    }
    b.type = static_cast<Varbind::Type>(in.byte() % 8);
    const auto value = in.take(in.byte());
    b.bytes.assign(value.begin(), value.end());
    std::uint64_t number = 0;
    for (std::size_t k = 0; k < value.size() && k < 8; ++k) number = (number << 8) | value[k];
    b.integer = static_cast<std::int64_t>(number);
    for (std::uint8_t v : value) b.oidValue.push_back(v);
    out.push_back(std::move(b));
  }
  return out;
}

struct Command {
  std::uint32_t code;
  std::vector<std::uint8_t> request;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> list = [] {
    std::vector<Command> c = {
        {0x800B, {}},
        {0x8021, {}},
        {0x9800, {}},
        {0xA009, {}},
        {0x800D, {}},
        {0x8023, {}},
        {0x800F, std::vector<std::uint8_t>(8, 0xFF)},
        {0x8010, std::vector<std::uint8_t>(8, 0xFF)},
        {0x9013, {0x00}},
        {0x9056, {0x00, 0xA6}},
        {0x900D, {0x00}},
        {0x9043, {}},
        {0x801D, {0x01, 0x00, 0xD1, 0x00}},
        {0x801D, {0x01, 0, 0, 0}},
    };
    for (std::uint32_t alerts = 0x9006; alerts <= 0x900B; ++alerts) c.push_back({alerts, {}});
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      c.push_back({0x8015, {static_cast<std::uint8_t>(1u << bit), 0, 0, 0}});
    c.push_back({0x8015, {0, 0, 0, 0}});
    return c;
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Varbind> list = bindings(std::span<const std::uint8_t>(data, size));
  const zosnmp::MibSnapshot snapshot = zosnmp::parseSnapshot(list);
  require(snapshot.inputs.size() <= zosnmp::kMaxRows && snapshot.alerts.size() <= zosnmp::kMaxRows);

  static zosim::SimulatedPrinter engine(zosim::Model::Bidi);
  zosnmp::Extras extras;
  {
    auto lock = engine.lock();
    extras = zosnmp::applySnapshot(snapshot, {"127.0.0.1:161", "2c", 7}, engine.state());
  }
  require(extras.display.empty() || extras.display.size() == 80);
  for (const std::string& alert : extras.panelAlerts) require(alert.size() == 80);
  require(extras.panelAlerts.size() <= zosnmp::kMaxPanelAlerts);

  for (const Command& c : commands()) {
    const auto answer = engine.answer(2, c.code, c.request);
    require(answer.result == 0 || answer.result == zosim::kNoSuchAlert);
  }
  const auto interpreters = zosnmp::encodeInterpretersWithVersions(extras.interpreters);
  require(interpreters.size() >= 8 + 24 * extras.interpreters.size());
  const auto pages = zosnmp::encodePageCountReply({0, 0, 0}, extras.pageCounts);
  require(pages.size() == 13 + 5 * 4 && pages[12] == 4);
  return 0;
}
