// Ports served from the configuration by the sim: converter: the embedded default, the
// precedence of registered backends, and the printer's lasting state across processes.

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spooler/port_config.hpp>
#include <string>
#include <zoprtobj/zoprtobj.hpp>

#include "temp_folder.hpp"

namespace {

using porttest::TempFolder;
using porttest::writeFile;

constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;

// Points the configuration and the printers' state at this test's own folder.
class ConfiguredSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOPRT_PORTS", ports().c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder_.file("state").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZOPRT_PORTS");
    ::unsetenv("XDG_STATE_HOME");
  }
  std::string ports() const { return folder_.file("ports.conf"); }

  // The panel lock variable (0x004D) of the port: 0 or 1, or -1 when the read failed.
  static int panelLock(const char* computer, const char* port, std::uint32_t* result = nullptr) {
    std::array<std::uint8_t, 2> request{0x00, 0x4D};
    std::array<std::uint8_t, 8> reply{};
    std::uint32_t length = reply.size();
    const std::uint32_t r =
        PrtQuery(computer, port, 7, kReadVariable, request.data(), 2, reply.data(), &length);
    if (result != nullptr) *result = r;
    return r == 0 && length == 3 ? reply[2] : -1;
  }
  static std::uint32_t setPanelLock(const char* computer, const char* port, std::uint8_t value) {
    std::array<std::uint8_t, 3> data{0x00, 0x4D, value};
    return PrtSet(computer, port, 7, kSetVariable, data.data(), 3);
  }

  TempFolder folder_;
};

TEST_F(ConfiguredSim, WithNoFileSim1OfLocalhostIsTheBidiPrinter) {
  ASSERT_FALSE(std::filesystem::exists(ports()));
  const auto ports = spooler::configuredPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].computer, "localhost");
  EXPECT_EQ(ports[0].port, "SIM1");
  EXPECT_EQ(ports[0].uri, "sim:bidi");

  ZoPrtObj printer(IString("localhost"), IString("SIM1"), ZoPrtObj::netAccessNone, 0);
  ASSERT_EQ(printer.bidiInitialize(0), 0u);
  std::uint32_t type = 9;
  std::uint32_t subtype = 9;
  printer.getPrinterType(&type, &subtype);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(subtype, 4u);
  // Its lasting state is the port's default state file.
  ASSERT_EQ(setPanelLock("localhost", "SIM1", 1), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder_.file("state/zoprt/localhost_SIM1.json")));
}

// Answers every query with three bytes 7 7 7.
class SevenBackend : public spooler::ReplyBackend {
 public:
  Answer answer(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return Answer{0, {7, 7, 7}};
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
};

TEST_F(ConfiguredSim, RegisteredBackendTakesPrecedenceOverTheFile) {
  writeFile(ports(), "h PREC sim:bidi state=none\n");
  EXPECT_EQ(panelLock("h", "PREC"), 0);  // the configured printer, opened
  spooler::registerBackend("h", "PREC", std::make_shared<SevenBackend>());
  EXPECT_EQ(panelLock("h", "PREC"), 7);
  spooler::unregisterBackend("h", "PREC");
  EXPECT_EQ(panelLock("h", "PREC"), 0);  // back to the configured one
}

// The fault caught: a printer whose state is held by one process (or cached in it) so that
// another process's change is lost or never seen.
TEST_F(ConfiguredSim, StateIsSharedWithAndOutlivesAnotherProcess) {
  const std::string state = folder_.file("shared.json");
  writeFile(ports(), "h LAST sim:augbidi state-file=" + state + "\n");
  ASSERT_EQ(panelLock("h", "LAST"), 0);  // this process has the port open from now on
  auto inChild = [](std::uint8_t value) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(setPanelLock("h", "LAST", value) == 0 ? 0 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(inChild(1), 0);
  EXPECT_EQ(panelLock("h", "LAST"), 1);
  ASSERT_EQ(inChild(0), 0);
  EXPECT_EQ(panelLock("h", "LAST"), 0);
  ASSERT_EQ(setPanelLock("h", "LAST", 1), 0u);
  EXPECT_NE(porttest::readFile(state).find("\"augbidi\""), std::string::npos);
}

TEST_F(ConfiguredSim, StateNoneKeepsNothing) {
  writeFile(ports(), "h FRESH sim:bidi state=none\n");
  ASSERT_EQ(setPanelLock("h", "FRESH", 1), 0u);
  EXPECT_EQ(panelLock("h", "FRESH"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("state")));
}

struct Refusal {
  const char* name;
  const char* line;
  const char* message;
};

const Refusal kRefusals[] = {
    {"UnknownModel", "h R sim:laser", "no simulated model 'laser'"},
    {"UnknownOption", "h R sim:bidi colour=red", "'colour=red' is not one of"},
    {"BothStateOptions", "h R sim:bidi state=none state-file=/tmp/x", "exclude each other"},
    {"StateOfAnotherModel", "h R sim:augbidi state-file=@/other.json", "written for the bidi"},
};

class ConfiguredSimRefuses : public ConfiguredSim, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConfiguredSimRefuses, WithTheCauseAndTheUri) {
  const Refusal& c = GetParam();
  std::string line = c.line;
  if (auto at = line.find('@'); at != std::string::npos) {
    line.replace(at, 1, folder_.path());
    // A state file that a bidi printer wrote.
    const std::string other = folder_.file("other.json");
    writeFile(ports(), "h W sim:bidi state-file=" + other + "\n");
    ASSERT_EQ(setPanelLock("h", "W", 1), 0u);
    writeFile(ports(), "h W sim:bidi state-file=" + other + "\n" + line + "\n");
  } else {
    writeFile(ports(), line + "\n");
  }
  std::uint32_t result = 0;
  EXPECT_EQ(panelLock("h", "R", &result), -1);
  EXPECT_EQ(result, spooler::kConverterOpenFailed);
  const spooler::PortFailure failure = spooler::lastPortFailure("h", "R");
  EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
  EXPECT_NE(failure.message.find("sim:"), std::string::npos) << failure.message;
  EXPECT_GE(failure.converterCode, 21300u);
  EXPECT_LE(failure.converterCode, 21399u);
  EXPECT_NE(spooler::portResultText(failure.converterCode), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ConfiguredSim, ConfiguredSimRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
