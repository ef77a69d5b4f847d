// zoprt info on the simulated printer: what it prints for each model, its JSON, and how
// it reports a failing operation.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run_zoprt.hpp"

namespace {

using zotool::runZoprt;

// One row of kModels. The protocol and kind are looked for in both the text and the JSON output,
// the type only in the JSON, as printerType.
struct ModelCase {
  const char* name;
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }
  const char* model;
  const char* protocol;
  unsigned kind;
  unsigned type;
};

// A row added here runs through both InfoModel tests.
const std::vector<ModelCase> kModels{
    {"Bidi", "bidi", "BIDI", 1, 0},
    {"AugBidi", "augbidi", "AUGBIDI", 2, 1},
};

// Names the test instances of both suites in this file, for any parameter type with a name member.
// GoogleTest needs these names to be unique within a suite and made of letters and digits, so the
// rows' names must be too.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

class InfoModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(InfoModel, ShowsTheProtocolOfTheModel) {
  const ModelCase& c = GetParam();
  const auto run = runZoprt(std::string("--model ") + c.model + " info");
  ASSERT_EQ(run.status, 0) << run.err;
  // The match includes the padding after the label, so a change of column width in the text output
  // fails here. The AugBidi row looks for "AUGBIDI (kind 2)" after that padding.
  EXPECT_NE(run.out.find(std::string("protocol:         ") + c.protocol + " (kind " +
                         std::to_string(c.kind) + ")"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("VUDARE"), std::string::npos);
  EXPECT_NE(run.out.find("port description:"), std::string::npos);
  EXPECT_NE(run.out.find("interpreters:"), std::string::npos);
  // A successful run must also be silent on standard error, so even a warning fails the test.
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_P(InfoModel, JsonHoldsTheSame) {
  const ModelCase& c = GetParam();
  const auto run = runZoprt(std::string("--json --model ") + c.model + " info");
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json info;
  ASSERT_NO_THROW(info = nlohmann::json::parse(run.out)) << run.out;
  // at() throws when a key is missing, which GoogleTest reports as a failure of this test;
  // operator[] would quietly insert a null instead.
  EXPECT_EQ(info.at("protocol"), c.protocol);
  EXPECT_EQ(info.at("protocolKind"), c.kind);
  EXPECT_EQ(info.at("printerType"), c.type);
  EXPECT_EQ(info.at("capabilities").at("bidiEnabled"), true);
  EXPECT_EQ(info.at("capabilities").at("ownProtCnv"), true);
  EXPECT_EQ(info.at("converter").at("protocolName"), "VUDARE");
  EXPECT_EQ(info.at("converter").at("cnvLevel"), 3);
  EXPECT_FALSE(info.at("portDescription").get<std::string>().empty());
  EXPECT_TRUE(info.at("interpreters").at("names").is_array());
  EXPECT_TRUE(info.at("interpreters").at("emulations").is_number());
  EXPECT_TRUE(info.contains("description"));
}

INSTANTIATE_TEST_SUITE_P(Models, InfoModel, ::testing::ValuesIn(kModels), CaseName());

TEST(Info, PortWithoutPrinterFailsNamingTheOperation) {
  const auto run = runZoprt("--model none --port NOPRINTER info");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("bidiInitialize failed with result 1801"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no printer is attached to port 'NOPRINTER'"), std::string::npos)
      << run.err;
}

// The fault is passed as the value of --fault, and the message is a substring that standard error
// must contain.
struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  const char* fault;
  const char* message;
};

class InfoFailure : public ::testing::TestWithParam<FailureCase> {};

// A fault of the simulated printer makes one operation fail; the message names it and
// its result code.
TEST_P(InfoFailure, NamesTheOperationAndItsCode) {
  const FailureCase& c = GetParam();
  const auto run = runZoprt(std::string("--fault ") + c.fault + " info");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

// A fault is written as command, then result: 0x800B:21 makes that command answer 21, which the
// message shows as 21 (0x15). The first two rows are reported under bidiInitialize, the third
// under bidiGetInterpreters.
INSTANTIATE_TEST_SUITE_P(
    Faults, InfoFailure,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"Capabilities", "0x800B:21", "zoprt: bidiInitialize failed with result 21 (0x15)"},
        {"PortDescription", "0xA009:5", "zoprt: bidiInitialize failed with result 5"},
        {"Interpreters", "0x800E:31:always", "zoprt: bidiGetInterpreters failed with result 31"},
    }),
    CaseName());

// The x2 limits the fault to two answers of 16445, after which the command works again. The run
// must still end with 0 and the full protocol, so those two answers may not surface as an error.
TEST(Info, TransientConverterCodesAreRiddenOut) {
  const auto run = runZoprt("--json --fault 0x8021:16445x2 info");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out).at("protocol"), "BIDI");
}

TEST(Info, UnknownModelIsRefused) {
  const auto run = runZoprt("--model nosuch info");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("unknown model 'nosuch'"), std::string::npos) << run.err;
}

TEST(Zoprt, HelpAndVersion) {
  const auto help = runZoprt("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("info"), std::string::npos);
  const auto version = runZoprt("--version");
  EXPECT_EQ(version.status, 0);
  // The trailing space in the match requires something to follow the program's name.
  EXPECT_NE(version.out.find("zoprt "), std::string::npos);
}

}  // namespace
