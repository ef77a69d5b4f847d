// Job-statistics alerts: the alert query, the decoding of the data with the counter
// adjustment of older firmware, the splitting of the user-defined data, and the defined
// results of short data.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zostatus_test::PrintTo;
using zotest::failure;
using zotest::reply;
using JS = ZoPrtObj::JSALERTDATA;

struct Entry {
  std::uint32_t c1, c2, c3;
};

void appendU32be(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The job-statistics data: header, entries, two unread bytes, trailer and the two texts.
Bytes jobData(const std::vector<Entry>& entries, const std::string& userData,
              const std::string& second, std::uint8_t trailer = 0x7E) {
  Bytes d{0xEE, static_cast<std::uint8_t>(entries.size()), 0x42, 0x12, 0x34, 0xAB, 0xCD};
  for (const Entry& e : entries) {
    appendU32be(d, e.c1);
    appendU32be(d, e.c2);
    appendU32be(d, e.c3);
  }
  d.insert(d.end(), {0x99, 0x99, trailer, static_cast<std::uint8_t>(userData.size())});
  d.insert(d.end(), userData.begin(), userData.end());
  d.push_back(static_cast<std::uint8_t>(second.size()));
  d.insert(d.end(), second.begin(), second.end());
  return d;
}

Bytes alertReply(std::uint32_t kind, std::uint32_t second, const Bytes& data) {
  Bytes r;
  zotest::appendU32le(r, kind);
  zotest::appendU32le(r, second);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes jobReply(const Bytes& data) { return alertReply(0xD002, 0, data); }

// Fills every field with a mark so that a test sees which ones the call wrote.
void mark(JS& js) {
  js.entryCount = js.headerByte = js.headerWord1 = js.headerWord2 = 0x5555;
  for (auto& e : js.entries) e = {0x55555555, 0x55555555, 0x55555555};
  js.trailerByte = 0x55;
  js.htText = js.urText = js.scText = js.jnText = js.quText = js.otherText = js.secondText =
      IString("old");
}

class JobStatistics : public testing::Test {
 protected:
  int query(const Bytes& replyBytes, JS& js) {
    port->push(reply(replyBytes));
    return printer.bidiJSQueryAlert(7, &js);
  }
  zotest::ScriptedPort port;
  TestPrinter printer{port};
};

TEST_F(JobStatistics, DecodesEveryField) {
  JS js;
  mark(js);
  printer.printerType = 0;
  ASSERT_EQ(query(jobReply(jobData({{1, 2, 3}, {0x80000000, 0xFFFFFFFE, 0xFFFFFFFF}},
                                   "HT:host;UR:ann;SC:9;JN:job;QU:q1;X:1", "second")),
                  js),
            0);
  EXPECT_EQ(js.entryCount, 2);
  EXPECT_EQ(js.headerByte, 0x42);
  EXPECT_EQ(js.headerWord1, 0x1234);  // big-endian
  EXPECT_EQ(js.headerWord2, 0xABCD);
  EXPECT_EQ(js.entries[0].counter1, 1u);
  EXPECT_EQ(js.entries[0].counter2, 2u);
  EXPECT_EQ(js.entries[0].counter3, 3u);
  EXPECT_EQ(js.entries[1].counter1, 0x80000000u);  // built without sign extension
  EXPECT_EQ(js.entries[1].counter2, 0xFFFFFFFEu);
  EXPECT_EQ(js.entries[1].counter3, 0u);  // all bits set means none
  EXPECT_EQ(js.entries[2].counter1, 0x55555555u);
  EXPECT_EQ(js.trailerByte, 0x7E);
  EXPECT_EQ(js.htText, "host");
  EXPECT_EQ(js.urText, "ann");
  EXPECT_EQ(js.scText, "9");
  EXPECT_EQ(js.jnText, "job");
  EXPECT_EQ(js.quText, "q1");
  EXPECT_EQ(js.otherText, "X:1;");
  EXPECT_EQ(js.secondText, "second");
}

// With no entries the trailer follows the header at once and `entries` is not written.
TEST_F(JobStatistics, NoEntriesLeavesEntriesUntouched) {
  JS js;
  mark(js);
  Bytes data = jobData({}, "", "");
  ASSERT_EQ(data[7], 0x99);
  ASSERT_EQ(query(jobReply(data), js), 0);
  EXPECT_EQ(js.entryCount, 0);
  EXPECT_EQ(js.entries[0].counter1, 0x55555555u);
  EXPECT_EQ(js.trailerByte, 0x7E);
  EXPECT_EQ(js.htText, "");
  EXPECT_EQ(js.otherText, "");
  EXPECT_EQ(js.secondText, "");
}

// More than nine entries: the tenth and later are read past, never written beyond
// `entries` (the trailer byte that follows the array keeps the reply's value, and the
// texts are found after all entries).
TEST_F(JobStatistics, EntriesBeyondTheNinthAreReadPast) {
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < 12; ++i) entries.push_back({i + 1, i + 1, 0xA0 + i});
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply(jobData(entries, "JN:big", "tail", 0x3C)), js), 0);
  EXPECT_EQ(js.entryCount, 12);
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(js.entries[i].counter3, 0xA0 + i);
  EXPECT_EQ(js.trailerByte, 0x3C);
  EXPECT_EQ(js.jnText, "big");
  EXPECT_EQ(js.secondText, "tail");
}

struct AdjustmentCase {
  const char* name;
  std::uint32_t printerType;
  const char* codeLevel;
  Entry in;
  Entry out;
};

const AdjustmentCase kAdjustmentCases[] = {
    {"Type1NoLevelAdjusts", 1, "", {100, 140, 5}, {80, 100, 5}},
    {"Type1EqualCounters", 1, "", {100, 100, 5}, {100, 100, 5}},
    {"Type1Level3100Adjusts", 1, "3.10.0", {100, 140, 5}, {80, 100, 5}},
    {"Type1Level3029Adjusts", 1, "30.29", {100, 140, 5}, {80, 100, 5}},
    {"Type1Level3030Unchanged", 1, "3.0.30", {100, 140, 5}, {100, 140, 5}},
    {"Type1Level3099Unchanged", 1, "3.0.99", {100, 140, 5}, {100, 140, 5}},
    {"Type1Level3101Unchanged", 1, "3.1.01", {100, 140, 5}, {100, 140, 5}},
    {"Type1HalvingRoundsDown", 1, "", {100, 143, 5}, {79, 100, 5}},
    // b < a: the difference wraps around in 32 bits before it is halved.
    {"Type1WrapAround", 1, "", {100, 90, 5}, {0x80000069, 100, 5}},
    {"Type1ThirdAllOnes", 1, "", {100, 140, 0xFFFFFFFF}, {80, 100, 0}},
    {"Type0NeverAdjusts", 0, "", {100, 140, 5}, {100, 140, 5}},
    {"Type0Level3100", 0, "3.10.0", {100, 140, 5}, {100, 140, 5}},
    {"UndeterminedType", 0xFFFFFFFF, "", {100, 140, 5}, {100, 140, 5}},
    {"Type0ThirdAllOnes", 0, "", {1, 2, 0xFFFFFFFF}, {1, 2, 0}},
    {"Type0ThirdNearlyAllOnes", 0, "", {1, 2, 0xFFFFFFFE}, {1, 2, 0xFFFFFFFE}},
};

class CounterAdjustment : public testing::TestWithParam<AdjustmentCase> {};

TEST_P(CounterAdjustment, AppliesForType1AtOldLevelsOnly) {
  const AdjustmentCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(jobReply(jobData({c.in}, "", ""))));
  TestPrinter printer(port);
  printer.printerType = c.printerType;
  printer.deviceCodeLevel = IString(c.codeLevel);
  JS js;
  ASSERT_EQ(printer.bidiJSQueryAlert(1, &js), 0);
  EXPECT_EQ(js.entries[0].counter1, c.out.c1);
  EXPECT_EQ(js.entries[0].counter2, c.out.c2);
  EXPECT_EQ(js.entries[0].counter3, c.out.c3);
}

INSTANTIATE_TEST_SUITE_P(Levels, CounterAdjustment, testing::ValuesIn(kAdjustmentCases), ByName());

struct SplitCase {
  const char* name;
  std::string text;
  std::array<const char*, 6> expected;  // HT, UR, SC, JN, QU, remainder
};

const SplitCase kSplitCases[] = {
    {"MixedItems",
     "HT:alpha;ur:bob;X1:zz;;JN:report",
     {"alpha", "bob", "", "report", "", "X1:zz;"}},
    {"ShorterThanKey", "HT", {"", "", "", "", "", "HT;"}},
    {"KeyAlone", "HT:", {"", "", "", "", "", ""}},
    {"LaterItemReplaces", "QU:a;QU:b", {"", "", "", "", "b", ""}},
    {"Empty", "", {"", "", "", "", "", ""}},
    {"SemicolonsOnly", ";;;", {"", "", "", "", "", ""}},
    {"SemicolonsAtBothEnds", ";SC:x;;", {"", "", "x", "", "", ""}},
    {"AnyLetterCase", "hT:a;Ur:b;sC:c;jN:d;qU:e", {"a", "b", "c", "d", "e", ""}},
    {"ValueKeepsColons", "JN:a:b", {"", "", "", "a:b", "", ""}},
    {"KeyWithoutColon", "HTX:1;UR", {"", "", "", "", "", "HTX:1;UR;"}},
    {"RemainderKeepsOrder", "B:2;HT:h;A:1", {"h", "", "", "", "", "B:2;A:1;"}},
    {"StopsAtNul", std::string("HT:a\0UR:b", 9), {"a", "", "", "", "", ""}},
    {"ValueWithBlanks", " HT:x; HT:y", {"", "", "", "", "", " HT:x; HT:y;"}},
};

class UserDefinedData : public testing::TestWithParam<SplitCase> {};

// Earlier values of the record are replaced even by empty ones.
TEST_P(UserDefinedData, SplitsIntoKeysAndRemainder) {
  const SplitCase& c = GetParam();
  TestPrinter printer;
  JS js;
  mark(js);
  printer.parseJSUserDefinedData(IString(std::string_view(c.text)), &js);
  EXPECT_EQ(js.htText.str(), c.expected[0]);
  EXPECT_EQ(js.urText.str(), c.expected[1]);
  EXPECT_EQ(js.scText.str(), c.expected[2]);
  EXPECT_EQ(js.jnText.str(), c.expected[3]);
  EXPECT_EQ(js.quText.str(), c.expected[4]);
  EXPECT_EQ(js.otherText.str(), c.expected[5]);
  EXPECT_EQ(js.secondText, "old");
}

INSTANTIATE_TEST_SUITE_P(Texts, UserDefinedData, testing::ValuesIn(kSplitCases), ByName());

// Replies that are not job-statistics alerts, and failed exchanges, leave the record.
struct RefusalCase {
  const char* name;
  zotest::ScriptedAnswer answer;
  int result;
};

const RefusalCase kRefusalCases[] = {
    {"PanelAlertKind", reply(alertReply(0xD001, 0, jobData({}, "HT:x", ""))), 211},
    {"SecondWordNotZero", reply(alertReply(0xD002, 1, jobData({}, "HT:x", ""))), 211},
    {"KindCutShort", reply({0x02, 0xD0, 0x00}), 211},
    {"SecondWordCutShort", reply({0x02, 0xD0, 0x00, 0x00, 0x00}), 211},
    {"TransportFailure", failure(5), 5},
    {"EmptyReply", reply({}), 0},
};

class JobStatisticsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(JobStatisticsRefusal, LeavesTheRecordUntouched) {
  const RefusalCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(c.answer);
  TestPrinter printer(port);
  JS js;
  mark(js);
  EXPECT_EQ(printer.bidiJSQueryAlert(3, &js), c.result);
  EXPECT_EQ(js.entryCount, 0x5555);
  EXPECT_EQ(js.htText, "old");
}

INSTANTIATE_TEST_SUITE_P(Replies, JobStatisticsRefusal, testing::ValuesIn(kRefusalCases), ByName());

TEST(JobStatisticsNull, NullRecordSendsNothing) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  EXPECT_EQ(printer.bidiJSQueryAlert(3, nullptr), 234);
  EXPECT_EQ(port->requestCount(), 0u);
}

// Short data (the reply block has exactly the reply's length, so ASan sees any read past
// it): every field the data holds whole is stored, and from the first one it lacks on
// every field gets its empty value.
TEST_F(JobStatistics, EntryCountLargerThanTheData) {
  Bytes data = jobData({{1, 2, 3}, {4, 5, 6}}, "HT:x", "y");
  data[1] = 5;  // claims five entries; the bytes after the second make half of a third
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply(data), js), 0);
  EXPECT_EQ(js.entryCount, 5);
  EXPECT_EQ(js.entries[1].counter3, 6u);
  EXPECT_EQ(js.entries[2].counter1, 0u);  // cut short: stored as zeros, not half-read
  EXPECT_EQ(js.entries[4].counter3, 0u);
  EXPECT_EQ(js.entries[5].counter1, 0x55555555u);  // beyond the count: untouched
  EXPECT_EQ(js.trailerByte, 0);
  EXPECT_EQ(js.htText, "");
  EXPECT_EQ(js.otherText, "");
  EXPECT_EQ(js.secondText, "");
}

TEST_F(JobStatistics, EntryCountOfMoreThanNineBeyondTheData) {
  Bytes data = jobData({{1, 2, 3}}, "", "");
  data[1] = 255;
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply(data), js), 0);
  EXPECT_EQ(js.entryCount, 255);
  EXPECT_EQ(js.entries[0].counter3, 3u);
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(js.entries[i].counter1, 0u);
  EXPECT_EQ(js.trailerByte, 0);
}

TEST_F(JobStatistics, UserDataLongerThanTheData) {
  Bytes data = jobData({{1, 2, 3}}, "HT:abc", "");
  data.resize(data.size() - 3);  // cut inside the user-defined data
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply(data), js), 0);
  EXPECT_EQ(js.entries[0].counter1, 1u);
  EXPECT_EQ(js.trailerByte, 0x7E);
  EXPECT_EQ(js.htText, "");
  EXPECT_EQ(js.secondText, "");
}

TEST_F(JobStatistics, SecondTextLongerThanTheData) {
  Bytes data = jobData({}, "UR:u", "second");
  data.resize(data.size() - 1);
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply(data), js), 0);
  EXPECT_EQ(js.urText, "u");
  EXPECT_EQ(js.secondText, "");
}

// The last text runs exactly to the end of the reply, with no terminator after it.
TEST_F(JobStatistics, SecondTextEndsAtTheEndOfTheReply) {
  JS js;
  ASSERT_EQ(query(jobReply(jobData({}, "", "to-the-end")), js), 0);
  EXPECT_EQ(js.secondText, "to-the-end");
}

TEST_F(JobStatistics, DataShorterThanItsHeader) {
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply({0xEE, 0x00, 0x42, 0x12}), js), 0);
  EXPECT_EQ(js.entryCount, 0);
  EXPECT_EQ(js.headerByte, 0x42);
  EXPECT_EQ(js.headerWord1, 0);  // only one of its two bytes is there
  EXPECT_EQ(js.headerWord2, 0);
  EXPECT_EQ(js.entries[0].counter1, 0x55555555u);
  EXPECT_EQ(js.trailerByte, 0);
  EXPECT_EQ(js.quText, "");
  EXPECT_EQ(js.secondText, "");
}

TEST_F(JobStatistics, NoDataAfterTheAlertHeader) {
  JS js;
  mark(js);
  ASSERT_EQ(query(jobReply({}), js), 0);
  EXPECT_EQ(js.entryCount, 0);
  EXPECT_EQ(js.headerByte, 0);
  EXPECT_EQ(js.entries[0].counter1, 0x55555555u);
  EXPECT_EQ(js.htText, "");
}

// The query decodes through the object's own parsers, so a derived class can replace them.
TEST(JobStatisticsDispatch, DecodesThroughTheVirtualParsers) {
  struct Counting : TestPrinter {
    using TestPrinter::TestPrinter;
    void parseJSData(void* data, JSALERTDATA* js) override {
      ++dataCalls;
      ZoPrtObj::parseJSData(data, js);
    }
    void parseJSUserDefinedData(const IString text, JSALERTDATA* js) override {
      ++textCalls;
      lastText = text;
      ZoPrtObj::parseJSUserDefinedData(text, js);
    }
    int dataCalls = 0;
    int textCalls = 0;
    IString lastText;
  };
  zotest::ScriptedPort port;
  port->push(reply(jobReply(jobData({}, "JN:x;Y", "z"))));
  Counting printer(port);
  JS js;
  ASSERT_EQ(printer.bidiJSQueryAlert(3, &js), 0);
  EXPECT_EQ(printer.dataCalls, 1);
  EXPECT_EQ(printer.textCalls, 1);
  EXPECT_EQ(printer.lastText, "JN:x;Y");  // exactly L1 bytes
}

}  // namespace
