#pragma once
// A printer object on a scripted port, for the panel and printer-variable tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/scripted_backend.hpp"

namespace paneltest {

using zotest::Bytes;

class PanelPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::panelData;
  using ZoPrtObj::ZoPrtObj;
};

class ScriptedPrinterTest : public ::testing::Test {
 protected:
  zotest::ScriptedPort port;
  PanelPrinter printer{IString(port.server().c_str()), IString(port.port().c_str()),
                       ZoPrtObj::netAccessNone, 0};
};

// Reads a variable and releases whatever reply came back; only the result is kept.
inline std::uint32_t readAndRelease(ZoPrtObj& printer, std::uint16_t id) {
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  void* value = nullptr;
  std::uint32_t length = 0;
  const std::uint32_t result = printer.bidiReadOMVar(bytes, &value, &length);
  ::operator delete(value);
  return result;
}

// Sets a short value without allocating, so that allocation-failure tests count only the
// operation's own allocations.
inline std::uint32_t setBytes(ZoPrtObj& printer, std::uint16_t id,
                              std::initializer_list<std::uint8_t> value) {
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  unsigned char data[16] = {};
  std::size_t length = 0;
  for (std::uint8_t byte : value)
    if (length < sizeof data) data[length++] = byte;
  return printer.bidiSetOMVar(bytes, data, static_cast<std::uint32_t>(length));
}

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace paneltest
