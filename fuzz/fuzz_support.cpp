/*
 * Turns one fuzz input into the answers of a scripted port. answerWith splits the input into
 * result codes and a reply, and the responder that the constructor installs uses up one code per
 * query, then keeps giving the reply. The port outlives a single input, so answerWith must run
 * before the queries of each one.
 */
#include "fuzz_support.hpp"

#include <memory>
#include <vector>

#include "transport/byte_reader.hpp"

namespace zofuzz {

namespace {
constexpr std::uint8_t kScriptMark = 0xFC;
constexpr std::size_t kMaxCodes = 16;
}  // namespace

// The current input's codes and reply; the responder reads them, this thread only.
struct FuzzPort::Script {
  std::vector<std::uint32_t> codes;
  std::size_t next = 0;
  zotest::ScriptedAnswer success;
};

FuzzPort& FuzzPort::instance() {
  static FuzzPort port;
  return port;
}

FuzzPort::FuzzPort() : script_(std::make_shared<Script>()) {
  // The lambda holds its own reference to the Script, so answerWith must change that object in
  // place; a replaced one would go unseen.
  port_->setResponder([script = script_](const zotest::RecordedRequest&) {
    if (script->next >= script->codes.size()) return script->success;
    const std::uint32_t code = script->codes[script->next++];
    if (code == 0) return script->success;
    zotest::ScriptedAnswer answer = script->success;
    answer.result = code;
    if (code != 234 && code != 2123) answer.reply.clear();
    return answer;
  });
}

void FuzzPort::answerWith(std::span<const std::uint8_t> input) {
  script_->codes.clear();
  script_->next = 0;
  zo::ByteReader reader(input);
  if (!input.empty() && input[0] == kScriptMark) {
    reader.skip(1);
    const std::size_t count = std::min<std::size_t>(reader.u8(), kMaxCodes);
    // A count larger than the bytes present ends early: after FC 02, six bytes give one code and a
    // two-byte reply.
    for (std::size_t i = 0; i < count && reader.remaining() >= 4; ++i)
      script_->codes.push_back(reader.u32le());
    if (!reader.ok()) reader = zo::ByteReader(input.data() + input.size(), 0);
  }
  std::span<const std::uint8_t> reply = reader.bytes(reader.remaining());
  script_->success = zotest::reply(zotest::Bytes(reply.begin(), reply.end()));
  port_->clearRecord();
}

const zotest::Bytes& FuzzPort::reply() const { return script_->success.reply; }

FuzzPrinter FuzzPort::makePrinter() {
  return FuzzPrinter(IString(port_.server().c_str()), IString(port_.port().c_str()),
                     ZoPrtObj::netAccessNone, 0);
}

}  // namespace zofuzz
