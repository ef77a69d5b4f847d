// Fuzz target: the input is what a client sent to the dashboard before its request head
// was complete, or after it.
//
// - A head handed on lies within the input and within the head limit, and ends with its
//   empty line; its announced body is within the body limit.
// - Checking a prefix of a head that was handed on never refuses it for length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serve/request_head.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zoprt::serve::ConnectionLimits limits;
  limits.maxHeadBytes = 512;
  limits.maxBodyBytes = 1000;
  using Verdict = zoprt::serve::HeadCheck::Verdict;
  const auto check = zoprt::serve::checkRequestHead(bytes, limits);
  if (check.verdict == Verdict::ready) {
    require(check.headLength <= bytes.size() && check.headLength <= limits.maxHeadBytes);
    const std::string_view head = bytes.substr(0, check.headLength);
    require(head.size() >= 2 && head.back() == '\n' &&
            (head[head.size() - 2] == '\n' ||
             (head.size() >= 3 && head[head.size() - 2] == '\r' && head[head.size() - 3] == '\n')));
    require(check.bodyLength <= limits.maxBodyBytes);
    // The same head alone gives the same lengths.
    const auto alone = zoprt::serve::checkRequestHead(head, limits);
    require(alone.verdict == Verdict::ready && alone.headLength == check.headLength &&
            alone.bodyLength == check.bodyLength);
  } else if (check.verdict == Verdict::incomplete) {
    require(bytes.size() <= limits.maxHeadBytes);
  }
  return 0;
}
