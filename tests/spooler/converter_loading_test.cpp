// Converter libraries: loaded by scheme only when a configured port is first used, opened
// once per port however many threads use it first, and every failure a result code with a
// message, never a crash. The converter here is the test's own (fake_converter.cpp), in a
// folder that holds nothing else.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <spooler/port_config.hpp>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace {

using porttest::TempFolder;
using porttest::writeFile;

const std::string kFakeLibrary = std::string(FAKE_CONVERTER_DIR) + "/libzoconv-ipp.so";

class ConverterLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOPRT_CONVERTER_DIR", FAKE_CONVERTER_DIR, 1);
    ::setenv("ZOPRT_PORTS", ports().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZOPRT_PORTS");
    ::unsetenv("ZOPRT_CONVERTER_DIR");
  }
  std::string ports() const { return folder_.file("ports.conf"); }

  static bool fakeLoaded() {
    void* handle = ::dlopen(kFakeLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }
  static int fakeOpens() {
    void* handle = ::dlopen(kFakeLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return 0;
    auto count = reinterpret_cast<int (*)()>(::dlsym(handle, "fakeConverterOpens"));
    const int opens = count != nullptr ? count() : -1;
    ::dlclose(handle);
    return opens;
  }
  // The reply of the port as text (the fake converter answers with its URI).
  static std::string reply(const char* port, std::uint32_t* result) {
    std::array<char, 128> buffer{};
    std::uint32_t length = buffer.size();
    *result = PrtQuery("h", port, 5, 0x800B, nullptr, 0, buffer.data(), &length);
    return *result == 0 ? std::string(buffer.data(), length) : std::string();
  }

  TempFolder folder_;
};

TEST_F(ConverterLoading, LibraryIsLoadedOnlyWhenItsPortIsUsed) {
  if (fakeLoaded()) GTEST_SKIP() << "an earlier test in this process loaded the converter";
  writeFile(ports(), "h LAZY ipp://ok/lazy\nh OTHER sim:bidi\n");
  EXPECT_EQ(spooler::configuredPorts().size(), 2u);  // reading the file loads nothing
  EXPECT_FALSE(fakeLoaded());
  std::uint32_t result = 1;
  EXPECT_EQ(reply("LAZY", &result), "ipp://ok/lazy");
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(fakeLoaded());
}

// The fault caught: two threads that both find the port unopened and each open a backend,
// so that one printer gets two connections and two states.
TEST_F(ConverterLoading, ConcurrentFirstUseOpensOneBackend) {
  writeFile(ports(), "h RACE ipp://slow/race\n");
  std::uint32_t warmup = 0;
  reply("NOT-CONFIGURED", &warmup);  // reads the file; loads nothing
  const int before = fakeOpens();
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::uint32_t result = 1;
      if (reply("RACE", &result) == "ipp://slow/race" && result == 0) ++good;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads);
  EXPECT_EQ(fakeOpens() - before, 1);
}

struct Failure {
  const char* name;
  const char* line;
  std::uint32_t code;
  const char* message;  // a part of lastPortFailure's message
  std::uint32_t converterCode;
};

const Failure kFailures[] = {
    // No library serves the scheme in this folder.
    {"MissingLibrary", "h F snmp://agent.example", spooler::kConverterMissing,
     "no converter library for 'snmp'", 0},
    {"Refused", "h F ipp://refuse/x", spooler::kConverterOpenFailed,
     "the test converter refuses this host", 21150},
    {"ConverterThrows", "h F ipp://throw/x", spooler::kConverterOpenFailed, "the converter failed",
     PRT_ERROR_BACKEND_FAILED},
    {"BadLine", "h F ftp://x/y", spooler::kPortConfigInvalid, "ports.conf:1: unknown scheme", 0},
};

class ConverterFailure : public ConverterLoading, public ::testing::WithParamInterface<Failure> {};

TEST_P(ConverterFailure, GivesItsCodeAndNamesTheCause) {
  const Failure& c = GetParam();
  writeFile(ports(), std::string(c.line) + "\nh G ipp://ok/g\n");
  std::uint32_t result = 0;
  reply("F", &result);
  EXPECT_EQ(result, c.code);
  EXPECT_EQ(PrtSet("h", "F", 5, 1, nullptr, 0), c.code);
  const spooler::PortFailure failure = spooler::lastPortFailure("h", "F");
  EXPECT_EQ(failure.code, c.code);
  EXPECT_EQ(failure.converterCode, c.converterCode);
  EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
  EXPECT_NE(spooler::portResultText(c.code), nullptr);
  // The other port keeps working.
  EXPECT_EQ(reply("G", &result), "ipp://ok/g");
}

INSTANTIATE_TEST_SUITE_P(ConverterLoading, ConverterFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConverterLoading, ResultTextsComeFromTheConverter) {
  EXPECT_STREQ(spooler::portResultText(21150), "refused by the test converter");
  EXPECT_EQ(spooler::portResultText(21151), nullptr);
  EXPECT_EQ(spooler::portResultText(21250), nullptr);  // no SNMP converter here
}

TEST_F(ConverterLoading, AnEditIsSeenByTheNextPortOpenedAndOpenPortsStay) {
  writeFile(ports(), "h A ipp://ok/a\n");
  std::uint32_t result = 0;
  EXPECT_EQ(reply("A", &result), "ipp://ok/a");
  reply("B", &result);
  EXPECT_EQ(result, PRT_ERROR_UNKNOWN_PORT);
  std::string error;
  ASSERT_TRUE(spooler::writePortsFile(ports(), "h A ipp://ok/changed\nh B ipp://ok/b\n", &error))
      << error;
  EXPECT_EQ(reply("B", &result), "ipp://ok/b");
  EXPECT_EQ(reply("A", &result), "ipp://ok/a");  // opened before the edit
  ASSERT_TRUE(spooler::writePortsFile(ports(), "", &error)) << error;
  EXPECT_EQ(reply("B", &result), "ipp://ok/b");
}

TEST_F(ConverterLoading, OpenPortBackendServesAUriWithoutConfiguringIt) {
  std::shared_ptr<spooler::Backend> backend;
  std::string error;
  spooler::PortEntry entry{"h", "DIRECT", "ipp://ok/direct", {}, "", 0};
  ASSERT_EQ(spooler::openPortBackend(entry, &backend, &error), 0u) << error;
  ASSERT_TRUE(backend);
  entry.uri = "ipp://user:secret@refuse/x";
  EXPECT_EQ(spooler::openPortBackend(entry, &backend, &error), spooler::kConverterOpenFailed);
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_NE(error.find("ipp://user:***@refuse/x"), std::string::npos) << error;
  entry.uri = "ipp:/broken";
  EXPECT_EQ(spooler::openPortBackend(entry, &backend, &error), spooler::kPortConfigInvalid);
  std::uint32_t result = 0;
  reply("DIRECT", &result);
  EXPECT_EQ(result, PRT_ERROR_UNKNOWN_PORT);  // nothing was configured
}

}  // namespace

namespace {

// A converter library of before the check (the test's own has no zoprtCheckPort) is still
// loaded and used: its lines pass as far as their form goes, marked as not checked.
TEST_F(ConverterLoading, ConverterWithoutACheckIsStillUsedAndSaysItDidNotCheck) {
  spooler::PortEntry entry;
  entry.computer = "h";
  entry.port = "C";
  entry.uri = "ipp://ok/c";
  entry.options["anything"] = "1";
  const spooler::PortCheck verdict = spooler::checkPortEntry(entry);
  EXPECT_EQ(verdict.code, 0u) << verdict.message;
  EXPECT_FALSE(verdict.checked);
  writeFile(ports(), "h C ipp://ok/c anything=1\n");
  std::uint32_t result = 0;
  EXPECT_EQ(reply("C", &result), "ipp://ok/c");

  entry.uri = "snmp://agent.example";  // no library for the scheme here
  EXPECT_EQ(spooler::checkPortEntry(entry).code, spooler::kConverterMissing);
  entry.uri = "ftp://x/y";
  EXPECT_EQ(spooler::checkPortEntry(entry).code, spooler::kPortConfigInvalid);
}

// Every code that the spooler itself returns has a meaning.
TEST(SpoolerResultText, AnswersEveryCodeOfTheSpoolerItself) {
  for (std::uint32_t code :
       {PRT_ERROR_MORE_DATA, PRT_ERROR_INSUFFICIENT_BUFFER, PRT_ERROR_UNKNOWN_PORT,
        PRT_ERROR_INVALID_PARAMETER, PRT_ERROR_NOT_ENOUGH_MEMORY, PRT_ERROR_BACKEND_FAILED,
        spooler::kPortConfigInvalid, spooler::kConverterMissing, spooler::kConverterOpenFailed})
    EXPECT_NE(spooler::portResultText(code), nullptr) << code;
  EXPECT_EQ(spooler::portResultText(4711), nullptr);
}

}  // namespace
