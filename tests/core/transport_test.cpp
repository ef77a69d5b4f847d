// The transport: what bidiQuery and bidiSet send, what they hand back, what they
// allocate, and the byte swaps.

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <spooler/backend.hpp>

#include "core_fixtures.hpp"
#include "support/alloc_injector.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zotest::Bytes;
using zotest::ScriptedAnswer;
using zotest::TestPrinter;

// A query type that is neither the default 5 nor the 2 of the repeated request, so that
// a transport that hard-codes either shows.
constexpr std::uint32_t kObjectType = 9;
constexpr std::uint32_t kAskedOwnType = 0xFFFFFFFF;  // stands for kObjectType in the table

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

ScriptedAnswer tooSmall(std::uint32_t code, std::uint32_t needed) {
  ScriptedAnswer a = zotest::failure(code);
  a.reportedSize = needed;
  return a;
}

struct ExpectedRequest {
  std::uint32_t type;
  std::uint32_t bufferSize;
};

struct TransportCase {
  const char* name;
  friend void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
  std::vector<ScriptedAnswer> script;
  std::uint32_t result;
  std::optional<Bytes> reply;                // nullopt: the reply must be null
  std::optional<std::uint32_t> replyLength;  // nullopt: no defined value
  std::vector<ExpectedRequest> requests;
};

std::vector<TransportCase> transportCases() {
  return {
      // One request with a 4096-byte buffer and the object's own query type; the caller
      // gets exactly the reply's bytes.
      {"ShortReply",
       {zotest::reply(pattern(100, 1))},
       0,
       pattern(100, 1),
       100,
       {{kAskedOwnType, 4096}}},
      // A reply of exactly 4096 bytes still fits: a transport that takes 4096 as too
      // small would ask twice.
      {"ReplyFillsScratch",
       {zotest::reply(pattern(4096, 2))},
       0,
       pattern(4096, 2),
       4096,
       {{kAskedOwnType, 4096}}},
      // 234 with the needed size: one repeated request, under type 2, into a block of
      // exactly that size; the second reply is handed back without a copy.
      {"LongReplyMoreData",
       {zotest::reply(pattern(5000, 3)), zotest::reply(pattern(5000, 3))},
       0,
       pattern(5000, 3),
       5000,
       {{kAskedOwnType, 4096}, {2, 5000}}},
      // 2123 works like 234; the caller gets the length of the second reply even where it
      // is shorter than the first one announced.
      {"LongReplyInsufficientBuffer",
       {tooSmall(PRT_ERROR_INSUFFICIENT_BUFFER, 6000), zotest::reply(pattern(5800, 4))},
       0,
       pattern(5800, 4),
       5800,
       {{kAskedOwnType, 4096}, {2, 6000}}},
      // A failing first request: its code, a null reply, no second request.
      {"FirstRequestFails",
       {zotest::failure(5)},
       5,
       std::nullopt,
       std::nullopt,
       {{kAskedOwnType, 4096}}},
      // A failing repeated request: the block is released, null reply, length 0.
      {"RepeatedRequestFails",
       {zotest::reply(pattern(5000, 5)), zotest::failure(5)},
       5,
       std::nullopt,
       0,
       {{kAskedOwnType, 4096}, {2, 5000}}},
      // A second "too small" is handed to the caller; there is no third request.
      {"RepeatedRequestTooSmallAgain",
       {zotest::reply(pattern(5000, 6)), tooSmall(PRT_ERROR_MORE_DATA, 9000)},
       234,
       std::nullopt,
       0,
       {{kAskedOwnType, 4096}, {2, 5000}}},
      // A successful empty reply is a real (zero-length) block, not a null pointer.
      {"ZeroLengthReply", {zotest::reply({})}, 0, Bytes{}, 0, {{kAskedOwnType, 4096}}},
  };
}

class TransportTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportTest, SendsAndHandsBack) {
  const TransportCase& c = GetParam();
  zotest::ScriptedPort port;
  for (const auto& a : c.script) port->push(a);
  TestPrinter printer = zotest::printerOn(port);
  printer.setPrtQueryType(kObjectType);

  std::array<std::uint8_t, 3> request{0xA1, 0xB2, 0xC3};
  void* reply = reinterpret_cast<void*>(0x1);  // must be overwritten on every path
  std::uint32_t replyLength = 0xDEAD;
  const std::uint32_t result = printer.bidiQuery(0x8123, request.data(), 3, &reply, &replyLength);

  EXPECT_EQ(result, c.result);
  if (c.reply) {
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(replyLength, c.reply->size());
    EXPECT_EQ(
        Bytes(static_cast<std::uint8_t*>(reply), static_cast<std::uint8_t*>(reply) + replyLength),
        *c.reply);
  } else {
    EXPECT_EQ(reply, nullptr);
  }
  if (c.replyLength) {
    EXPECT_EQ(replyLength, *c.replyLength);
  }
  ::operator delete(reply);

  const auto sent = port->requests();
  ASSERT_EQ(sent.size(), c.requests.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t type =
        c.requests[i].type == kAskedOwnType ? kObjectType : c.requests[i].type;
    EXPECT_EQ(sent[i].computer, port.server());
    EXPECT_EQ(sent[i].device, port.port());
    EXPECT_EQ(sent[i].type, type);
    EXPECT_EQ(sent[i].command, 0x8123u);
    EXPECT_EQ(sent[i].request, Bytes(request.begin(), request.end()));
    EXPECT_EQ(sent[i].bufferSize, c.requests[i].bufferSize);
    EXPECT_FALSE(sent[i].isSet);
  }
  // The repeated request must not leave the object's query type changed.
  EXPECT_EQ(printer.getPrtQueryType(), kObjectType);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportTest, ::testing::ValuesIn(transportCases()),
                         zotest::CaseName());

TEST(Transport, QueryWithoutRequestPassesNoBytes) {
  zotest::ScriptedPort port;
  port->push(zotest::reply({1}));
  TestPrinter printer = zotest::printerOn(port);
  void* reply = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(printer.bidiQuery(0x800B, nullptr, 0, &reply, &length), 0u);
  ::operator delete(reply);
  ASSERT_EQ(port->requestCount(), 1u);
  EXPECT_TRUE(port->requests()[0].request.empty());
  EXPECT_EQ(port->requests()[0].type, 5u);  // a new object asks with type 5
}

TEST(Transport, EmptyNamesAreSentAsEmptyTexts) {
  // A default-constructed object has no port; the spooler sees two empty names.
  auto backend = std::make_shared<zotest::ScriptedBackend>("", "");
  backend->push(zotest::reply({7}));
  spooler::registerBackend("", "", backend);
  TestPrinter printer;
  void* reply = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(printer.bidiQuery(0x800B, nullptr, 0, &reply, &length), 0u);
  ::operator delete(reply);
  spooler::unregisterBackend("", "");
  EXPECT_EQ(backend->requestCount(), 1u);
}

TEST(Transport, SetUsesTypeTwoAndPassesTheCodeThrough) {
  zotest::ScriptedPort port;
  port->push(zotest::failure(77));
  TestPrinter printer = zotest::printerOn(port);
  printer.setPrtQueryType(kObjectType);
  std::array<std::uint8_t, 2> data{0x00, 0x4D};
  EXPECT_EQ(printer.bidiSet(0x904F, data.data(), 2), 77u);
  ASSERT_EQ(port->requestCount(), 1u);
  const auto sent = port->requests()[0];
  EXPECT_TRUE(sent.isSet);
  EXPECT_EQ(sent.type, 2u);
  EXPECT_EQ(sent.command, 0x904Fu);
  EXPECT_EQ(sent.request, (Bytes{0x00, 0x4D}));
  EXPECT_EQ(printer.getPrtQueryType(), kObjectType);
}

// A backend that allocates nothing while it answers, so that the allocation indices seen
// by the injector are the transport's own: 0 the scratch block, 1 the reply block.
class QuietBackend : public spooler::Backend {
 public:
  struct Answer {
    std::uint32_t result = 0;
    std::uint32_t length = 0;  // reply bytes, or the size reported with 234
  };
  void script(std::initializer_list<Answer> answers) {
    count_ = 0;
    used_ = 0;
    for (const auto& a : answers) answers_[count_++] = a;
  }
  std::size_t queries() const { return used_; }
  std::size_t sets() const { return sets_; }

  std::uint32_t query(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>,
                      std::uint8_t* buffer, std::uint32_t* length) override {
    if (used_ == count_) return 50001;
    const Answer a = answers_[used_++];
    if (a.result == PRT_ERROR_MORE_DATA) {
      *length = a.length;
      return a.result;
    }
    if (a.result != 0) return a.result;
    if (a.length > *length) {
      *length = a.length;
      return PRT_ERROR_MORE_DATA;
    }
    std::memset(buffer, 0x5A, a.length);
    *length = a.length;
    return 0;
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    ++sets_;
    return 0;
  }

 private:
  std::array<Answer, 4> answers_{};
  std::size_t count_ = 0;
  std::size_t used_ = 0;
  std::size_t sets_ = 0;
};

class TransportAllocation : public ::testing::Test {
 protected:
  TransportAllocation()
      : backend_(std::make_shared<QuietBackend>()),
        printer_(IString("QSRV"), IString("QUIET"), ZoPrtObj::netAccessNone, 0) {
    spooler::registerBackend("QSRV", "QUIET", backend_);
  }
  ~TransportAllocation() override { spooler::unregisterBackend("QSRV", "QUIET"); }

  std::uint32_t query(void** reply, std::uint32_t* length) {
    return printer_.bidiQuery(0x800D, nullptr, 0, reply, length);
  }

  std::shared_ptr<QuietBackend> backend_;
  TestPrinter printer_;
};

struct AllocationCase {
  const char* name;
  friend void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }
  std::uint32_t replyLength;  // more than 4096 takes the repeated request
  std::size_t failingAllocation;
  std::size_t queriesMade;
  std::optional<std::uint32_t> lengthAfter;
};

class TransportAllocationFailure : public TransportAllocation,
                                   public ::testing::WithParamInterface<AllocationCase> {};

// Each failed allocation gives 8 and a null reply, and nothing stays allocated (the
// sanitizer build's leak check sees to the last part).
TEST_P(TransportAllocationFailure, GivesEightAndNoReply) {
  const AllocationCase& c = GetParam();
  backend_->script({{0, c.replyLength}, {0, c.replyLength}});
  void* reply = reinterpret_cast<void*>(0x1);
  std::uint32_t length = 0;
  std::uint32_t result = 0;
  bool fired = false;
  {
    zotest::FailAllocation fail(c.failingAllocation);
    result = query(&reply, &length);
    fired = fail.fired();
  }
  EXPECT_TRUE(fired);
  EXPECT_EQ(result, 8u);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(backend_->queries(), c.queriesMade);
  if (c.lengthAfter) {
    EXPECT_EQ(length, *c.lengthAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportAllocationFailure,
    ::testing::ValuesIn(std::vector<AllocationCase>{
        // No scratch block: nothing is sent.
        {"ScratchBlock", 100, 0, 0, std::nullopt},
        // No copy of a short reply.
        {"ReplyCopy", 100, 1, 1, std::nullopt},
        // No block for the repeated request: it is not sent, and the length is 0.
        {"RepeatedRequestBlock", 5000, 1, 1, 0u},
    }),
    zotest::CaseName());

// A short and a long reply each cost the scratch block and one reply block, nothing more.
TEST_F(TransportAllocation, TwoAllocationsPerQuery) {
  for (std::uint32_t size : {100u, 5000u}) {
    SCOPED_TRACE(size);
    backend_->script({{0, size}, {0, size}});
    void* reply = nullptr;
    std::uint32_t length = 0;
    std::size_t allocations = 0;
    {
      zotest::CountAllocations count;
      ASSERT_EQ(query(&reply, &length), 0u);
      allocations = count.count();
    }
    EXPECT_EQ(allocations, 2u);
    EXPECT_EQ(length, size);
    ::operator delete(reply);
  }
}

TEST_F(TransportAllocation, SetAllocatesNothing) {
  std::size_t allocations = 0;
  {
    zotest::CountAllocations count;
    EXPECT_EQ(printer_.bidiSet(0x9057, nullptr, 0), 0u);
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(backend_->sets(), 1u);
}

TEST(ZoPrtObjNew, GivesNullWhenTheAllocatorHasNoMemory) {
  void* block = reinterpret_cast<void*>(0x1);
  {
    zotest::FailAllocation fail(0);
    block = zoPrtObjNew(64);
  }
  EXPECT_EQ(block, nullptr);
  block = zoPrtObjNew(0);  // a zero-size block is a real block
  EXPECT_NE(block, nullptr);
  ::operator delete(block);
}

TEST(ByteSwap, ReversesTheBytesInPlace) {
  std::array<std::uint8_t, 2> two{0x12, 0x34};
  unsigned short half = 0;
  std::memcpy(&half, two.data(), 2);
  twoByteSwap(&half);
  std::memcpy(two.data(), &half, 2);
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x34, 0x12}));

  std::array<std::uint8_t, 4> four{0x12, 0x34, 0x56, 0x78};
  std::uint32_t word = 0;
  std::memcpy(&word, four.data(), 4);
  fourByteSwap(&word);
  std::memcpy(four.data(), &word, 4);
  EXPECT_EQ(four, (std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
}

TEST(ByteSwap, HighBitsSurvive) {
  // A swap done in a signed type would spread the sign bit.
  unsigned short half = 0x80FF;
  twoByteSwap(&half);
  EXPECT_EQ(half, 0xFF80);
  std::uint32_t word = 0xFF000080u;
  fourByteSwap(&word);
  EXPECT_EQ(word, 0x800000FFu);
  fourByteSwap(&word);
  EXPECT_EQ(word, 0xFF000080u);
}

}  // namespace
