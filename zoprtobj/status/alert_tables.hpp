#pragma once
// The translation of a raw alert entry's three-byte device code into an alert number and
// parameter, one table per alert category, and the operator-intervention bit table of
// the status form. Internal to the library; the tests check every row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zo::alerts {

// Alert categories as the queries pass them to parseAlertData.
inline constexpr unsigned kPaperJams = 3;
inline constexpr unsigned kOperatorInterventions = 4;
inline constexpr unsigned kWarnings = 5;
inline constexpr unsigned kServiceRequests = 6;
inline constexpr unsigned kConfigurationChanges = 7;
inline constexpr unsigned kSupplies = 8;
inline constexpr unsigned kSuppliesStatus = 9;

constexpr bool isWalkedCategory(unsigned category) {
  return category >= kPaperJams && category <= kSuppliesStatus;
}

struct Code {
  std::uint8_t c0 = 0;
  std::uint8_t c1 = 0;
  std::uint8_t c2 = 0;
  friend constexpr bool operator==(const Code&, const Code&) = default;
};

struct Alert {
  std::uint16_t number = 0;
  std::uint16_t param = 0;
  friend constexpr bool operator==(const Alert&, const Alert&) = default;
};

struct Row {
  Code code;
  std::uint16_t number;
};

inline constexpr std::array<Row, 13> kPaperJamRows{{
    {{0x01, 0xFF, 0x01}, 6104},
    {{0x01, 0xFF, 0x02}, 6190},
    {{0x01, 0xFF, 0xFF}, 6104},
    {{0x02, 0xFF, 0xFF}, 6106},
    {{0x03, 0x01, 0x01}, 6182},
    {{0x03, 0x01, 0x02}, 6105},
    {{0x03, 0x01, 0xFF}, 6105},
    {{0x03, 0xFF, 0xFF}, 6105},
    {{0x04, 0xFF, 0xFF}, 6107},
    {{0x07, 0xFF, 0xFF}, 6187},
    {{0x08, 0x01, 0x01}, 6183},
    {{0x08, 0x01, 0x02}, 6184},
    {{0x08, 0x01, 0x03}, 6188},
}};
inline constexpr std::uint16_t kPaperJamDefault = 6108;

inline constexpr std::array<Row, 41> kOperatorInterventionRows{{
    {{0x01, 0x01, 0xFF}, 6137}, {{0x01, 0x02, 0x01}, 6156}, {{0x01, 0x02, 0xFF}, 6133},
    {{0x01, 0x03, 0xFF}, 6127}, {{0x01, 0x04, 0xFF}, 6121}, {{0x01, 0x05, 0x01}, 6228},
    {{0x01, 0x05, 0xFF}, 6122}, {{0x03, 0x01, 0x01}, 6102}, {{0x03, 0x01, 0xFF}, 6134},
    {{0x03, 0x02, 0xFF}, 6124}, {{0x03, 0x03, 0xFF}, 6130}, {{0x03, 0x04, 0xFF}, 6120},
    {{0x03, 0x05, 0xFF}, 6131}, {{0x03, 0x06, 0xFF}, 6119}, {{0x03, 0x07, 0xFF}, 6129},
    {{0x03, 0x08, 0xFF}, 6139}, {{0x03, 0x09, 0xFF}, 6136}, {{0x03, 0x0A, 0xFF}, 6126},
    {{0x03, 0x0B, 0xFF}, 6138}, {{0x03, 0x0C, 0xFF}, 6125}, {{0x03, 0x0D, 0xFF}, 6132},
    {{0x03, 0x0F, 0xFF}, 6219}, {{0x03, 0x10, 0xFF}, 6175}, {{0x03, 0x11, 0xFF}, 6176},
    {{0x03, 0x12, 0xFF}, 6177}, {{0x03, 0x13, 0xFF}, 6178}, {{0x03, 0x16, 0xFF}, 6135},
    {{0x03, 0xFF, 0x01}, 6102}, {{0x04, 0x01, 0xFF}, 6123}, {{0x04, 0x02, 0xFF}, 6128},
    {{0x04, 0xFF, 0x01}, 6103}, {{0x04, 0xFF, 0x02}, 6171}, {{0x04, 0xFF, 0x03}, 6172},
    {{0x04, 0xFF, 0x04}, 6173}, {{0x08, 0x01, 0xFF}, 6174}, {{0x08, 0x04, 0xFF}, 6166},
    {{0x08, 0x05, 0xFF}, 6167}, {{0x08, 0x06, 0xFF}, 6168}, {{0x08, 0x07, 0xFF}, 6169},
    {{0x09, 0x01, 0xFF}, 6141}, {{0x09, 0x02, 0xFF}, 6140},
}};
inline constexpr std::uint16_t kOperatorInterventionDefault = 6118;

// Warnings: the rows whose parameter is 0; the rows with parameter C1 follow.
inline constexpr std::array<Row, 3> kWarningRows{{
    {{0x03, 0x16, 0xFF}, 6135},
    {{0x08, 0x01, 0xFF}, 6226},
    {{0x08, 0x06, 0x06}, 6168},
}};
inline constexpr std::array<Code, 10> kWarningSupplyCodes{{
    {0x08, 0x01, 0x01},
    {0x08, 0x01, 0x02},
    {0x08, 0x02, 0x01},
    {0x08, 0x02, 0x02},
    {0x08, 0x03, 0x01},
    {0x08, 0x03, 0x02},
    {0x08, 0x04, 0x01},
    {0x08, 0x04, 0x02},
    {0x08, 0x05, 0x06},
    {0x08, 0xFF, 0x01},
}};
inline constexpr std::uint16_t kWarningSupply = 6223;     // parameter C1
inline constexpr std::uint16_t kWarningFirstKind = 6203;  // C0 = 01, parameter C1
inline constexpr std::uint16_t kWarningDefault = 6208;

inline constexpr std::array<Row, 2> kServiceRequestRows{{
    {{0x03, 0xFF, 0x01}, 6115},
    {{0x03, 0xFF, 0x02}, 6115},
}};

inline constexpr std::array<Row, 9> kConfigurationChangeRows{{
    {{0x01, 0xFF, 0x09}, 6198},
    {{0x01, 0xFF, 0x0A}, 6199},
    {{0x03, 0xFF, 0x05}, 6194},
    {{0x03, 0xFF, 0x06}, 6195},
    {{0x03, 0xFF, 0x07}, 6196},
    {{0x03, 0xFF, 0x08}, 6197},
    {{0x04, 0xFF, 0x0A}, 6200},
    {{0x09, 0xFF, 0x01}, 6191},
    {{0x09, 0xFF, 0x02}, 6192},
}};
inline constexpr std::uint16_t kConfigurationChangeC2Is04 = 6193;  // C0 = 01, parameter C1
inline constexpr std::uint16_t kConfigurationChangeC2IsFF = 6202;  // C0 = 01, parameter C1
inline constexpr std::uint16_t kConfigurationChangeDefault = 6201;

// The alert that the short form of the configuration-change list gives.
inline constexpr std::uint16_t kConfigurationChangeShortForm = 6201;

inline constexpr std::uint16_t kSuppliesStatusAlert = 6224;

// The code as one number, in the order the tables are sorted by.
constexpr std::uint32_t keyOf(const Code& code) {
  return static_cast<std::uint32_t>(code.c0) << 16 | static_cast<std::uint32_t>(code.c1) << 8 |
         code.c2;
}

// Each table is sorted by code, without repeats, so a row is found by halving.
constexpr bool sortedByCode(const auto& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (keyOf(rows[i - 1].code) >= keyOf(rows[i].code)) return false;
  return true;
}
static_assert(sortedByCode(kPaperJamRows) && sortedByCode(kOperatorInterventionRows) &&
              sortedByCode(kWarningRows) && sortedByCode(kServiceRequestRows) &&
              sortedByCode(kConfigurationChangeRows));

constexpr std::optional<std::uint16_t> findRow(const auto& rows, const Code& code) {
  const std::uint32_t key = keyOf(code);
  std::size_t low = 0;
  std::size_t high = rows.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::uint32_t here = keyOf(rows[middle].code);
    if (here == key) return rows[middle].number;
    if (here < key)
      low = middle + 1;
    else
      high = middle;
  }
  return std::nullopt;
}

// The alert that an entry of `category` with `code` (and, in category 9, the value byte
// `fourth`) gives, or nothing when its table has no record for it.
// Inlined into the walk, so that the alert stays in registers instead of going through
// a temporary on the stack.
[[gnu::always_inline]] constexpr std::optional<Alert> translate(unsigned category, const Code& code,
                                                                std::uint8_t fourth) {
  const auto c1 = static_cast<std::uint16_t>(code.c1);
  switch (category) {
    case kPaperJams:
      return Alert{findRow(kPaperJamRows, code).value_or(kPaperJamDefault), 0};
    case kOperatorInterventions:
      return Alert{findRow(kOperatorInterventionRows, code).value_or(kOperatorInterventionDefault),
                   0};
    case kWarnings:
      if (auto number = findRow(kWarningRows, code)) return Alert{*number, 0};
      for (const Code& supply : kWarningSupplyCodes)
        if (supply == code) return Alert{kWarningSupply, c1};
      if (code.c0 == 0x01) return Alert{kWarningFirstKind, c1};
      return Alert{kWarningDefault, 0};
    case kServiceRequests:
      if (auto number = findRow(kServiceRequestRows, code)) return Alert{*number, 0};
      return std::nullopt;
    case kConfigurationChanges:
      if (auto number = findRow(kConfigurationChangeRows, code)) return Alert{*number, 0};
      if (code.c0 == 0x01) {
        if (code.c2 == 0x04) return Alert{kConfigurationChangeC2Is04, c1};
        if (code.c2 == 0xFF) return Alert{kConfigurationChangeC2IsFF, c1};
        return std::nullopt;
      }
      return Alert{kConfigurationChangeDefault, 0};
    case kSupplies:
      if (code.c0 == 0x08 && code.c1 >= 0x01 && code.c1 <= 0x04) {
        if (code.c2 == 0x01 || code.c2 == 0x02) return Alert{6221, c1};
        if (code.c2 == 0xFF) return Alert{6227, c1};
      }
      if (code == Code{0x08, 0xFF, 0x01}) return Alert{6223, c1};
      if (code.c2 == 0x04) return Alert{6222, c1};
      if (code.c2 == 0x05) return Alert{6221, c1};
      if (code.c2 == 0x06) return Alert{6220, c1};
      return std::nullopt;
    case kSuppliesStatus:
      return Alert{kSuppliesStatusAlert, static_cast<std::uint16_t>(c1 << 8 | fourth)};
    default:
      return std::nullopt;
  }
}

// Where the operator-intervention status form records a code: a flag of the
// PRINTERSTATUS record (0 or 1) or a bit of the OPERATORIVFLAGS bytes.
struct IvBit {
  Code code;
  bool statusFlag;  // true: PRINTERSTATUS flag `index`; false: ivFlags byte `index`
  std::uint8_t index;
  std::uint8_t mask;  // ivFlags only
};

inline constexpr std::array<IvBit, 35> kOperatorInterventionBits{{
    {{0x01, 0x01, 0xFF}, false, 2, 0x04}, {{0x01, 0x02, 0x01}, false, 2, 0x80},
    {{0x01, 0x02, 0xFF}, false, 1, 0x40}, {{0x01, 0x03, 0xFF}, false, 1, 0x01},
    {{0x01, 0x04, 0xFF}, false, 0, 0x04}, {{0x01, 0x05, 0xFF}, false, 0, 0x08},
    {{0x03, 0x01, 0x01}, true, 0, 0},     {{0x03, 0x01, 0xFF}, false, 1, 0x80},
    {{0x03, 0x02, 0xFF}, false, 0, 0x20}, {{0x03, 0x03, 0xFF}, false, 1, 0x08},
    {{0x03, 0x04, 0xFF}, false, 0, 0x02}, {{0x03, 0x05, 0xFF}, false, 1, 0x10},
    {{0x03, 0x06, 0xFF}, false, 0, 0x01}, {{0x03, 0x07, 0xFF}, false, 1, 0x04},
    {{0x03, 0x08, 0xFF}, false, 2, 0x10}, {{0x03, 0x09, 0xFF}, false, 2, 0x02},
    {{0x03, 0x0A, 0xFF}, false, 0, 0x80}, {{0x03, 0x0B, 0xFF}, false, 2, 0x08},
    {{0x03, 0x0C, 0xFF}, false, 0, 0x40}, {{0x03, 0x0D, 0xFF}, false, 1, 0x20},
    {{0x03, 0x10, 0xFF}, false, 3, 0x04}, {{0x03, 0x11, 0xFF}, false, 4, 0x08},
    {{0x03, 0x12, 0xFF}, false, 3, 0x40}, {{0x03, 0x13, 0xFF}, false, 3, 0x08},
    {{0x03, 0x16, 0xFF}, false, 2, 0x01}, {{0x03, 0xFF, 0x01}, true, 0, 0},
    {{0x04, 0x01, 0xFF}, false, 0, 0x10}, {{0x04, 0x02, 0xFF}, false, 1, 0x02},
    {{0x04, 0xFF, 0x01}, true, 1, 0},     {{0x04, 0xFF, 0x02}, false, 4, 0x80},
    {{0x04, 0xFF, 0x03}, false, 4, 0x02}, {{0x04, 0xFF, 0x04}, false, 4, 0x40},
    {{0x08, 0x03, 0xFF}, false, 4, 0x20}, {{0x09, 0x01, 0xFF}, false, 2, 0x40},
    {{0x09, 0x02, 0xFF}, false, 4, 0x04},
}};

constexpr const IvBit* findIvBit(const Code& code) {
  for (const IvBit& bit : kOperatorInterventionBits)
    if (bit.code == code) return &bit;
  return nullptr;
}

}  // namespace zo::alerts
