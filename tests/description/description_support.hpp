#pragma once
// Ground shared by the description tests: a printer object on a scripted port, and
// builders for the replies of the description queries. The builders lay the replies out
// the way the printer and the spooler deliver them; each test file also pins the layout
// with at least one fixture written byte by byte, so that a builder cannot hide a
// decoder's mistake by sharing it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/alloc_injector.hpp"
#include "support/scripted_backend.hpp"

namespace zotest {

// A printer object whose cached code level the tests may set and read.
class TestPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::deviceCodeLevel;
  using ZoPrtObj::ZoPrtObj;
};

// A printer object whose transport hands back replies prepared beforehand. The reply
// block is allocated when it is prepared, so that an allocation-failure test reaches the
// decoder's own allocations only.
class CannedReplyPrinter : public TestPrinter {
 public:
  CannedReplyPrinter() = default;
  ~CannedReplyPrinter() override { ::operator delete(block_); }
  CannedReplyPrinter(const CannedReplyPrinter&) = delete;

  void prepare(const Bytes& bytes) {
    ::operator delete(block_);
    block_ = ::operator new(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(block_, bytes.data(), bytes.size());
    length_ = static_cast<std::uint32_t>(bytes.size());
  }
  std::uint32_t bidiQuery(std::uint32_t, void*, std::uint32_t, void** reply,
                          std::uint32_t* replyLength) override {
    *reply = block_;
    *replyLength = length_;
    block_ = nullptr;
    return 0;
  }

 private:
  void* block_ = nullptr;
  std::uint32_t length_ = 0;
};

// Makes allocation 0, 1, 2, ... of `run` fail in turn, until a run makes no failing
// allocation. Each round calls prepare(), then run() with the failure armed (run must
// catch std::bad_alloc itself and only record what happened, since checks allocate), then
// check(index, failed) with the failure disarmed; the last round is the one in which
// nothing failed. Returns the number of rounds in which an allocation failed.
template <typename Prepare, typename Run, typename Check>
std::size_t forEachFailingAllocation(Prepare prepare, Run run, Check check) {
  for (std::size_t index = 0;; ++index) {
    prepare();
    bool failed = false;
    {
      FailAllocation fail(index);
      run();
      failed = fail.fired();
    }
    check(index, failed);
    if (!failed) return index;
  }
}

// A test base with a scripted port and an uninitialised printer object on it.
template <typename Base>
class OnScriptedPortT : public Base {
 protected:
  ScriptedPort port;
  TestPrinter printer{IString(port.server().c_str()), IString(port.port().c_str()),
                      ZoPrtObj::netAccessNone, 0};
};
using OnScriptedPort = OnScriptedPortT<::testing::Test>;
template <typename Param>
using OnScriptedPortWithParam = OnScriptedPortT<::testing::TestWithParam<Param>>;

// Appends `text` and its NUL; returns the offset at which it starts.
inline std::uint32_t appendText(Bytes& bytes, const std::string& text) {
  auto at = static_cast<std::uint32_t>(bytes.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return at;
}

inline void patchU32le(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// One source of the 0x800F reply.
struct Source {
  std::uint8_t kind = 0;
  std::uint8_t sizeCode = 0;
  std::uint32_t capacity = 0;
  std::optional<std::string> name = std::nullopt;  // nullopt: name offset 0
  std::uint8_t attrA = 0;
  std::uint8_t attrB = 0;
};

// The 0x800F reply: count, 36-byte entries, then the names.
inline Bytes inputSourcesReply(const std::vector<Source>& sources) {
  Bytes bytes;
  appendU32le(bytes, 0);
  appendU32le(bytes, static_cast<std::uint32_t>(sources.size()));
  for (const Source& s : sources) {
    appendU32le(bytes, 0);
    bytes.push_back(s.kind);
    bytes.push_back(s.attrA);
    bytes.push_back(s.attrB);
    bytes.push_back(s.sizeCode);
    appendU32le(bytes, s.capacity);
    bytes.insert(bytes.end(), 16, 0);
    appendU32le(bytes, 0);  // name offset, patched below
    appendU32le(bytes, 0);
  }
  for (std::size_t k = 0; k < sources.size(); ++k)
    if (sources[k].name) patchU32le(bytes, 8 + 36 * k + 28, appendText(bytes, *sources[k].name));
  return bytes;
}

// One bin of the 0x9013 reply.
struct Bin {
  std::uint8_t binType = 0;
  std::uint8_t binCode = 0;
  std::uint32_t capacity = 0;
  std::uint8_t flagsA = 0;
  std::uint8_t flagsB = 0;
  std::string name;
};

// The 0x9013 reply: a count byte, then the entries back to back.
inline Bytes outputBinsReply(const std::vector<Bin>& bins) {
  Bytes bytes{static_cast<std::uint8_t>(bins.size())};
  for (const Bin& b : bins) {
    bytes.push_back(b.binType);
    bytes.push_back(b.binCode);
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(b.capacity >> shift));
    bytes.push_back(b.flagsA);
    bytes.push_back(b.flagsB);
    bytes.push_back(static_cast<std::uint8_t>(b.name.size()));
    bytes.insert(bytes.end(), b.name.begin(), b.name.end());
  }
  return bytes;
}

// The 0x8010 reply: count, then 16-byte entries with the capacity at entry offset 8.
inline Bytes outputSummaryReply(const std::vector<std::uint32_t>& capacities) {
  Bytes bytes;
  appendU32le(bytes, 0);
  appendU32le(bytes, static_cast<std::uint32_t>(capacities.size()));
  for (std::uint32_t capacity : capacities) {
    appendU32le(bytes, 0xAAAAAAAA);  // fields the summary does not read
    appendU32le(bytes, 0xBBBBBBBB);
    appendU32le(bytes, capacity);
    appendU32le(bytes, 0xCCCCCCCC);
  }
  return bytes;
}

// The 0x800D reply.
struct DeviceChars {
  std::uint8_t byteValue = 0;
  std::uint16_t shortValue = 0;
  std::uint32_t longValue = 0;
  std::optional<std::string> firstText = std::nullopt;
  std::optional<std::string> codeLevel = std::nullopt;
  std::optional<std::string> thirdText = std::nullopt;
};

inline Bytes deviceCharsReply(const DeviceChars& d) {
  Bytes bytes(60, 0xEE);  // fields the decoder does not read carry a marker
  bytes[20] = d.byteValue;
  bytes[26] = static_cast<std::uint8_t>(d.shortValue);
  bytes[27] = static_cast<std::uint8_t>(d.shortValue >> 8);
  patchU32le(bytes, 44, d.longValue);
  patchU32le(bytes, 48, d.firstText ? appendText(bytes, *d.firstText) : 0);
  patchU32le(bytes, 52, d.codeLevel ? appendText(bytes, *d.codeLevel) : 0);
  patchU32le(bytes, 56, d.thirdText ? appendText(bytes, *d.thirdText) : 0);
  return bytes;
}

// One entry of the 0x8023 reply.
struct StorageEntry {
  std::uint32_t type = 0;
  std::uint32_t valueA = 0;
  std::uint32_t valueB = 0;
  std::optional<std::string> textA = std::nullopt;
  std::optional<std::string> textB = std::nullopt;
};

inline Bytes storageOptionsReply(const std::vector<StorageEntry>& entries) {
  Bytes bytes;
  appendU32le(bytes, 0);
  appendU32le(bytes, static_cast<std::uint32_t>(entries.size()));
  for (const StorageEntry& e : entries) {
    appendU32le(bytes, e.type);
    appendU32le(bytes, 0);
    appendU32le(bytes, e.valueA);
    appendU32le(bytes, e.valueB);
    appendU32le(bytes, 0);
    appendU32le(bytes, 0);
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].textA) patchU32le(bytes, 8 + 24 * k + 16, appendText(bytes, *entries[k].textA));
    if (entries[k].textB) patchU32le(bytes, 8 + 24 * k + 20, appendText(bytes, *entries[k].textB));
  }
  return bytes;
}

// The 0x9056 reply: three leading bytes, then the text as given (no NUL added).
inline Bytes codeLevelsReply(const std::string& text) {
  Bytes bytes{0x00, 0xA6, 0x00};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

inline std::string str(const IString& s) { return std::string(s.view()); }

// The readable name of a table case: its `name` member.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// The test files keep their case tables in this (per-file) unnamed namespace, where
// GoogleTest finds this to print a failing case by its name instead of its bytes.
namespace {
template <typename Case>
requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
}  // namespace

}  // namespace zotest
