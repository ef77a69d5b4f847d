// The installed package against a real IPP printer: the example application, built against
// the installed tree only (scripts/check-install.sh builds it and names it in
// ZO_INSTALLED_EXAMPLE), reads an ippeveprinter's state through a ports file of one line.
// The installed spooler must find the installed IPP converter by itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "peers.hpp"

namespace {

struct LevelCase {
  const char* name;
  int toner;              // percent, through the printer's web form
  const char* tonerLine;  // what the example prints of the toner (supply 2)
};

class InstalledExampleTest : public testing::TestWithParam<LevelCase> {};

// Catches an installed package that lacks the converter (or cannot load it: a wrong
// run path, a missing library beside it), a ports file the installed spooler does not read,
// and a status that does not come from the printer (the toner's level follows its own).
TEST_P(InstalledExampleTest, ReadsTheStatusThroughAOneLinePortsFile) {
  const char* example = std::getenv("ZO_INSTALLED_EXAMPLE");
  ASSERT_NE(example, nullptr) << "ZO_INSTALLED_EXAMPLE names the installed example";
  std::string reason;
  auto peer = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(peer, reason);
  ASSERT_TRUE(peer->setSupplies(10, GetParam().toner));

  zopeer::TempDir dir;
  const auto ports = dir.path() / "ports.conf";
  std::ofstream(ports) << "localhost  EVE1  " << peer->uri() << "  cache=0\n";
  ::setenv("ZOPRT_PORTS", ports.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  ::unsetenv("ZOPRT_CONVERTER_DIR");

  int status = -1;
  const std::string output = zopeer::run({example, "localhost", "EVE1"}, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("port EVE1 on localhost: initialisation result 0, printer type 0x0, "
                        "subtype 0x4"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("port description: Name (Maker Model)"), std::string::npos) << output;
  EXPECT_NE(output.find("status: result 0, paper jam 0, supplies result 0, 2 supply alerts"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(GetParam().tonerLine), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Toner, InstalledExampleTest,
                         testing::Values(LevelCase{"Full", 80, "supply 2: 80% left"},
                                         LevelCase{"Low", 5, "supply 2: 5% left"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A port whose printer is gone gives an error from the installed converter, not a hang.
TEST(InstalledExample, AStoppedPrinterFailsInitialisation) {
  const char* example = std::getenv("ZO_INSTALLED_EXAMPLE");
  ASSERT_NE(example, nullptr) << "ZO_INSTALLED_EXAMPLE names the installed example";
  zopeer::TempDir dir;
  const auto ports = dir.path() / "ports.conf";
  std::ofstream(ports) << "localhost  EVE1  ipp://127.0.0.1:" << zopeer::freePort()
                       << "/ipp/print  connect-timeout=2 timeout=2\n";
  ::setenv("ZOPRT_PORTS", ports.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  int status = -1;
  const std::string output = zopeer::run({example, "localhost", "EVE1"}, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(output.find("initialisation result 0,"), std::string::npos) << output;
}

}  // namespace
