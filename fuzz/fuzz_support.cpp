#include "fuzz_support.hpp"

#include <memory>
#include <vector>

namespace zofuzz {

FuzzPort& FuzzPort::instance() {
  static FuzzPort port;
  return port;
}

FuzzPort::FuzzPort() {
  port_->setResponder([](const zotest::RecordedRequest&) { return zotest::ScriptedAnswer{}; });
}

void FuzzPort::answerWith(std::span<const std::uint8_t> bytes) {
  zotest::Bytes reply(bytes.begin(), bytes.end());
  port_->setResponder([reply](const zotest::RecordedRequest&) { return zotest::reply(reply); });
  port_->clearRecord();
}

FuzzPrinter FuzzPort::makePrinter() {
  return FuzzPrinter(IString(port_.server().c_str()), IString(port_.port().c_str()),
                     ZoPrtObj::netAccessNone, 0);
}

}  // namespace zofuzz
