// The tool's device description (zoprt info after the identity), on each simulated model.

#include <gtest/gtest.h>

#include <atomic>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <sstream>

#include "description.hpp"
#include "output.hpp"

namespace {

using nlohmann::json;

// Each test attaches one simulated model under a port name of its own and reads its description
// through a Printer opened on that same name. attach() has to come first, because printer_ is null
// until then, and the destructor unregisters only the name held in port_.
class DescribeDevice : public ::testing::Test {
 protected:
  void attach(zosim::Model model) {
    port_ = "DESCRIBE" + std::to_string(next_++);
    sim_ = zosim::attach("toolhost", port_, model);
    printer_ = std::make_unique<zoprt::Printer>(IString("toolhost"), IString(port_.c_str()),
                                                ZoPrtObj::netAccessNone, 0);
  }
  ~DescribeDevice() override {
    // Runs before the members are destroyed, so the backend is unregistered while sim_ and
    // printer_ still exist; sim_ is null if the test never attached.
    if (sim_) spooler::unregisterBackend("toolhost", port_);
  }

  // Static because GoogleTest builds a new fixture object for each test: a plain member would
  // restart at 0 and give every test DESCRIBE0.
  static inline std::atomic<int> next_{0};
  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  std::unique_ptr<zoprt::Printer> printer_;
};

TEST_F(DescribeDevice, AugBidiCarriesEveryPartInJson) {
  attach(zosim::Model::AugBidi);
  json d;
  zoprt::describeDevice(*printer_, d);
  // Stops the test here on a wrong count, since indexing a mutable json array past its end would
  // add null elements.
  ASSERT_EQ(d["inputSources"].size(), 7u);
  EXPECT_EQ(d["inputSources"][5]["name"], "Feeder");
  EXPECT_EQ(d["inputSources"][5]["id"], 7108);
  EXPECT_EQ(d["inputSources"][6]["id"], 7109);
  EXPECT_EQ(d["inputSources"][6]["sizeCode"], 0x52);
  EXPECT_EQ(d["inputSlots"]["twoFeeders"]["feeder1"]["kind"], 5);
  ASSERT_EQ(d["outputBins"].size(), 5u);
  EXPECT_EQ(d["outputBins"][3]["capacity"], 70000);
  // Compared as a JSON array, so the order of the two flags counts too.
  EXPECT_EQ(d["outputBins"][0]["flags"], json({"A0", "A5"}));
  EXPECT_EQ(d["outputSummary"]["capacity"], 1000);
  EXPECT_EQ(d["storageOptions"]["option2"]["textA"], "8,388,608");
  EXPECT_EQ(d["storageOptions"]["option4"]["valueB"], 0);  // sent as "no value"
  EXPECT_EQ(d["storageOptions"]["option1"]["textA"], "DISK");
  EXPECT_EQ(d["deviceCharacteristics"]["codeLevel"], "3.10.0");
  EXPECT_EQ(d["codeLevels"]["device"], "3.10.0");
  EXPECT_EQ(d["codeLevels"]["FLKER"], "0.9");
  // An absent key would read as null, which differs from "", so the label must be present with an
  // empty level.
  EXPECT_EQ(d["codeLevels"]["INA"], "");
}

TEST_F(DescribeDevice, TextShowsSourcesBinsStorageAndLevels) {
  attach(zosim::Model::Foreign);
  json d;
  zoprt::describeDevice(*printer_, d);
  std::ostringstream text;
  zoprt::printDescription(d, text);
  const std::string out = text.str();
  // Looks for each piece anywhere in the text, whatever the order; a miss prints the whole output.
  for (const char* expected :
       {"Input sources:", "(unnamed)", "Envelope Feeder", "id 7107", "Output bins:", "Standard Bin",
        "Storage options:", "4,194,304 / 65,536", "Device characteristics:", "code level (none)",
        "Code levels:", "ENG    1.0.4", "PNL    (none)"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

TEST_F(DescribeDevice, FailedQueryIsReported) {
  attach(zosim::Model::Bidi);
  {
    // The inner block releases the simulator's lock before the description is queried.
    auto lock = sim_->lock();
    sim_->faults().add(zosim::Fault{0x9013, zosim::Fault::Kind::Result, 16445, 0, 1});
  }
  json d;
  try {
    zoprt::describeDevice(*printer_, d);
    FAIL() << "no exception";
  } catch (const zoprt::OperationFailed& e) {
    // The result injected for 0x9013 must arrive unchanged, with the failing call named in the
    // message.
    EXPECT_EQ(e.code(), 16445u);
    EXPECT_NE(std::string(e.what()).find("bidiGetOutputChars"), std::string::npos);
  }
}

}  // namespace
