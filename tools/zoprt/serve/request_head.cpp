/*
 * Judges whether a buffer of received bytes begins with a whole request head and, if so, whether
 * its headers alone rule it out. checkRequestHead() has headEnd() look for the empty line, then
 * walks the header lines with headerNamed() and returns at the first one that settles the verdict.
 * Nothing is kept between calls, so a caller that gets `incomplete` asks again with the longer
 * buffer. The two lengths are filled in only for a head that is ready.
 */
#include "request_head.hpp"

#include <charconv>

namespace zoprt::serve {

namespace {

// The header value of `name` in a request head (its name compared
// without case); false when the line is not that header.
bool headerNamed(std::string_view line, std::string_view name, std::string_view& value) {
  const auto colon = line.find(':');
  // `name` must be given in lower case, since only the letters of the line are folded before they
  // are compared.
  if (colon != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  return true;
}

// Where the request head ends (after its empty line), or npos.
std::size_t headEnd(std::string_view bytes) {
  for (std::size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    // In "GET / HTTP/1.1\r\n\r\n" the first '\n' is at 15, followed by "\r\n", so the result is
    // 18: one past the empty line.
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

using Head = HeadCheck::Verdict;

}  // namespace

HeadCheck checkRequestHead(std::string_view bytes, const ConnectionLimits& limits) {
  HeadCheck check;
  const std::size_t end = headEnd(bytes);
  if (end == std::string_view::npos) {
    check.verdict = bytes.size() > limits.maxHeadBytes ? Head::tooLong : Head::incomplete;
    return check;
  }
  if (end > limits.maxHeadBytes) {
    check.verdict = Head::tooLong;
    return check;
  }
  const std::string_view head = bytes.substr(0, end);
  std::size_t body = 0;
  bool lengthSeen = false;
  int hosts = 0;
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos && start + 1 < head.size()) {
    // The head ends with '\n' and the loop stops before its last byte, so a further '\n' is found
    // and `stop` is not npos.
    const std::size_t stop = head.find('\n', start + 1);
    const std::string_view line = head.substr(start + 1, stop - start - 1);
    start = stop;
    std::string_view value;
    if (headerNamed(line, "transfer-encoding", value)) {
      check.verdict = Head::chunked;
      return check;
    }
    // Two Host headers could name one host to the access check and another to a proxy.
    if (headerNamed(line, "host", value) && ++hosts > 1) {
      check.verdict = Head::twoHosts;
      return check;
    }
    if (headerNamed(line, "content-length", value)) {
      std::size_t length = 0;
      const auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc::result_out_of_range) {
        check.verdict = Head::tooLarge;
        return check;
      }
      // The number must fill the whole value: "12" passes, "12, 12" does not. A repeated header is
      // accepted only when it gives the same length.
      if (ec != std::errc() || at != value.data() + value.size() || value.empty() ||
          (lengthSeen && length != body)) {
        check.verdict = Head::badLength;
        return check;
      }
      lengthSeen = true;
      body = length;
    }
  }
  if (body > limits.maxBodyBytes) {
    check.verdict = Head::tooLarge;
    return check;
  }
  check.verdict = Head::ready;
  check.headLength = end;
  check.bodyLength = body;
  return check;
}

}  // namespace zoprt::serve
