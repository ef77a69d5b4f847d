#pragma once
// The dashboard's first look at a request: whether the bytes a client has sent hold a
// whole request head yet, and whether that head is refused from itself alone (too long,
// a body announced over the limit, a chunked body, two Host headers). No state; it reads
// nothing outside the bytes it is given.

#include <cstddef>
#include <string_view>

#include "limits.hpp"

namespace zoprt::serve {

struct HeadCheck {
  enum class Verdict { incomplete, ready, tooLong, tooLarge, chunked, badLength, twoHosts };
  Verdict verdict = Verdict::incomplete;
  std::size_t headLength = 0;  // of a head that is ready, its empty line included
  std::size_t bodyLength = 0;  // the body it announces (Content-Length), or 0
};
HeadCheck checkRequestHead(std::string_view bytes, const ConnectionLimits& limits);

}  // namespace zoprt::serve
