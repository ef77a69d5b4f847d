// The simulated printer's description, read through the library: every model answers
// every description query, and its content reaches the rules it is meant to reach.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>

#include "description/description_support.hpp"

namespace zotest {
namespace {

// Expected readings for one model. The identifier vectors are compared element by element in the
// order the printer lists its bins, so moving an entry breaks the case. A zero in outputIds is a
// bin that matched no identifier rule, and it still takes up a position.
struct ModelCase {
  const char* name;
  zosim::Model model;
  std::vector<std::uint16_t> inputIds;
  std::vector<std::uint16_t> outputIds;
  std::uint32_t outputCapacityIs500;
  std::uint32_t outputCapacity;
  std::string deviceLevel;
  std::string engLevel;
  std::string pnlLevel;
};

// The summary columns follow the last output bin: capacityIs500 is 1 only in the row whose
// outputCapacity is 500. The code levels are independent of each other, as Foreign expects an
// engLevel while the other two stay empty.
const ModelCase kModels[] = {
    {"Bidi",
     zosim::Model::Bidi,
     {7101, 7102, 7103, 7104},
     {7204, 7201, 7203},
     1,
     500,
     "3.02.1",
     "3.02.1",
     "1.10"},
    {"AugBidi",
     zosim::Model::AugBidi,
     {7101, 7102, 7103, 7104, 7105, 7108, 7109},
     {7203, 7201, 7203, 7204, 0},
     0,
     1000,
     "3.10.0",
     "3.10.0",
     "2.0"},
    {"Foreign", zosim::Model::Foreign, {7101, 7103, 7107, 0}, {7203, 0}, 0, 50, "", "1.0.4", ""},
};

class SimulatedDescription : public ::testing::TestWithParam<ModelCase> {
 protected:
  // Members are initialised in declaration order, so portName_ must stay declared before sim_ and
  // printer, which both read it. The simulator is attached before the printer object that names
  // its port is built.
  SimulatedDescription()
      : portName_("DESC" + std::to_string(next_++)),
        sim_(zosim::attach("simhost", portName_, GetParam().model)),
        printer(IString("simhost"), IString(portName_.c_str()), ZoPrtObj::netAccessNone, 0) {}
  // Runs before the members are destroyed, so portName_ is still valid here.
  ~SimulatedDescription() override { spooler::unregisterBackend("simhost", portName_); }

  // Static because GoogleTest builds a new fixture for each test; a plain member would restart at
  // 0 and give every test the port DESC0.
  static inline std::atomic<int> next_{0};
  std::string portName_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  TestPrinter printer;
};

TEST_P(SimulatedDescription, InputSourcesGetTheirIdentifiers) {
  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* bins = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&count, &bins), 0u);
  // Ownership is taken right after the successful query, so a failed expectation below still
  // releases the array with delete[].
  std::unique_ptr<ZoPrtObj::INPUTBIN[]> owned(bins);
  std::vector<std::uint16_t> ids;
  for (unsigned int k = 0; k < count; ++k) ids.push_back(bins[k].binId);
  EXPECT_EQ(ids, GetParam().inputIds);
}

TEST_P(SimulatedDescription, OutputBinsGetTheirIdentifiers) {
  unsigned int count = 0;
  ZoPrtObj::OUTPUTBIN* bins = nullptr;
  ASSERT_EQ(printer.bidiGetOutputChars(&count, &bins), 0u);
  std::unique_ptr<ZoPrtObj::OUTPUTBIN[]> owned(bins);
  std::vector<std::uint16_t> ids;
  for (unsigned int k = 0; k < count; ++k) ids.push_back(bins[k].binId);
  EXPECT_EQ(ids, GetParam().outputIds);
  ZoPrtObj::OUTPUTBINS* raw = nullptr;
  // The argument type picks the overload: a single pointer to a record pointer asks for the
  // summary, while count plus array asks for the list.
  ASSERT_EQ(printer.bidiGetOutputChars(&raw), 0u);
  std::unique_ptr<ZoPrtObj::OUTPUTBINS> summary(raw);
  EXPECT_EQ(summary->capacityIs500, GetParam().outputCapacityIs500);
  EXPECT_EQ(summary->capacity, GetParam().outputCapacity);
}

TEST_P(SimulatedDescription, CodeLevelsComeFromTheTextAndTheDeviceCharacteristics) {
  ZoPrtObj::CODELEVELS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetCodeLevels(&raw), 0u);
  std::unique_ptr<ZoPrtObj::CODELEVELS> levels(raw);
  EXPECT_EQ(str(levels->deviceLevel), GetParam().deviceLevel);
  EXPECT_EQ(str(levels->engLevel), GetParam().engLevel);
  EXPECT_EQ(str(levels->pnlLevel), GetParam().pnlLevel);
  // The query also stores the device level in the printer object, so both places must agree.
  EXPECT_EQ(str(printer.deviceCodeLevel), GetParam().deviceLevel);
}

TEST_P(SimulatedDescription, StorageOptionsDecode) {
  ZoPrtObj::STORAGEOPTIONS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetStorageOptions(&raw), 0u);
  std::unique_ptr<ZoPrtObj::STORAGEOPTIONS> options(raw);
  // A nonzero sum shows only that at least one of the three fields was set, whichever options the
  // model has.
  EXPECT_NE(options->option1Present + options->option2ValueA + options->option4ValueA, 0u);
}

// The printer refuses a request block other than the one each command takes.
TEST_P(SimulatedDescription, WrongRequestIsRefused) {
  // Three bytes differ even in length from the requests for 0x9013 (one zero byte) and 0x8010
  // (eight 0xFF bytes).
  unsigned char wrong[3] = {0x01, 0x02, 0x03};
  for (std::uint32_t command : {0x800Fu, 0x8010u, 0x9013u, 0x800Du, 0x8023u, 0x9056u}) {
    void* block = nullptr;
    std::uint32_t length = 0;
    // block starts as null, so the delete below does nothing if the refused query stored no reply.
    EXPECT_EQ(printer.bidiQuery(command, wrong, sizeof wrong, &block, &length),
              static_cast<std::uint32_t>(PRT_ERROR_INVALID_PARAMETER))
        << std::hex << command;
    ::operator delete(block);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SimulatedDescription, ::testing::ValuesIn(kModels), CaseName());

// The model-specific points of the summaries.
TEST(SimulatedDescriptionSummary, AugBidiReportsTwoFeedersAndBidiATrayByCapacity) {
  // Each pass attaches its own model under its own port name, so the two simulators never share a
  // registration.
  for (auto [model, port] :
       {std::pair{zosim::Model::AugBidi, "SUMAUG"}, std::pair{zosim::Model::Bidi, "SUMBIDI"}}) {
    auto sim = zosim::attach("simhost", port, model);
    TestPrinter printer(IString("simhost"), IString(port), ZoPrtObj::netAccessNone, 0);
    ZoPrtObj::INPUTCHARS* raw = nullptr;
    ASSERT_EQ(printer.bidiGetInputChars(&raw), 0u);
    std::unique_ptr<ZoPrtObj::INPUTCHARS> chars(raw);
    if (model == zosim::Model::AugBidi) {
      EXPECT_EQ(chars->twoFeeders, 1u);
      EXPECT_EQ(chars->feeder1, 5u);
      EXPECT_EQ(chars->feeder2, 5u);
      EXPECT_EQ(chars->feederHigh, 0u);
      EXPECT_EQ(chars->tray3Capacity, 2000u);
    } else {
      EXPECT_EQ(chars->tray2, 4u);
      EXPECT_EQ(chars->tray2Capacity, 500u);
      EXPECT_EQ(chars->twoFeeders, 0u);
    }
    spooler::unregisterBackend("simhost", port);
  }
}

}  // namespace
}  // namespace zotest
