// The simulated printer whose state lives in a file: one lock, load and save per
// exchange, so that printers on one file see each other's changes at once, and a state
// that cannot be saved makes the exchange fail.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <printersim/persistent_printer.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr std::uint32_t kReadVariable = 0x904E;
constexpr std::uint32_t kSetVariable = 0x904F;
constexpr std::uint32_t kPortDescription = 0xA009;

class PersistentPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zoprt-persist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "printer.json").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  static std::uint32_t setVariable(zosim::SimulatedPrinter& printer, std::uint16_t id,
                                   const Bytes& value) {
    Bytes request = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    request.insert(request.end(), value.begin(), value.end());
    return printer.set(0, kSetVariable, request);
  }
  // The value as the printer answers it; empty with *result set when the read failed.
  static Bytes variable(zosim::SimulatedPrinter& printer, std::uint16_t id,
                        std::uint32_t* result = nullptr) {
    const Bytes request = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    zosim::Answer answer = printer.answer(0, kReadVariable, request);
    if (result != nullptr) *result = answer.result;
    if (answer.result != 0 || answer.reply.size() < 2) return {};
    return Bytes(answer.reply.begin() + 2, answer.reply.end());
  }
  std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  fs::path dir;
  std::string path;
};

// Two printers on one file stand for two runs of the tool on one port: a change made
// through either is seen by the other's next exchange, both ways, with no lock held in
// between (each exchange would otherwise wait for the other printer's lock).
TEST_F(PersistentPrinterTest, PrintersOnOneFileSeeEachOthersChanges) {
  zosim::PersistenceOptions quick;
  quick.lockTimeout = milliseconds(500);
  zosim::PersistentPrinter first(zosim::Model::Bidi, path, quick);
  zosim::PersistentPrinter second(zosim::Model::Bidi, path, quick);
  ASSERT_EQ(setVariable(first, 0x0030, {0x0A, 0x0B}), 0u) << first.lastError();
  EXPECT_EQ(variable(second, 0x0030), (Bytes{0x0A, 0x0B})) << second.lastError();
  ASSERT_EQ(setVariable(second, 0x0030, {0x0C}), 0u) << second.lastError();
  EXPECT_EQ(variable(first, 0x0030), (Bytes{0x0C})) << first.lastError();
  EXPECT_EQ(first.failureCount() + second.failureCount(), 0u);
}

// A query that changes nothing neither writes the file nor creates it: a watch must not
// rewrite the file on every poll, and a look at a fresh port leaves nothing behind.
TEST_F(PersistentPrinterTest, QueryThatChangesNothingWritesNothing) {
  zosim::PersistentPrinter printer(zosim::Model::Bidi, path);
  EXPECT_EQ(printer.answer(0, kPortDescription, {}).result, 0u);
  EXPECT_FALSE(fs::exists(path));

  ASSERT_EQ(setVariable(printer, 0x0030, {0x01}), 0u) << printer.lastError();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(variable(printer, 0x0030), (Bytes{0x01}));
  EXPECT_EQ(printer.answer(0, kPortDescription, {}).result, 0u);
  // A set to the value it already has changes nothing either.
  ASSERT_EQ(setVariable(printer, 0x0030, {0x01}), 0u) << printer.lastError();
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The file's directory is removed once the printer has resolved it, so no new file can
// be made there, whoever runs the test: the set fails with the save's code, the message
// says so, and the printer answers the old value afterwards (the change did not happen).
TEST_F(PersistentPrinterTest, SetThatCannotBeSavedFailsAndIsUndone) {
  const fs::path inner = dir / "inner";
  path = (inner / "printer.json").string();
  zosim::PersistentPrinter printer(zosim::Model::Bidi, path);
  const Bytes factory = variable(printer, 0x0030);
  ASSERT_FALSE(factory.empty()) << printer.lastError();
  fs::remove_all(inner);

  EXPECT_EQ(setVariable(printer, 0x0030, {0x00, 0x99}), zosim::kStateWriteFailed);
  EXPECT_NE(printer.lastError().find("cannot save the printer state " + path), std::string::npos)
      << printer.lastError();
  EXPECT_EQ(printer.failureCount(), 1u);
  EXPECT_EQ(variable(printer, 0x0030), factory);
}

// A file that is refused makes every exchange fail with a message, and it is never
// written over, not even by a change that would have been saved.
TEST_F(PersistentPrinterTest, RefusedFileFailsEveryExchangeAndIsKept) {
  const std::string broken =
      R"({"format": "zoprt-printer-state", "version": 1, "model": "augbidi"})";
  write(broken);
  zosim::PersistentPrinter printer(zosim::Model::Bidi, path);
  EXPECT_EQ(printer.answer(0, kPortDescription, {}).result, zosim::kStateInvalid);
  EXPECT_NE(printer.lastError().find("written for the augbidi model"), std::string::npos)
      << printer.lastError();
  EXPECT_EQ(setVariable(printer, 0x0030, {0x01}), zosim::kStateInvalid);
  EXPECT_EQ(contents(), broken);
}

TEST_F(PersistentPrinterTest, TransactionSavesOrRefusesAsAWhole) {
  zosim::PersistentPrinter printer(zosim::Model::Bidi, path);
  EXPECT_EQ(printer.transaction([](zosim::PrinterState& state, std::string* error) {
    return zosim::applyStatusScenario(state.status, "paper-jam", error);
  }),
            0u)
      << printer.lastError();
  zosim::PersistentPrinter other(zosim::Model::Bidi, path);
  std::string scenario;
  EXPECT_EQ(other.transaction([&](zosim::PrinterState& state, std::string*) {
    scenario = state.status.scenario;
    return true;
  }),
            0u);
  EXPECT_EQ(scenario, "paper-jam");

  // A refused change leaves both the state and the file as they were.
  const std::string before = contents();
  EXPECT_EQ(printer.transaction([](zosim::PrinterState& state, std::string* error) {
    state.panel.locked = true;
    return zosim::applyStatusScenario(state.status, "no-such-scenario", error);
  }),
            zosim::kStateChangeRefused);
  EXPECT_NE(printer.lastError().find("no-such-scenario"), std::string::npos) << printer.lastError();
  EXPECT_EQ(contents(), before);
  auto guard = printer.lock();
  EXPECT_FALSE(printer.state().panel.locked);
}

// While another holder keeps the lock, an exchange waits, says so once after the notice
// delay, and goes on as soon as the lock is free; with a short time-out it gives up.
TEST_F(PersistentPrinterTest, ExchangeWaitsForAHeldLockAndSaysSoOnce) {
  zosim::StateFile holder(path);
  std::string error;
  ASSERT_EQ(holder.acquire(&error), 0u) << error;

  std::atomic<int> notices{0};
  zosim::PersistenceOptions options;
  options.waitNotice = milliseconds(20);
  options.onWait = [&] { ++notices; };
  zosim::PersistentPrinter printer(zosim::Model::Bidi, path, options);
  std::atomic<bool> done{false};
  std::uint32_t result = 1;
  std::thread exchange([&] {
    result = setVariable(printer, 0x0030, {0x42});
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (notices == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(done);
  holder.unlock();
  exchange.join();
  EXPECT_EQ(result, 0u) << printer.lastError();
  EXPECT_EQ(notices, 1);

  ASSERT_EQ(holder.acquire(&error), 0u) << error;
  zosim::PersistenceOptions impatient;
  impatient.lockTimeout = milliseconds(50);
  zosim::PersistentPrinter other(zosim::Model::Bidi, path, impatient);
  EXPECT_EQ(setVariable(other, 0x0030, {0x43}), zosim::kStateLockFailed);
  EXPECT_NE(other.lastError().find("another zoprt is using it"), std::string::npos)
      << other.lastError();
}

// Threads of one process share one printer object, and printers of one file share the
// file: however their exchanges interleave, every set lasts.
TEST_F(PersistentPrinterTest, ConcurrentSetsThroughSeveralPrintersLoseNoChange) {
  constexpr std::size_t kThreads = 6;
  const auto ids = zosim::modelVariables(zosim::Model::Bidi);
  zosim::PersistentPrinter shared(zosim::Model::Bidi, path);
  std::vector<std::uint32_t> results(kThreads, 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      zosim::PersistentPrinter own(zosim::Model::Bidi, path);
      zosim::SimulatedPrinter& printer =
          i % 2 == 0 ? static_cast<zosim::SimulatedPrinter&>(shared) : own;
      std::uint32_t worst = 0;
      for (std::size_t round = 0; round < 3; ++round)
        worst |= setVariable(printer, ids[i * 3 + round], {0xEE, static_cast<std::uint8_t>(i)});
      results[i] = worst;
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 0u) << i;
  zosim::PersistentPrinter reader(zosim::Model::Bidi, path);
  for (std::size_t i = 0; i < kThreads * 3; ++i)
    EXPECT_EQ(variable(reader, ids[i]), (Bytes{0xEE, static_cast<std::uint8_t>(i / 3)})) << i;
}

TEST(StateResultText, NamesEveryCodeOfItsRangeAndNoOther) {
  for (std::uint32_t code = zosim::kStateLockFailed; code <= zosim::kStateChangeRefused; ++code)
    EXPECT_NE(zosim::stateResultText(code), nullptr) << code;
  EXPECT_EQ(zosim::stateResultText(21300), nullptr);
  EXPECT_EQ(zosim::stateResultText(zosim::kStateChangeRefused + 1), nullptr);
  EXPECT_EQ(zosim::stateResultText(0), nullptr);
}

}  // namespace
