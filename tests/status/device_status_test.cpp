// The device status summary and the layout of the condition flags.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zostatus_test::PrintTo;
using zotest::failure;
using zotest::reply;

// Each named flag must sit at bit n % 8 of byte n / 8; an application reads the record
// as bytes, so a reordered or widened field breaks it.
struct LayoutCase {
  const char* name;
  unsigned flag;
  // A function sets the flag because a one-bit field has no address of its own, so neither a
  // pointer nor a member pointer could name it in the table.
  std::function<void(ZoPrtObj::PRINTERSTATUS&)> set;
};

// The numbers in the paper jam names do not follow the flag numbers: paperJam4 is flag 2 and
// paperJam2 is flag 6. Each row states its flag outright, so row order does not matter.
const LayoutCase kLayoutCases[] = {
    {"operatorIV1", 0, [](auto& s) { s.operatorIV1 = 1; }},
    {"operatorIV2", 1, [](auto& s) { s.operatorIV2 = 1; }},
    {"paperJam4", 2, [](auto& s) { s.paperJam4 = 1; }},
    {"paperJam1", 3, [](auto& s) { s.paperJam1 = 1; }},
    {"paperJam3", 4, [](auto& s) { s.paperJam3 = 1; }},
    {"paperJamOther", 5, [](auto& s) { s.paperJamOther = 1; }},
    {"paperJam2", 6, [](auto& s) { s.paperJam2 = 1; }},
    {"inputFlag", 7, [](auto& s) { s.inputFlag = 1; }},
    {"statusFlag8", 8, [](auto& s) { s.statusFlag8 = 1; }},
    {"outputFlag", 9, [](auto& s) { s.outputFlag = 1; }},
    {"serviceReqFlag", 10, [](auto& s) { s.serviceReqFlag = 1; }},
    {"suppliesWarningFlag", 11, [](auto& s) { s.suppliesWarningFlag = 1; }},
    {"inputFlag2", 12, [](auto& s) { s.inputFlag2 = 1; }},
    {"operatorIVOther", 13, [](auto& s) { s.operatorIVOther = 1; }},
};

class PrinterStatusLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PrinterStatusLayout, FlagNIsBitNMod8OfByteNDiv8) {
  ZoPrtObj::PRINTERSTATUS status;
  // A new record must start with all flags clear, or stray bits would spoil the byte comparisons
  // below.
  EXPECT_EQ(flagBits(status), 0u);
  GetParam().set(status);
  std::uint8_t bytes[2];
  std::memcpy(bytes, &status, sizeof bytes);
  const unsigned flag = GetParam().flag;
  // For flag 10 this expects byte 1 to hold 1 << 2, that is 0x04, and no other bit.
  EXPECT_EQ(bytes[flag / 8], 1u << (flag % 8));
  // The index 1 - flag / 8 picks the other byte, which works only while the flags fit in two
  // bytes.
  EXPECT_EQ(bytes[1 - flag / 8], 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryFlag, PrinterStatusLayout, testing::ValuesIn(kLayoutCases), ByName());

struct SummaryCase {
  const char* name;
  Bytes reply;
  std::uint16_t before;
  // All 16 bits expected after the call, so a change outside the summary's flags also fails the
  // case.
  std::uint16_t after;
};

constexpr std::uint16_t kFlags0To10 = 0x07FF;

// Byte 0 gives flags 0 to 2 from its bits 1 to 3, byte 1 gives flags 3 to 6 and byte 2 flags 7 to
// 10, both from bits 0 to 3. So 02 00 08 raises flags 0 and 10, while F1 F0 F0 holds only ignored
// bits and turns 0xFFFF into 0xF800.
const SummaryCase kSummaryCases[] = {
    {"AllSummaryBitsSet", {0x0E, 0x0F, 0x0F}, 0x0000, kFlags0To10},
    {"AllSummaryBitsClear", {0xF1, 0xF0, 0xF0}, 0xFFFF, 0xF800},
    {"IgnoredBitsOnly", {0xF1, 0xF0, 0xF0}, 0x0000, 0x0000},
    {"OnlyStatusFlag8", {0x00, 0x00, 0x02}, 0x0000, flagsMask({8})},
    // Flags 11 to 13 and the bits above them survive any summary.
    {"HigherFlagsSurviveSet", {0x0E, 0x0F, 0x0F}, 0xF800, 0xFFFF},
    {"HigherFlagsSurviveClear", {0x00, 0x00, 0x00}, 0xFFFF, 0xF800},
    {"Byte0Bit1", {0x02, 0, 0}, 0, flagsMask({0})},
    {"Byte0Bit2", {0x04, 0, 0}, 0, flagsMask({1})},
    {"Byte0Bit3", {0x08, 0, 0}, 0, flagsMask({2})},
    {"Byte1Bit0", {0, 0x01, 0}, 0, flagsMask({3})},
    {"Byte1Bit1", {0, 0x02, 0}, 0, flagsMask({4})},
    {"Byte1Bit2", {0, 0x04, 0}, 0, flagsMask({5})},
    {"Byte1Bit3", {0, 0x08, 0}, 0, flagsMask({6})},
    {"Byte2Bit0", {0, 0, 0x01}, 0, flagsMask({7})},
    {"Byte2Bit2", {0, 0, 0x04}, 0, flagsMask({9})},
    {"Byte2Bit3", {0, 0, 0x08}, 0, flagsMask({10})},
    // Sections after the summary do not matter.
    {"WithSections", {0x02, 0x00, 0x08, 0x01, 0x01, 0x07, 0x80}, 0, flagsMask({0, 10})},
    // Shorter than the summary: the record is left as it was.
    {"EmptyReply", {}, 0x1234, 0x1234},
    {"OneByte", {0x0E}, 0x1234, 0x1234},
    {"TwoBytes", {0x0E, 0x0F}, 0x1234, 0x1234},
};

class DeviceStatusSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(DeviceStatusSummary, WritesFlags0To10) {
  const SummaryCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(c.reply));
  TestPrinter printer(port);
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(c.before);
  // The result is 0 for the short replies too, so the code alone does not tell a caller whether
  // the record was written.
  EXPECT_EQ(printer.bidiQueryDeviceStatus(&status), 0);
  EXPECT_EQ(flagBits(status), c.after) << std::hex << "got 0x" << flagBits(status);
  // This has to stop the test on a mismatch, since the next line reads the first request.
  ASSERT_EQ(port->requestCount(), 1u);
  EXPECT_EQ(port->requests()[0].request, (Bytes{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceStatusSummary, testing::ValuesIn(kSummaryCases), ByName());

TEST(DeviceStatus, FailureLeavesTheRecordAndPassesTheCode) {
  zotest::ScriptedPort port;
  port->push(failure(5));
  TestPrinter printer(port);
  // The pattern mixes set and clear bits among flags 0 to 10, so either clearing or setting them
  // all would show.
  ZoPrtObj::PRINTERSTATUS status = statusWithBits(0x5A5A);
  EXPECT_EQ(printer.bidiQueryDeviceStatus(&status), 5);
  EXPECT_EQ(flagBits(status), 0x5A5A);
}

TEST(DeviceStatus, NullRecordSendsNothing) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  EXPECT_EQ(printer.bidiQueryDeviceStatus(nullptr), -1);
  // With no request recorded, the null check must come before the exchange.
  EXPECT_EQ(port->requestCount(), 0u);
}

}  // namespace
