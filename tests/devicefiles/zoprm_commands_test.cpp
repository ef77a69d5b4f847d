// The resource-management module's commands against a scripted printer: what it refuses
// before sending, how it reads each reply, and what it does without memory.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include <zoprm/zoprm.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/alloc_injector.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zotest::Bytes;
using zotest::ScriptedAnswer;

Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) zotest::appendU32le(out, v);
  return out;
}

Bytes alertReply(const std::string& text) {
  Bytes out = u32s({0, static_cast<std::uint32_t>(text.size())});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

class ModuleTest : public testing::Test {
 protected:
  zotest::ScriptedPort port_;
  ZoPrtObj printer_{IString(port_.server().c_str()), IString(port_.port().c_str()),
                    ZoPrtObj::netAccessNone, 0};
};

// --- Arguments refused before anything is sent ------------------------------------------

struct NameCase {
  const char* name;
  std::string fileName;
  bool accepted;
};

// Test names and failure messages show the case's name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FileNameTest : public ModuleTest, public testing::WithParamInterface<NameCase> {};

// Catches a name check that lets through a byte the listing cannot carry back (blank,
// line feed, carriage return, NUL, bytes outside printable ASCII), or an over-long name,
// or that refuses a name at the limit.
TEST_P(FileNameTest, DeleteAndCopySendOnlyNamesTheListingCanCarry) {
  const NameCase& c = GetParam();
  const IString name(c.fileName);
  port_->setFallback(zotest::reply(u32s({0})));
  const std::uint32_t deleted = bidiResMgmtDeleteFile(printer_, name, ZoPrtObj::deviceRam);
  const std::uint32_t copied =
      bidiResMgmtCopyFile(printer_, name, ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 0);
  if (c.accepted) {
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(port_->requestCount(), 2u);
  } else {
    EXPECT_EQ(deleted, ZOPRM_BAD_FILE_NAME);
    EXPECT_EQ(copied, ZOPRM_BAD_FILE_NAME);
    EXPECT_EQ(port_->requestCount(), 0u);
    EXPECT_NE(zoprmFileNameProblem(c.fileName), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameTest,
                         testing::ValuesIn(std::vector<NameCase>{
                             {"Plain", "LOGO.PCL", true},
                             {"OneCharacter", "A", true},
                             {"Punctuation", "a-b_c!~{}.x", true},
                             {"SixtyFour", std::string(64, 'N'), true},
                             {"Empty", "", false},
                             {"SixtyFive", std::string(65, 'N'), false},
                             {"Blank", "MY FILE", false},
                             {"LeadingBlank", " A", false},
                             {"Tab", "A\tB", false},
                             {"LineFeed", "A\nFILE 1 B", false},
                             {"CarriageReturn", "A\r", false},
                             {"NulInside", std::string("A\0B", 3), false},
                             {"Delete", "A\x7F", false},
                             {"HighByte", "CAF\xC3\xA9", false},
                         }),
                         [](const testing::TestParamInfo<NameCase>& tested) {
                           return tested.param.name;
                         });

TEST_F(ModuleTest, CopyRefusesABadOptionAndTheSameDeviceBeforeSending) {
  EXPECT_EQ(bidiResMgmtCopyFile(printer_, "A", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, 2),
            ZOPRM_BAD_OPTION);
  EXPECT_EQ(bidiResMgmtCopyFile(printer_, "A", ZoPrtObj::deviceRam, ZoPrtObj::deviceFlash, -1),
            ZOPRM_BAD_OPTION);
  // A copy onto itself with "replace" could destroy the file on a printer that truncates
  // the target first.
  EXPECT_EQ(bidiResMgmtCopyFile(printer_, "A", ZoPrtObj::deviceDisk, ZoPrtObj::deviceDisk, 1),
            ZOPRM_SAME_DEVICE);
  EXPECT_EQ(port_->requestCount(), 0u);
}

TEST_F(ModuleTest, AlertQueryNeedsABufferWithRoom) {
  char buffer[4];
  EXPECT_EQ(bidiResMgmtQueryAlert(printer_, 1, 4, nullptr), ZOPRM_BAD_ARGUMENT);
  EXPECT_EQ(bidiResMgmtQueryAlert(printer_, 1, 0, buffer), ZOPRM_BAD_ARGUMENT);
  EXPECT_EQ(port_->requestCount(), 0u);
}

// --- Status replies ---------------------------------------------------------------------

struct StatusCase {
  const char* name;
  ScriptedAnswer answer;
  std::uint32_t expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusReplyTest : public ModuleTest, public testing::WithParamInterface<StatusCase> {};

// Catches a wrong status table, a reply shorter than its status word read anyway, and a
// transport code replaced by one of the module's.
TEST_P(StatusReplyTest, FormatTurnsTheReplyIntoItsResult) {
  port_->push(GetParam().answer);
  EXPECT_EQ(bidiResMgmtFormat(printer_, ZoPrtObj::deviceFlash), GetParam().expected);
  ASSERT_EQ(port_->requestCount(), 1u);
  EXPECT_EQ(port_->requests()[0].command, ZOPRM_CMD_FORMAT);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusReplyTest,
    testing::ValuesIn(std::vector<StatusCase>{
        {"Done", zotest::reply(u32s({0})), 0},
        {"DoneWithTrailingBytes", zotest::reply(u32s({0, 77})), 0},
        {"NoSuchDevice", zotest::reply(u32s({1})), ZOPRM_NO_SUCH_DEVICE},
        {"NoSuchFile", zotest::reply(u32s({2})), ZOPRM_NO_SUCH_FILE},
        {"DeviceFull", zotest::reply(u32s({3})), ZOPRM_DEVICE_FULL},
        {"FileExists", zotest::reply(u32s({4})), ZOPRM_FILE_EXISTS},
        {"BadRequest", zotest::reply(u32s({5})), ZOPRM_REFUSED},
        {"NoAlert", zotest::reply(u32s({6})), ZOPRM_NO_ALERT},
        {"UnknownStatus", zotest::reply(u32s({0xFFFFFFFF})), ZOPRM_REFUSED},
        {"Empty", zotest::reply({}), ZOPRM_BAD_REPLY},
        {"ThreeBytes", zotest::reply({0, 0, 0}), ZOPRM_BAD_REPLY},
        {"TransportFailure", zotest::failure(5), 5},
        {"TransportUnknownPort", zotest::failure(PRT_ERROR_UNKNOWN_PORT), PRT_ERROR_UNKNOWN_PORT},
    }),
    [](const testing::TestParamInfo<StatusCase>& tested) { return tested.param.name; });

// --- The alert reply --------------------------------------------------------------------

struct AlertCase {
  const char* name;
  Bytes reply;
  std::uint32_t bufferSize;
  std::uint32_t expected;
  std::string text;  // what the buffer holds afterwards
};

void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class AlertReplyTest : public ModuleTest, public testing::WithParamInterface<AlertCase> {};

// Catches a length that is believed past the reply's end, a NUL inside the text that
// would cut the listing short unseen, a copy that overruns the caller's buffer or
// leaves it without a terminator, and stale buffer content left behind on failure.
TEST_P(AlertReplyTest, CopiesTheTextOrLeavesAnEmptyOne) {
  const AlertCase& c = GetParam();
  port_->push(zotest::reply(c.reply));
  // The buffer lies at the very end of a block, so that a write past it is caught.
  std::vector<char> block(c.bufferSize, 'X');
  EXPECT_EQ(bidiResMgmtQueryAlert(printer_, ZoPrtObj::deviceFlash, c.bufferSize, block.data()),
            c.expected);
  EXPECT_EQ(std::string(block.data(), strnlen(block.data(), block.size())), c.text);
  EXPECT_LT(strnlen(block.data(), block.size()), block.size());  // terminated inside
  ASSERT_EQ(port_->requestCount(), 1u);
  EXPECT_EQ(port_->requests()[0].request, u32s({2}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AlertReplyTest,
    testing::ValuesIn(std::vector<AlertCase>{
        {"Text", alertReply("hello"), 64, 0, "hello"},
        {"EmptyText", alertReply(""), 1, 0, ""},
        {"TextFillsBuffer", alertReply("hello"), 6, 0, "hello"},
        {"NoRoomForTerminator", alertReply("hello"), 5, ZOPRM_BUFFER_TOO_SMALL, ""},
        {"TrailingBytesIgnored",
         [] {
           Bytes b = alertReply("hi");
           b.push_back('!');
           return b;
         }(),
         64, 0, "hi"},
        {"LengthPastEnd",
         [] {
           Bytes b = u32s({0, 6});
           b.insert(b.end(), {'h', 'e', 'l', 'l', 'o'});
           return b;
         }(),
         64, ZOPRM_BAD_REPLY, ""},
        {"HugeLength", u32s({0, 0xFFFFFFFF}), 64, ZOPRM_BAD_REPLY, ""},
        {"NoLength", u32s({0}), 64, ZOPRM_BAD_REPLY, ""},
        {"HalfALength", Bytes{0, 0, 0, 0, 5, 0}, 64, ZOPRM_BAD_REPLY, ""},
        {"NulInsideText",
         [] {
           Bytes b = u32s({0, 3});
           b.insert(b.end(), {'a', 0, 'b'});
           return b;
         }(),
         64, ZOPRM_BAD_REPLY, ""},
        {"NoAlert", u32s({6}), 64, ZOPRM_NO_ALERT, ""},
        {"NoSuchDevice", u32s({1}), 64, ZOPRM_NO_SUCH_DEVICE, ""},
    }),
    [](const testing::TestParamInfo<AlertCase>& tested) { return tested.param.name; });

TEST_F(ModuleTest, AlertTextsUpToTheLimitArriveAndLongerOnesAreRefused) {
  // Longer than the transport's first buffer, so the repeated request carries it.
  const std::string longest(ZOPRM_MAX_ALERT_TEXT, 'L');
  // Each of the transport's two requests is answered with the same reply.
  port_->push({zotest::reply(alertReply(longest)), zotest::reply(alertReply(longest))});
  std::vector<char> buffer(ZOPRM_ALERT_BUFFER_SIZE);
  ASSERT_EQ(
      bidiResMgmtQueryAlert(printer_, 1, static_cast<std::uint32_t>(buffer.size()), buffer.data()),
      0u);
  EXPECT_EQ(std::string(buffer.data()), longest);

  port_->push({zotest::reply(alertReply(longest + "L")), zotest::reply(alertReply(longest + "L"))});
  EXPECT_EQ(
      bidiResMgmtQueryAlert(printer_, 1, static_cast<std::uint32_t>(buffer.size()), buffer.data()),
      ZOPRM_BAD_REPLY);
  EXPECT_EQ(buffer[0], '\0');
}

// --- Lack of memory ---------------------------------------------------------------------

// An application-side transport that answers every query with one reply, in a block from
// zoPrtObjNew as bidiQuery gives it, and allocates nothing else: each allocation of an
// exchange can then be made to fail without the spooler's own allocations in the way.
class CannedPrinter : public ZoPrtObj {
 public:
  explicit CannedPrinter(Bytes reply) : reply_(std::move(reply)) {}
  std::uint32_t bidiQuery(std::uint32_t, void*, std::uint32_t, void** reply,
                          std::uint32_t* replyLength) override {
    *reply = zoPrtObjNew(static_cast<std::uint32_t>(reply_.size()));
    if (*reply == nullptr) return 8;
    std::memcpy(*reply, reply_.data(), reply_.size());
    *replyLength = static_cast<std::uint32_t>(reply_.size());
    return 0;
  }

 private:
  Bytes reply_;
};

// Fails each allocation of `call` in turn until one run needs no more; every failing run
// must give the no-memory code, and the last one `success`.
void expectNoMemoryAtEveryAllocation(const std::function<std::uint32_t()>& call) {
  for (std::size_t index = 0;; ++index) {
    std::uint32_t result = 0;
    bool fired = false;
    {
      zotest::FailAllocation fail(index);
      result = call();
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(result, 0u);
      return;
    }
    EXPECT_EQ(result, ZOPRM_NO_MEMORY) << "allocation " << index;
    ASSERT_LT(index, 100u);
  }
}

// Catches an allocation failure that escapes as an exception, or a block that is not
// released on the way out (the sanitizer build reports the leak).
TEST(ModuleMemory, EveryAllocationFailureGivesNoMemory) {
  CannedPrinter copied(u32s({0}));
  expectNoMemoryAtEveryAllocation([&] {
    return bidiResMgmtCopyFile(copied, "LOGO.PCL", ZoPrtObj::deviceFlash, ZoPrtObj::deviceRam, 1);
  });
  CannedPrinter alerted(alertReply("DEVICE RAM 1 1\nEND 0\n"));
  expectNoMemoryAtEveryAllocation([&] {
    char buffer[64];
    return bidiResMgmtQueryAlert(alerted, 1, sizeof buffer, buffer);
  });
}

}  // namespace
