#pragma once
// Shared pieces of the core tests: a printer object whose protected state the tests can
// see, a sleep counter, and hand-written reply fixtures. The fixtures are built here,
// field by field, and not with the simulated printer's encoders, so that a layout
// mistake made the same way in an encoder and a decoder still shows.

#include <gtest/gtest.h>

#include <classlib/ithread.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/scripted_backend.hpp"

namespace zotest {

// Names each case of a table after its `name` member.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

class TestPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::ZoPrtObj;
  TestPrinter(const TestPrinter&) = default;
  // A copy of any printer object, to look at the members that have no getter.
  explicit TestPrinter(const ZoPrtObj& other) : ZoPrtObj(other) {}
  using ZoPrtObj::bidiInitialized;
  using ZoPrtObj::caps;
  using ZoPrtObj::deviceCodeLevel;
  using ZoPrtObj::netAccessLevel;
  using ZoPrtObj::networkAdapterAddress;
  using ZoPrtObj::networkNickname;
  using ZoPrtObj::notificationWindow;
  using ZoPrtObj::panelData;
  using ZoPrtObj::portDescr;
  using ZoPrtObj::printerSubtype;
  using ZoPrtObj::printerType;
  using ZoPrtObj::protocolKind;
  using ZoPrtObj::protocolName;
  using ZoPrtObj::reservedByte;
  using ZoPrtObj::reservedWord;
  using ZoPrtObj::userData;
  using ZoPrtObj::virtualPortUsed;
};

inline TestPrinter printerOn(ScriptedPort& port) {
  return TestPrinter(IString(port.server().c_str()), IString(port.port().c_str()),
                     ZoPrtObj::netAccessNone, 0);
}

// Replaces the current thread's sleep for its lifetime and records every sleep, with the
// number of requests the port had seen when it happened.
class SleepRecorder {
 public:
  struct Sleep {
    unsigned long milliseconds;
    std::size_t requestsBefore;
  };
  explicit SleepRecorder(ScriptedPort* port = nullptr) : port_(port) {
    previous_ = ICurrentThread::setSleepHook([this](unsigned long ms) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back({ms, port_ != nullptr ? port_->backend().requestCount() : 0});
    });
  }
  ~SleepRecorder() { ICurrentThread::setSleepHook(previous_); }
  SleepRecorder(const SleepRecorder&) = delete;
  SleepRecorder& operator=(const SleepRecorder&) = delete;

  std::vector<Sleep> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  ScriptedPort* port_;
  ICurrentThread::SleepHook previous_;
  mutable std::mutex mutex_;
  std::vector<Sleep> sleeps_;
};

// Capabilities reply: three little-endian words.
inline Bytes capabilitiesReply(std::uint32_t validity, std::uint32_t bits, std::uint32_t level) {
  Bytes b;
  appendU32le(b, validity);
  appendU32le(b, bits);
  appendU32le(b, level);
  return b;
}

// Converter reply. Header (little-endian):
//   0 value   4 offset of text A   8 offset of text B
//  12 level  16 offset of name    20 offset of text D
// then the texts, each with its NUL; a missing text has offset 0.
struct ConverterFixture {
  std::uint32_t value = 0x11;
  std::uint32_t level = 3;
  std::optional<std::string> textA = "converter";
  std::optional<std::string> textB = "1.0";
  std::optional<std::string> protocolName = "VUDARE";
  std::optional<std::string> textD = "port";
};

inline Bytes converterReply(const ConverterFixture& f) {
  Bytes b;
  appendU32le(b, f.value);
  appendU32le(b, 0);
  appendU32le(b, 0);
  appendU32le(b, f.level);
  appendU32le(b, 0);
  appendU32le(b, 0);
  auto put = [&b](std::size_t field, const std::optional<std::string>& text) {
    if (!text) return;
    const auto at = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[field + i] = static_cast<std::uint8_t>(at >> (8 * i));
    b.insert(b.end(), text->begin(), text->end());
    b.push_back(0);
  };
  put(4, f.textA);
  put(8, f.textB);
  put(16, f.protocolName);
  put(20, f.textD);
  return b;
}

inline Bytes converterReply(std::string protocolName, std::uint32_t level = 3,
                            std::uint32_t value = 0x11) {
  ConverterFixture f;
  f.protocolName = std::move(protocolName);
  f.level = level;
  f.value = value;
  return converterReply(f);
}

// Interpreters reply: 0 size (not read), 4 count M, 8 + 24k entry k whose last word (entry
// + 20) is the offset of its name; names follow the entries. A missing name has offset 0.
inline Bytes interpretersReply(const std::vector<std::optional<std::string>>& names) {
  Bytes b;
  appendU32le(b, 0);
  appendU32le(b, static_cast<std::uint32_t>(names.size()));
  b.resize(8 + 24 * names.size(), 0);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!names[k]) continue;
    const auto at = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[8 + 24 * k + 20 + i] = static_cast<std::uint8_t>(at >> (8 * i));
    b.insert(b.end(), names[k]->begin(), names[k]->end());
    b.push_back(0);
  }
  return b;
}

// Printer type reply: type and subtype, little-endian.
inline Bytes typeReply(std::uint32_t type, std::uint32_t subtype) {
  Bytes b;
  appendU32le(b, type);
  appendU32le(b, subtype);
  return b;
}

inline Bytes textReply(std::string_view text, bool terminated = true) {
  Bytes b(text.begin(), text.end());
  if (terminated) b.push_back(0);
  return b;
}

// The command and query type of each request, for comparing a whole exchange at once.
struct Sent {
  std::uint32_t command;
  std::uint32_t type;
  friend bool operator==(const Sent&, const Sent&) = default;
};

inline std::vector<Sent> sentOf(ScriptedPort& port) {
  std::vector<Sent> out;
  for (const auto& r : port.backend().requests()) out.push_back({r.command, r.type});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{0x" << std::hex << s.command << ", type " << std::dec << s.type << "}";
}

}  // namespace zotest
