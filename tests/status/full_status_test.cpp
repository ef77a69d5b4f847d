// bidiQueryFullStatus: every condition flag in one call, through the scripted backend:
// the queries it sends and in which order, the flags each section gives, the shared
// supplies-warning flag, and what a failure leaves.

#include <gtest/gtest.h>

#include <vector>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zotest::failure;
using zotest::reply;

constexpr std::uint32_t kDeviceStatus = 0x8015;
constexpr std::uint32_t kOperatorIVList = 0x9007;

// A detail reply with one section of `count` items at `offset`.
Bytes detail(std::size_t offset, std::uint8_t count, Bytes items) {
  Bytes section{count};
  section.insert(section.end(), items.begin(), items.end());
  return deviceStatusReply(offset, section);
}
Bytes noWarnings() { return detail(7, 0, {}); }
Bytes oneWarning() { return detail(7, 1, {0x01, 0, 0, 0, 0, 0}); }
// The supplies section: a list of 4-byte levels, then the list of 6-byte flagged items.
Bytes supplies(bool flagged) {
  Bytes section{0x01, 0x01, 0x64, 0x00, 0x00, 0x01};
  section.insert(section.end(), {static_cast<std::uint8_t>(flagged ? 1 : 2), 0, 0, 0, 0, 0});
  return deviceStatusReply(10, section);
}

// One reply for each query, each raising its own conditions.
std::vector<zotest::ScriptedAnswer> everySection(Bytes warnings, Bytes suppliesReply) {
  return {
      reply({0x00, 0x00, 0x02}),                                      // summary: statusFlag8 only
      reply(detail(5, 1, {0x01, 0x00})),                              // paper jam of kind 1
      reply(detail(3, 1, {0x02, 0x09, 0x00})),                        // input: state 1 with bit 3
      reply(detail(4, 1, {0x01, 0x07, 0x00})),                        // output: state 7
      reply(detail(8, 1, {0x01, 0, 0, 0, 0, 0})),                     // a service request
      reply(std::move(warnings)),                                     //
      reply(std::move(suppliesReply)),                                //
      reply({0x02, 0x03, 0x01, 0x01, 0x00, 0x09, 0x09, 0x09, 0x00}),  // IV 03 01 01, unknown
  };
}

TEST(FullStatus, SetsEveryFlagOfItsSectionsInEightExchanges) {
  zotest::ScriptedPort port;
  for (auto& answer : everySection(oneWarning(), supplies(false))) port->push(answer);
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  ASSERT_EQ(printer.bidiQueryFullStatus(&status, &iv), 0);
  EXPECT_EQ(flagBits(status), flagsMask({0, 3, 7, 8, 9, 10, 11, 12, 13}));

  const auto requests = port->requests();
  ASSERT_EQ(requests.size(), 8u);
  const std::vector<std::uint8_t> selectors = {0x00, 0x04, 0x01, 0x02, 0x20, 0x10, 0x80};
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    EXPECT_EQ(requests[i].command, kDeviceStatus) << i;
    EXPECT_EQ(requests[i].request, (Bytes{selectors[i], 0, 0, 0})) << i;
    // The service-request form alone asks under query type 2.
    EXPECT_EQ(requests[i].type, selectors[i] == 0x20 ? 2u : 5u) << i;
  }
  EXPECT_EQ(requests[7].command, kOperatorIVList);
  EXPECT_EQ(printer.getPrtQueryType(), 5u);
}

// Warnings and supplies share flag 11: either section's report raises it; with neither it
// is cleared, whatever the record held before.
struct SharedFlagCase {
  const char* name;
  bool warning;
  bool supplyFlagged;
  bool raised;
};

class FullStatusSharedFlag : public testing::TestWithParam<SharedFlagCase> {};

TEST_P(FullStatusSharedFlag, IsRaisedByEitherSection) {
  const SharedFlagCase& c = GetParam();
  zotest::ScriptedPort port;
  for (auto& answer :
       everySection(c.warning ? oneWarning() : noWarnings(), supplies(c.supplyFlagged)))
    port->push(answer);
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(flagsMask({11}));
  ASSERT_EQ(printer.bidiQueryFullStatus(&status, nullptr), 0);
  EXPECT_EQ(status.suppliesWarningFlag != 0, c.raised);
}

INSTANTIATE_TEST_SUITE_P(Sections, FullStatusSharedFlag,
                         testing::ValuesIn(std::vector<SharedFlagCase>{
                             {"Neither", false, false, false},
                             {"WarningOnly", true, false, true},
                             {"SupplyOnly", false, true, true},
                             {"Both", true, true, true},
                         }),
                         ByName());

TEST(FullStatus, StopsAtTheFirstFailureAndKeepsWhatCameBefore) {
  zotest::ScriptedPort port;
  port->push(reply({0x00, 0x00, 0x02}));
  port->push(failure(5));
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(flagsMask({12}));
  EXPECT_EQ(printer.bidiQueryFullStatus(&status, nullptr), 5);
  EXPECT_EQ(port->requestCount(), 2u);
  EXPECT_EQ(flagBits(status), flagsMask({8, 12}));

  port->clearRecord();
  EXPECT_EQ(printer.bidiQueryFullStatus(nullptr, nullptr), -1);
  EXPECT_EQ(port->requestCount(), 0u);
}

}  // namespace
