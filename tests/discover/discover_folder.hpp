#pragma once
// The private folder of a test that runs zoprt discover: the environment variables that
// zoprt reads point into it (a ports file of its own, a system bus that is not there, so
// no DNS-SD), and no SNMPv3 pass phrases come from the environment unless the test sets
// them. A fixture enters it in SetUp and leaves it in TearDown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zotest {

class DiscoverFolder {
 protected:
  ::testing::AssertionResult enterFolder() {
    char name[] = "/tmp/zoprt-discover-test-XXXXXX";
    if (mkdtemp(name) == nullptr) return ::testing::AssertionFailure() << "no temporary folder";
    folder_ = name;
    ports_ = folder_ / "ports.conf";
    setenv("ZOPRT_PORTS", ports_.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
    unsetenv("ZOPRT_SNMP_AUTH_PASS");
    unsetenv("ZOPRT_SNMP_PRIV_PASS");
    return ::testing::AssertionSuccess();
  }
  void leaveFolder() {
    for (const char* name :
         {"ZOPRT_PORTS", "DBUS_SYSTEM_BUS_ADDRESS", "ZOPRT_SNMP_AUTH_PASS", "ZOPRT_SNMP_PRIV_PASS"})
      unsetenv(name);
    std::filesystem::remove_all(folder_);
  }
  std::string portsText() const {
    std::ifstream in(ports_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path folder_;
  std::filesystem::path ports_;
};

}  // namespace zotest
