// The tools' reading of setup files (the origin note, what may follow the last record) and
// printer settings as text for the IPP and SNMP backends.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "setup_file_view.hpp"
#include "variable_text.hpp"

namespace {

using zoprt::catalogue::Backend;
namespace setupfile = zoprt::setupfile;
namespace vartext = zoprt::vartext;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- The origin note ---

// Catches a note that holds ':' (the library's reader would take its bytes for records),
// a field that does not come back as written, and a URI that keeps its credentials.
TEST(OriginNote, HoldsNoColonAndReadsBackWhole) {
  setupfile::Origin origin;
  origin.backend = "ipp";
  origin.model = "Maker: Model 100% \"new\"\n";
  origin.uri = setupfile::uriWithoutCredentials("ipps://admin:secret@host:631/ipp/print?pw=x");
  origin.time = "2026-12-26T03:10:00Z";
  origin.variables = 70;
  EXPECT_EQ(origin.uri, "ipps://host:631/ipp/print");
  const std::string note = setupfile::originNote(origin);
  EXPECT_EQ(note.find(':'), std::string::npos) << note;
  EXPECT_EQ(note.front(), '\n');
  EXPECT_EQ(note.back(), '\n');

  const setupfile::Contents read = setupfile::parse(std::string("BIDI\x00\x30\x01:", 8) + note);
  ASSERT_TRUE(read.origin);
  EXPECT_EQ(read.origin->backend, origin.backend);
  EXPECT_EQ(read.origin->model, origin.model);
  EXPECT_EQ(read.origin->uri, origin.uri);
  EXPECT_EQ(read.origin->time, origin.time);
  EXPECT_EQ(read.origin->variables, 70u);
  EXPECT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.ignored, "the origin note");
}

struct UriCase {
  const char* name;
  const char* uri;
  const char* shown;
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

class UriCredentials : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriCredentials, AreDropped) {
  EXPECT_EQ(setupfile::uriWithoutCredentials(GetParam().uri), GetParam().shown);
}

const UriCase kUriCases[] = {
    {"SnmpCommunity", "snmp://public@127.0.0.1:1161", "snmp://127.0.0.1:1161"},
    {"UserAndPassword", "ipp://u:p@h/ipp/print", "ipp://h/ipp/print"},
    {"AtInThePathStays", "ipp://h/ipp/a@b", "ipp://h/ipp/a@b"},
    {"Query", "ipp://h/x?password=1", "ipp://h/x"},
    {"NoAuthority", "sim:bidi", "sim:bidi"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UriCredentials, ::testing::ValuesIn(kUriCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- What follows the last record ---

struct ParseCase {
  const char* name;
  std::string file;
  std::optional<std::size_t> damageAt;  // nothing: accepted
  std::size_t records;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ToolFileCheck : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ToolFileCheck, AcceptsBlanksAndTheNoteOnlyAfterTheLastRecord) {
  const ParseCase& c = GetParam();
  try {
    const setupfile::Contents read = setupfile::parse(c.file);
    EXPECT_FALSE(c.damageAt) << "accepted a damaged file";
    EXPECT_EQ(read.records.size(), c.records);
  } catch (const setupfile::DamagedFile& damage) {
    ASSERT_TRUE(c.damageAt) << damage.what();
    EXPECT_EQ(damage.offset(), *c.damageAt) << damage.what();
  }
}

const std::string kRecord("\x00\x30\x01:", 4);

const ParseCase kParseCases[] = {
    {"HeaderOnly", "BIDI", std::nullopt, 0},
    {"Augbidi", "AUGBIDI" + kRecord, std::nullopt, 1},
    {"TrailingNewline", "BIDI" + kRecord + "\n", std::nullopt, 1},
    {"NoteWithoutLineEnd", "BIDI" + kRecord + "\n# zoprt-origin backend=ipp", std::nullopt, 1},
    {"ValueEndingInColon", std::string("BIDI\x00\x30\x41::", 9), std::nullopt, 1},
    {"UnterminatedLastRecord", "BIDI" + kRecord + std::string("\x00\x31\x02", 3), 8, 1},
    {"JunkAfterBlanks", "BIDI" + kRecord + "\n\njunk", 10, 1},
    {"BytesAfterTheNote", "BIDI" + kRecord + "\n# zoprt-origin backend=ipp\nmore", 36, 1},
    {"BadEscapeInTheNote", "BIDI" + kRecord + "\n# zoprt-origin model=%G1", 9, 1},
    {"RecordWithoutIdentifier", "BIDI:" + kRecord, 4, 0},
    {"NoHeader", "<html>", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ToolFileCheck, ::testing::ValuesIn(kParseCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Settings as text ---

struct TextCase {
  const char* name;
  Backend backend;
  const char* variable;  // as typed
  std::uint16_t id;
  const char* text;
  std::optional<Bytes> value;  // nothing: refused
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SettingText : public ::testing::TestWithParam<TextCase> {};

// Catches a name that finds the wrong variable, a text that becomes bytes the converter
// refuses or reads otherwise, and a value that does not show as the text it came from.
TEST_P(SettingText, BecomesTheConvertersBytesAndReadsBack) {
  const TextCase& c = GetParam();
  EXPECT_EQ(vartext::parseVariable(c.backend, c.variable), c.id);
  std::string why;
  const std::optional<Bytes> value = vartext::fromText(c.backend, c.id, c.text, &why);
  EXPECT_EQ(value, c.value) << why;
  if (value) {
    EXPECT_FALSE(vartext::encodingProblem(c.backend, c.id, *value, std::nullopt));
    EXPECT_EQ(vartext::toText(c.backend, c.id, *value), std::string(c.text));
  } else {
    EXPECT_FALSE(why.empty());
  }
}

const TextCase kTextCases[] = {
    {"IppCopies", Backend::ipp, "copies", 0x0030, "2", bytes("2")},
    {"IppByAttribute", Backend::ipp, "copies-default", 0x0030, "12", bytes("12")},
    {"IppNotANumber", Backend::ipp, "0x0030", 0x0030, "two", std::nullopt},
    {"IppLocationEscapesColon", Backend::ipp, "printer-location", 0x0138, "Room: 202",
     bytes("Room%3A 202")},
    {"IppPercent", Backend::ipp, "location", 0x0138, "100%", bytes("100%25")},
    {"IppKeyword", Backend::ipp, "sides", 0x0031, "two-sided-long-edge",
     bytes("two-sided-long-edge")},
    {"IppKeywordWithBlank", Backend::ipp, "sides", 0x0031, "two sided", std::nullopt},
    {"IppResolution", Backend::ipp, "resolution", 0x003D, "600x600dpi", bytes("600x600dpi")},
    {"IppContact", Backend::ipp, "contact", 0x0016, "Ann <mailto:ann@example.com>",
     bytes("Ann\nmailto%3Aann@example.com")},
    {"SnmpInteger", Backend::snmp, "default-input", 0x0030, "3", Bytes{0, 0, 0, 3}},
    {"SnmpNegative", Backend::snmp, "localization", 0x0032, "-2", Bytes{0xFF, 0xFF, 0xFF, 0xFE}},
    {"SnmpText", Backend::snmp, "sysLocation", 0x0138, "Room 202", bytes("Room 202")},
    {"SnmpLock", Backend::snmp, "panel-lock", 0x004D, "locked", Bytes{1}},
    {"SimulatedIsHex", Backend::simulated, "0x0030", 0x0030, "0001", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingText, ::testing::ValuesIn(kTextCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct FitCase {
  const char* name;
  Backend backend;
  std::uint16_t id;
  Bytes value;
  std::optional<Bytes> current;
  bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TargetEncoding : public ::testing::TestWithParam<FitCase> {};

// A value of another backend's encoding is caught before it is sent: the IPP converter's
// "1" is no two-byte number of the simulated printer, its 00 01 no IPP integer.
TEST_P(TargetEncoding, TellsAValueOfAnotherEncoding) {
  const FitCase& c = GetParam();
  EXPECT_EQ(!vartext::encodingProblem(c.backend, c.id, c.value, c.current), c.fits);
}

const FitCase kFitCases[] = {
    {"IppTextToSimulatedNumber", Backend::simulated, 0x0030, bytes("1"), Bytes{0, 1}, false},
    {"SimulatedNumberOfItsLength", Backend::simulated, 0x0030, Bytes{0, 7}, Bytes{0, 1}, true},
    {"EmptyToSimulatedNumber", Backend::simulated, 0x0033, {}, Bytes{0}, false},
    {"AnyTextToSimulatedLocation", Backend::simulated, 0x0138, bytes("Room 9"), Bytes{}, true},
    {"SimulatedBytesToIppInteger", Backend::ipp, 0x0030, Bytes{0, 1}, std::nullopt, false},
    {"ValueForAnUnmappedIppVariable", Backend::ipp, 0x0001, Bytes{1}, std::nullopt, false},
    {"EmptyForAnUnmappedIppVariable", Backend::ipp, 0x0001, {}, std::nullopt, true},
    {"FiveByteSnmpInteger", Backend::snmp, 0x0030, Bytes{0, 0, 0, 0, 1}, std::nullopt, false},
    // An IPP converter's "1" is no INTEGER of the SNMP converter's (it would be 49).
    {"IppTextToSnmpInteger", Backend::snmp, 0x0030, bytes("1"), std::nullopt, false},
    {"FourByteSnmpInteger", Backend::snmp, 0x0030, Bytes{0, 0, 0, 2}, std::nullopt, true},
    {"SnmpText", Backend::snmp, 0x0142, bytes("name"), std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TargetEncoding, ::testing::ValuesIn(kFitCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
