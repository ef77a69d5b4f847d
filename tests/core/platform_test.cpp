// The platform stand-ins where they can go wrong: text positions and words, windows and
// their events, the lock, threads, the sleep hook, the notification poster and the
// spooler's registry and buffer contract.

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <classlib/ievent_data.hpp>
#include <classlib/istring.hpp>
#include <classlib/ithread.hpp>
#include <classlib/ivbase.hpp>
#include <classlib/iwindow.hpp>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <spooler/backend.hpp>
#include <string>
#include <thread>
#include <vector>
#include <zoutils/zoutils.hpp>

namespace {

using namespace std::chrono_literals;

// Every wait on another thread ends at this deadline at the latest.
constexpr auto kDeadline = 10s;

// Supplies the last part of a parameterized test's name, so a failure reads
// Cases/WordIndex.FindsWholeWords/StartPastTheLast instead of ending in an index. gtest wants
// these names unique within a suite and made of ASCII letters and digits, which is why the name
// column holds run-together words.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

// --- IString ---

TEST(IString, CountsBytesIncludingZeros) {
  // The three-argument constructor is given a length, so the zero in the middle counts as an
  // ordinary byte and the text is 3 long.
  const char bytes[] = {'a', 0, 'b'};
  IString text(bytes, 3, ' ');
  EXPECT_EQ(text.length(), 3u);
  // A stored zero byte and a position outside the text both read as 0, so only length() can tell
  // the two apart.
  EXPECT_EQ(text.charAt(2), 0);
  EXPECT_EQ(text.charAt(3), 'b');
  EXPECT_EQ(IString("a\0b").length(), 1u);  // from a terminated text: up to the terminator
  EXPECT_EQ(IString(static_cast<const char*>(nullptr)).length(), 0u);
  EXPECT_EQ(IString(nullptr, 2, ' '), IString("  "));  // no buffer: the fill bytes
}

// Both ends are probed because an index counting from zero would pass for some positions in the
// middle and fail only at the edges.
TEST(IString, PositionsCountFromOne) {
  IString text("abc");
  EXPECT_EQ(text.charAt(1), 'a');
  EXPECT_EQ(text.charAt(3), 'c');
  EXPECT_EQ(text.charAt(0), 0);  // before the first byte
  EXPECT_EQ(text.charAt(4), 0);  // after the last
}

TEST(IString, EqualityWantsSameLengthAndBytes) {
  EXPECT_EQ(IString("VUDARE"), IString("VUDARE"));
  EXPECT_NE(IString("VUDARE"), IString("vudare"));
  EXPECT_NE(IString("VUDARE"), IString("VUDAR"));
  // A comparison that stops at the first zero byte would call these two equal. The lengths, 2
  // against 1, have to separate them.
  const char withZero[] = {'V', 0};
  EXPECT_NE(IString(withZero, 2, ' '), IString("V"));
  EXPECT_EQ(IString("SRV") + IString("PORT"), IString("SRVPORT"));
}

struct WordIndexCase {
  const char* name;
  // gtest finds PrintTo by argument-dependent lookup. Without it a failing case would be printed
  // as the raw bytes of the struct, mostly pointer values that say nothing.
  friend void PrintTo(const WordIndexCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  const char* phrase;
  // Both numbers count words from one. A start of 0 is taken as 1, and an expected 0 means the
  // phrase was not found.
  std::size_t start;
  std::size_t expected;
};

class WordIndex : public ::testing::TestWithParam<WordIndexCase> {};

// The result is a word number, not a byte position: in "ENG 1.2 INA 3.4" the word INA is the third
// word although it begins at byte 9. It counts from the beginning of the text even with a later
// start, so "A x A y" searched from word 2 gives 3.
TEST_P(WordIndex, FindsWholeWords) {
  const auto& c = GetParam();
  EXPECT_EQ(IString(c.text).indexOfWord(IString(c.phrase), c.start), c.expected);
}

// A phrase is compared word by word, so the kind and number of blanks between words do not matter:
// "b c" matches in "a\tb  c". A phrase without words finds nothing, rather than matching at the
// start.
INSTANTIATE_TEST_SUITE_P(Cases, WordIndex,
                         ::testing::ValuesIn(std::vector<WordIndexCase>{
                             {"First", "ENG 1.2 INA 3.4", "ENG", 1, 1},
                             {"Later", "ENG 1.2 INA 3.4", "INA", 1, 3},
                             // Whole words only: "ENG" is not found inside "ENGB".
                             {"NotInsideAWord", "ENGB 1.0 ENG 2.0", "ENG", 1, 3},
                             {"FromAStartWord", "A x A y", "A", 2, 3},
                             {"StartOnTheMatch", "A x A y", "A", 3, 3},
                             {"StartPastTheLast", "A x A y", "A", 4, 0},
                             {"StartZeroMeansOne", "A x", "A", 0, 1},
                             {"Phrase", "CONT 1 FLKER 2", "FLKER 2", 1, 3},
                             {"PhraseAcrossOtherSpace", "a\tb  c", "b c", 1, 2},
                             {"PhrasePartly", "a b c", "b d", 1, 0},
                             {"LetterCaseCounts", "Eng eng", "eng", 1, 2},
                             {"None", "a b", "c", 1, 0},
                             {"EmptyPhrase", "a b", "", 1, 0},
                             {"BlankPhrase", "a b", "  ", 1, 0},
                             {"EmptyText", "", "a", 1, 0},
                         }),
                         CaseName());

struct WordsCase {
  const char* name;
  friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  // A word number counting from one. Zero, or a number past the last word, gives an empty text
  // instead of being moved into range.
  std::size_t first;
  std::size_t count;
  const char* expected;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

// The chosen words are joined by one blank whatever stood between them: the first two words of "a
// \t b  c" come back as "a b".
TEST_P(Words, TakesWordsByNumber) {
  const auto& c = GetParam();
  EXPECT_EQ(IString(c.text).words(c.first, c.count), IString(c.expected));
}

// In the HugeCount row, 2 plus the largest size_t wraps around to 1. An end computed by plain
// addition would lie before the start and yield nothing, where all words from the second on are
// expected.
INSTANTIATE_TEST_SUITE_P(Cases, Words,
                         ::testing::ValuesIn(std::vector<WordsCase>{
                             {"One", " a  b c ", 2, 1, "b"},
                             {"TwoJoinedByABlank", "a \t b  c", 1, 2, "a b"},
                             {"PastTheEndStopsAtTheLast", "a b c", 2, 5, "b c"},
                             // A count that would wrap around when added to the start word.
                             {"HugeCount", "a b c", 2, std::numeric_limits<std::size_t>::max(),
                              "b c"},
                             {"WordZero", "a b", 0, 1, ""},
                             {"PastTheLastWord", "a b", 3, 1, ""},
                             {"CountZero", "a b", 1, 0, ""},
                         }),
                         CaseName());

// Leading and trailing white space makes no empty words, and a tab separates as a blank does.
// Numbers outside 1 to 3 give an empty text.
TEST(IString, WordByNumber) {
  IString text("  ENG  1.23\tINA ");
  EXPECT_EQ(text.numWords(), 3u);
  EXPECT_EQ(text.word(1), IString("ENG"));
  EXPECT_EQ(text.word(3), IString("INA"));
  EXPECT_EQ(text.word(4), IString(""));
  EXPECT_EQ(text.word(0), IString(""));
}

// strip() changes the object in place and also returns the result, so both ways of using it are
// exercised. In the last part 5 bytes lose the two outer blanks and 3 remain, the zero among them.
TEST(IString, StripRemovesOuterWhiteSpaceOnly) {
  IString text(" \t SRV PORT 1 \r\n");
  text.strip();
  EXPECT_EQ(text, IString("SRV PORT 1"));
  IString blank("   ");
  EXPECT_EQ(blank.strip(), IString(""));
  const char inner[] = {' ', 'a', 0, 'b', ' '};
  IString withZero(inner, 5, ' ');
  withZero.strip();
  EXPECT_EQ(withZero.length(), 3u);  // a zero byte is not white space
}

// --- Windows and events ---

TEST(WindowHandle, ValidOnlyWhileTheWindowExists) {
  // A default handle belongs to no window, so code may hold one before a window is known and has
  // to test it.
  EXPECT_FALSE(IWindowHandle().isValid());
  IWindowHandle kept;
  {
    // The handle is copied out of the inner scope on purpose: it outlives the window, and validity
    // has to follow the window, not the handle object.
    IWindow window;
    kept = window.handle();
    EXPECT_TRUE(kept.isValid());
  }
  EXPECT_FALSE(kept.isValid());
  // A handle that no window ever had.
  IWindow other;
  EXPECT_FALSE(IWindowHandle(other.handle().id() + 1000).isValid());
  // A new window never gets the handle of a destroyed one.
  EXPECT_NE(other.handle(), kept);
}

TEST(WindowEvents, WaitTimesOutWhenNothingCame) {
  IWindow window;
  // Only the lower bound is checked, since a loaded machine may wake the thread late. The steady
  // clock keeps a change of the system time out of the measurement.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(window.waitEvent(30ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_FALSE(window.pollEvent().has_value());
}

TEST(WindowEvents, ArriveInOrderFromAnotherThread) {
  IWindow window;
  const IWindowHandle handle = window.handle();
  // Only the address travels in the event data. The test compares pointers and never reads the
  // value, but the variable has to live until the poster thread has been joined.
  int payload = 0;
  std::thread poster([handle, &payload] {
    for (unsigned short code = 1; code <= 3; ++code)
      EXPECT_TRUE(postZoNotificationEvent(handle, 9, code, IEventData(&payload), 40u + code));
  });
  // The reader may get here before anything is posted, hence the wait instead of a poll. Codes 1,
  // 2, 3 pair with extras 41, 42, 43, so a swapped, lost or repeated event shows up in either
  // value.
  for (unsigned short code = 1; code <= 3; ++code) {
    auto event = window.waitEvent(kDeadline);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->message, ZO_NOTIFICATION_MESSAGE);
    EXPECT_EQ(event->kind, 9);
    EXPECT_EQ(event->code, code);
    EXPECT_EQ(event->data.asPointer(), &payload);
    EXPECT_EQ(event->extra, 40u + code);
  }
  poster.join();
}

// The false result is how a poster learns that its event went nowhere. Two kinds of handle are
// tried: one whose window has been destroyed, and one that never named a window.
TEST(WindowEvents, PostingToAGoneWindowIsDroppedAndDoesNotBlock) {
  IWindowHandle gone;
  {
    IWindow window;
    gone = window.handle();
  }
  EXPECT_FALSE(postZoNotificationEvent(gone, 10, 0, IEventData(), 0));
  EXPECT_FALSE(postZoNotificationEvent(IWindowHandle(), 10, 0, IEventData(), 0));
}

TEST(WindowEvents, PostingNeverWaitsForTheReader) {
  IWindow window;
  // Nobody reads; a thousand posts must all be queued without waiting.
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(postZoNotificationEvent(window.handle(), 9, 0, IEventData(), 0));
  // The loop ends at the first empty result. Equal events must not be merged either, so exactly a
  // thousand have to come out.
  int count = 0;
  while (window.pollEvent()) ++count;
  EXPECT_EQ(count, 1000);
}

// --- The lock ---

TEST(Lock, TimesOutWhileAnotherThreadHoldsIt) {
  // The argument of lock() limits the wait: -1 waits without limit, 0 takes the lock only if it is
  // free at once, and a positive value gives up after a while and returns false.
  ILockableResource resource;
  ASSERT_TRUE(resource.lock(-1));
  EXPECT_TRUE(resource.isLocked());  // asked by the holder itself
  // launch::async forces a second thread. With the default policy the call could be deferred until
  // get() and run on this thread, which would test something else.
  auto other = std::async(std::launch::async, [&] { return resource.lock(20); });
  EXPECT_FALSE(other.get());
  resource.unlock();
  EXPECT_FALSE(resource.isLocked());
  // A zero wait succeeds only if the release took effect at once and the attempt that timed out
  // left nothing behind.
  EXPECT_TRUE(resource.lock(0));
  resource.unlock();
}

// The waiter may reach its lock() before or after the release, and both orders must end with the
// lock taken. A missed wake-up would show as a join() that never returns.
TEST(Lock, WaitWithoutLimitEndsWhenReleased) {
  ILockableResource resource;
  ASSERT_TRUE(resource.lock(-1));
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_TRUE(resource.lock(-1));
    taken = true;
    resource.unlock();
  });
  resource.unlock();
  waiter.join();
  EXPECT_TRUE(taken);
}

// A std::mutex may be unlocked only by the thread that locked it, so the lock cannot simply
// forward to one.
TEST(Lock, AnotherThreadMayRelease) {
  // The application may take the lock on one thread (to pause a transfer) and release it
  // on another.
  ILockableResource resource;
  ASSERT_TRUE(resource.lock(-1));
  std::thread([&] { resource.unlock(); }).join();
  EXPECT_TRUE(resource.lock(0));
  resource.unlock();
}

// The holder's second attempt fails after its limit instead of being counted, so one unlock() is
// enough afterwards. With -1 in its place this thread would wait for itself for ever.
TEST(Lock, IsNotRecursive) {
  ILockableResource resource;
  ASSERT_TRUE(resource.lock(-1));
  EXPECT_FALSE(resource.lock(10));
  resource.unlock();
}

// --- Threads ---

// A thread function that waits until the test lets it finish and says when it is gone.
class GatedRun : public IThreadFn {
 public:
  // The promise and the flag are shared because the object may be deleted on the other thread
  // while the test still reads them. A flag inside the object would die with it.
  GatedRun(std::shared_ptr<std::promise<void>> started, std::shared_future<void> gate,
           std::shared_ptr<std::atomic<bool>> destroyed)
      : started_(std::move(started)), gate_(std::move(gate)), destroyed_(std::move(destroyed)) {}
  ~GatedRun() override { *destroyed_ = true; }
  // The start is reported before the wait, so the test can be sure the thread is inside run()
  // while the gate is closed. A promise can be set only once, so one object is good for one run.
  void run() override {
    started_->set_value();
    gate_.wait();
  }

 private:
  std::shared_ptr<std::promise<void>> started_;
  std::shared_future<void> gate_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

TEST(Thread, KeepsItsFunctionAliveUntilRunReturns) {
  auto started = std::make_shared<std::promise<void>>();
  auto startedFuture = started->get_future();
  std::promise<void> gate;
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  {
    // Constructing the IThread already starts it; no separate start call follows. The closing
    // brace then drops both the caller's reference and the thread object.
    IReference<IThreadFn> fn(new GatedRun(started, gate.get_future().share(), destroyed));
    IThread thread(fn);
  }  // the caller's reference and the thread object are gone; the thread runs on
  ASSERT_EQ(startedFuture.wait_for(kDeadline), std::future_status::ready);
  // run() is still blocked at the gate, so nothing but a reference held on behalf of the running
  // thread can keep the object alive here.
  EXPECT_FALSE(*destroyed);
  gate.set_value();
  // The function is destroyed some time after run() returns and no future reports that moment, so
  // the flag is polled up to the deadline.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!*destroyed && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_TRUE(*destroyed);
}

TEST(Thread, ReferencesCountUses) {
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  std::promise<void> gate;
  // The raw pointer is kept just to ask for the count. References own the object, so it must not
  // be used after the block.
  auto* fn = new GatedRun(started, gate.get_future().share(), destroyed);
  {
    // The count goes from 1 to 2 with the copy and back to 1 with the reset. The object is deleted
    // when b leaves the block and the count reaches 0. No thread runs it, so the gate stays
    // closed.
    IReference<IThreadFn> a(fn);
    IReference<IThreadFn> b = a;
    EXPECT_EQ(fn->useCount(), 2u);
    a.reset();
    EXPECT_FALSE(*destroyed);
  }
  EXPECT_TRUE(*destroyed);
}

// --- Sleep ---

TEST(Sleep, HookReplacesTheSleepAndCanBeRemoved) {
  std::vector<unsigned long> slept;
  // The hook holds slept by reference, so it has to be taken out before that vector goes away.
  // Setting a hook returns the one before it, which is put back below.
  auto previous = ICurrentThread::setSleepHook([&](unsigned long ms) { slept.push_back(ms); });
  ICurrentThread::sleep(500);
  ICurrentThread::sleep(7);
  auto mine = ICurrentThread::setSleepHook(previous);
  EXPECT_EQ(slept, (std::vector<unsigned long>{500, 7}));
  EXPECT_TRUE(static_cast<bool>(mine));  // setSleepHook handed back the hook it replaced
  const auto before = std::chrono::steady_clock::now();
  ICurrentThread::sleep(20);  // a real sleep again
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

// --- The spooler ---

TEST(Spooler, UnknownPortHasItsOwnCode) {
  std::array<std::uint8_t, 16> buffer{};
  // The length works both ways: the caller passes the capacity of the buffer in it and reads the
  // size of the reply from it afterwards.
  std::uint32_t length = buffer.size();
  const std::uint32_t code =
      PrtQuery("NOSERVER", "NOPORT", 5, 0x800B, nullptr, 0, buffer.data(), &length);
  EXPECT_EQ(code, PRT_ERROR_UNKNOWN_PORT);
  EXPECT_NE(code, 0u);
  // Never one of the codes that make the transport ask again.
  EXPECT_NE(code, PRT_ERROR_MORE_DATA);
  EXPECT_NE(code, PRT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(PrtSet("NOSERVER", "NOPORT", 2, 0x9040, nullptr, 0), PRT_ERROR_UNKNOWN_PORT);
}

// Answers with a reply of a chosen size and records what it was asked.
class SizedBackend : public spooler::ReplyBackend {
 public:
  explicit SizedBackend(std::size_t size) : size_(size) {}
  // The request is copied because the span only views the caller's memory, which in the fixture is
  // a local array gone by the time the test looks. The filling 0xAB differs from the zeroed
  // buffers, so written bytes can be recognised.
  Answer answer(std::uint32_t type, std::uint32_t command,
                std::span<const std::uint8_t> request) override {
    lastType = type;
    lastCommand = command;
    lastRequest.assign(request.begin(), request.end());
    return Answer{0, std::vector<std::uint8_t>(size_, 0xAB)};
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
  std::uint32_t lastType = 0;
  std::uint32_t lastCommand = 0;
  std::vector<std::uint8_t> lastRequest;

 private:
  std::size_t size_;
};

// Breaks the contract: claims success with more bytes than the buffer holds.
class LyingBackend : public spooler::Backend {
 public:
  // Raises the capacity it was given by 100 and reports success, but writes no byte, so the false
  // claim can be tested without damaging memory.
  std::uint32_t query(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>, std::uint8_t*,
                      std::uint32_t* length) override {
    *length += 100;
    return 0;
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
};

// The tests here share one server and port name, and a registration outlasts the test body. The
// destructor therefore removes it, or the next test would find the previous backend. Removing a
// name that is already gone merely returns false.
class SpoolerPort : public ::testing::Test {
 protected:
  void attach(std::shared_ptr<spooler::Backend> backend) {
    spooler::registerBackend("SPSRV", "SPPORT", std::move(backend));
  }
  ~SpoolerPort() override { spooler::unregisterBackend("SPSRV", "SPPORT"); }
  // Type, command and the two request bytes are fixed so that a test can compare them with what
  // the backend recorded.
  std::uint32_t query(std::uint8_t* buffer, std::uint32_t* length) {
    std::array<std::uint8_t, 2> request{0x00, 0x4D};
    return PrtQuery("SPSRV", "SPPORT", 7, 0x904E, request.data(), 2, buffer, length);
  }
};

// A reply of exactly the capacity still fits. The array has one byte more than the length admits,
// and that last byte has to keep its zero.
TEST_F(SpoolerPort, ReplyThatFitsIsWrittenWithItsLength) {
  auto backend = std::make_shared<SizedBackend>(16);
  attach(backend);
  std::array<std::uint8_t, 17> buffer{};
  std::uint32_t length = 16;
  EXPECT_EQ(query(buffer.data(), &length), 0u);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(buffer[15], 0xAB);
  EXPECT_EQ(buffer[16], 0x00);  // not one byte more
  EXPECT_EQ(backend->lastType, 7u);
  EXPECT_EQ(backend->lastCommand, 0x904Eu);
  EXPECT_EQ(backend->lastRequest, (std::vector<std::uint8_t>{0x00, 0x4D}));
}

// One byte too many is the smallest misfit. The reported 17 lets a caller come back with a large
// enough buffer, and the untouched first byte shows that no partial reply was copied.
TEST_F(SpoolerPort, ReplyThatDoesNotFitWritesNothingAndTellsTheSize) {
  attach(std::make_shared<SizedBackend>(17));
  std::array<std::uint8_t, 16> buffer{};
  std::uint32_t length = 16;
  EXPECT_EQ(query(buffer.data(), &length), PRT_ERROR_MORE_DATA);
  EXPECT_EQ(length, 17u);
  EXPECT_EQ(buffer[0], 0x00);
}

// The backend overwrites the length, so its claim has to be held against the capacity from before
// the call: 8 went in and 108 came out. A caller that believed the success code would read 100
// bytes past its buffer.
TEST_F(SpoolerPort, BackendClaimingMoreThanTheBufferIsTurnedIntoMoreData) {
  attach(std::make_shared<LyingBackend>());
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t length = 8;
  EXPECT_EQ(query(buffer.data(), &length), PRT_ERROR_MORE_DATA);
  EXPECT_EQ(length, 108u);
}

// The reply sizes 1 and 2 mark which backend answered.
TEST_F(SpoolerPort, LaterRegistrationReplacesAndRemovalForgets) {
  attach(std::make_shared<SizedBackend>(1));
  attach(std::make_shared<SizedBackend>(2));
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t length = 8;
  EXPECT_EQ(query(buffer.data(), &length), 0u);
  EXPECT_EQ(length, 2u);
  EXPECT_TRUE(spooler::unregisterBackend("SPSRV", "SPPORT"));
  EXPECT_FALSE(spooler::unregisterBackend("SPSRV", "SPPORT"));
  // The query above left 2 in the length, so the capacity is set again.
  length = 8;
  EXPECT_EQ(query(buffer.data(), &length), PRT_ERROR_UNKNOWN_PORT);
}

TEST_F(SpoolerPort, NamesAreMatchedExactly) {
  attach(std::make_shared<SizedBackend>(1));
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t length = 8;
  EXPECT_EQ(PrtQuery("spsrv", "SPPORT", 5, 1, nullptr, 0, buffer.data(), &length),
            PRT_ERROR_UNKNOWN_PORT);
  EXPECT_EQ(PrtQuery("SPSRV", "SPPORT ", 5, 1, nullptr, 0, buffer.data(), &length),
            PRT_ERROR_UNKNOWN_PORT);
}

// A null request goes with length 0, as in other calls here. With length 4 it would hand the
// backend a span over memory that is not there, so both entry points refuse it.
TEST_F(SpoolerPort, RequestPointerMustBackItsLength) {
  attach(std::make_shared<SizedBackend>(1));
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t length = 8;
  EXPECT_EQ(PrtQuery("SPSRV", "SPPORT", 5, 1, nullptr, 4, buffer.data(), &length),
            PRT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PrtSet("SPSRV", "SPPORT", 2, 1, nullptr, 4), PRT_ERROR_INVALID_PARAMETER);
}

TEST(SpoolerRegistry, ManyThreadsQueryWhileOthersRegister) {
  // Lookups and registrations from several threads at once; the thread sanitizer build
  // shows a race, the others at least that nothing breaks.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number is captured by value because the loop variable moves on while the threads start.
    // Each thread queries a port of its own, and all four keep replacing the same SHARED entry.
    threads.emplace_back([t] {
      const std::string port = "RACE" + std::to_string(t);
      spooler::registerBackend("RSRV", port, std::make_shared<SizedBackend>(4));
      std::array<std::uint8_t, 8> buffer{};
      for (int i = 0; i < 2000; ++i) {
        // Each reply overwrites the length with 4, so it is set inside the loop to offer the full
        // buffer every time.
        std::uint32_t length = 8;
        EXPECT_EQ(PrtQuery("RSRV", port.c_str(), 5, 1, nullptr, 0, buffer.data(), &length), 0u);
        spooler::registerBackend("RSRV", "SHARED", std::make_shared<SizedBackend>(1));
      }
      spooler::unregisterBackend("RSRV", port);
    });
  }
  // All threads have to end before SHARED is removed, or one of them could register it again
  // afterwards.
  for (auto& t : threads) t.join();
  spooler::unregisterBackend("RSRV", "SHARED");
}

}  // namespace
