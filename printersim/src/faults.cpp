/*
 * Turns fault texts such as "0x8021:truncate:10x2" into Fault records and applies them to the
 * simulated printer's replies. parseFault builds and checks one record; take picks the fault due
 * for a command and uses up one of its times; shape then alters the reply bytes. Result and delay
 * faults leave the bytes alone, so their code or waiting time is for the caller to act on.
 */
#include <charconv>
#include <climits>
#include <printersim/faults.hpp>
#include <string>

namespace zosim {

std::optional<Fault> FaultInjector::take(std::uint32_t command) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command != command) continue;
    // Copied first, because erase destroys the stored fault. The earliest fault for a command
    // wins: a count of 2 serves two calls and is then removed, while -1 is never counted down and
    // keeps later faults for that command from being reached.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void FaultInjector::shape(const Fault& fault, std::vector<std::uint8_t>& reply) {
  switch (fault.kind) {
    case Fault::Kind::Result:
    case Fault::Kind::Delay:
      break;
    case Fault::Kind::Truncate:
      // Truncate only shortens and oversize only lengthens, with zeros; a reply already past the
      // limit in that direction is unchanged.
      if (reply.size() > fault.length) reply.resize(fault.length);
      break;
    case Fault::Kind::Oversize:
      if (reply.size() < fault.length) reply.resize(fault.length, 0);
      break;
    case Fault::Kind::Garbage: {
      reply.assign(fault.length, 0);
      // The start value depends only on the command, so a repeated garbage fault gives the same
      // bytes again.
      std::uint32_t x = 0x2545F491u ^ fault.command;
      for (auto& byte : reply) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
      }
      break;
    }
  }
}

namespace {

std::optional<std::uint32_t> parseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be digits: signs, blanks, trailing characters and values above 32 bits are
  // refused. A bare "0x" fails too, since it is read as decimal and stops at the x.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

std::optional<Fault> parseFault(std::string_view text, std::string* error) {
  auto fail = [&](std::string message) -> std::optional<Fault> {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  Fault fault;
  // A trailing "xN" or ":always" gives the number of times.
  auto parts = split(text, ':');
  if (parts.size() < 2) return fail("a fault is COMMAND:KIND[:VALUE][xTIMES]");
  // A reference, so cutting off the count below also shortens the stored field: "16x3" leaves "16"
  // and 3 times. An x right after a leading 0 is a hex prefix, so "0x10" has no count, but
  // "0x10x2" means 0x10 twice.
  std::string_view& last = parts.back();
  if (last == "always") {
    fault.times = -1;
    parts.pop_back();
  } else if (auto x = last.rfind('x');
             x != std::string_view::npos && x > 0 && !(x == 1 && last[0] == '0')) {
    auto times = parseNumber(last.substr(x + 1));
    if (!times || *times == 0 || *times > static_cast<std::uint32_t>(INT_MAX))
      return fail("the count after 'x' ('" + std::string(last.substr(x + 1)) +
                  "') must be a whole number of times, at least 1");
    fault.times = static_cast<int>(*times);
    last = last.substr(0, x);
  }
  // Checked again because removing "always" may leave only the command, as in "0x8021:always".
  if (parts.size() < 2) return fail("a fault is COMMAND:KIND[:VALUE][xTIMES]");
  auto command = parseNumber(parts[0]);
  if (!command)
    return fail("the command '" + std::string(parts[0]) + "' must be a number, for example 0x8021");
  fault.command = *command;
  std::string_view kind = parts[1];
  std::optional<std::uint32_t> value;
  const bool sized =
      kind == "truncate" || kind == "oversize" || kind == "garbage" || kind == "delay";
  // An unknown kind with a numeric third field, such as "foo:3", passes here and gets the message
  // about the kind at the end.
  if (parts.size() > 3 || (parts.size() == 3 && !sized && parseNumber(kind)))
    return fail("too many fields: after the kind '" + std::string(kind) + "' " +
                (sized ? "only its value may follow"
                       : "only xTIMES or :always may follow (a result code takes no value)"));
  if (parts.size() == 3) {
    value = parseNumber(parts[2]);
    if (!value)
      return fail("the " + std::string(kind == "delay" ? "milliseconds" : "length") + " '" +
                  std::string(parts[2]) + "' of the " + std::string(kind) +
                  " fault must be a number (a count of times is written xN or :always)");
  }
  if (kind == "truncate" || kind == "oversize" || kind == "garbage") {
    if (!value) return fail("this fault kind needs a length");
    // Truncate needs no limit, as it never makes a reply longer.
    if (kind != "truncate" && *value > kMaxFaultReplyLength)
      return fail("an " + std::string(kind == "oversize" ? "oversize" : "garbage") +
                  " reply may be at most " + std::to_string(kMaxFaultReplyLength) +
                  " bytes long (1 MiB)");
    fault.kind = kind == "truncate"   ? Fault::Kind::Truncate
                 : kind == "oversize" ? Fault::Kind::Oversize
                                      : Fault::Kind::Garbage;
    fault.length = *value;
  } else if (kind == "delay") {
    if (!value) return fail("a delay needs its milliseconds");
    if (*value > kMaxFaultDelayMilliseconds)
      return fail("a delay may last at most " + std::to_string(kMaxFaultDelayMilliseconds) +
                  " milliseconds");
    fault.kind = Fault::Kind::Delay;
    fault.milliseconds = *value;
  } else if (auto code = parseNumber(kind); code && parts.size() == 2) {
    fault.kind = Fault::Kind::Result;
    fault.result = *code;
  } else {
    return fail("the kind '" + std::string(kind) +
                "' must be a result code, truncate, oversize, garbage or delay");
  }
  return fault;
}

}  // namespace zosim
