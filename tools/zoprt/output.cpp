/*
 * Turns result codes, exceptions, numbers and raw bytes into the messages and the exit status a
 * run ends with. check() raises a non-zero code as an OperationFailed, describe() composes its
 * message, and exitStatusFor() later sorts whatever exception ended the run. positiveSeconds() and
 * keyValue() reject bad words from the command line before any of that. The text converters keep
 * no state. The one thing shared between calls is backendFailure, which has to be set before the
 * report reads it.
 */
#include "output.hpp"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <utility>
#include <zoprtobj/zo_prt_obj.hpp>

#include "catalogue.hpp"
#include "interrupt.hpp"

namespace zoprt {

namespace {
// Builds the message in the order operation, code, reason. With code 2317 and neither a detail nor
// a known meaning it ends in "failed with result 2317 (0x90D)".
std::string describe(const std::string& operation, std::uint32_t code, const std::string& detail) {
  // The longest text, "4294967295 (0xFFFFFFFF)", takes 23 characters and the terminator, so 32
  // bytes hold every code.
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%X)", code, code);
  std::string message = operation + " failed with result " + text;
  // This may be null for a code the catalogue does not list, hence the test before it is appended.
  const char* meaning = catalogue::operationResultText(operation, code);
  // The caller's detail wins over the catalogue's meaning, as it tells of this one failure and not
  // of the code in general. With neither, the message ends after the code.
  if (!detail.empty())
    message += ": " + detail;
  else if (meaning != nullptr)
    message += std::string(": ") + meaning;
  return message;
}
}  // namespace

// Throws the held exception again so that the handlers below can sort it by its real type. They
// are tried from top to bottom. ParseError and UsageError both derive from std::runtime_error, so
// a handler for that base placed above them would take both and change their status.
int exitStatusFor(const std::exception_ptr& failure) {
  if (!failure) return kExitOk;
  try {
    // Nothing leaves this function: the last handler takes whatever the others do not, even a
    // thrown value that is no std::exception.
    std::rethrow_exception(failure);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help or the version by throwing too, with exit code 0. Its other
    // exit codes are folded into the single usage status.
    return e.get_exit_code() == 0 ? kExitOk : kExitUsage;  // --help and --version end well
  } catch (const UsageError&) {
    return kExitUsage;
  } catch (const Interrupted&) {
    return kExitInterrupted;
  } catch (...) {
    return kExitFailed;
  }
}

// Only the first "=" splits, so "a=b=c" gives "a" and "b=c". "a=" is accepted and gives an empty
// value, while "=b" and "a" throw.
std::pair<std::string, std::string> keyValue(const std::string& word, std::string_view what) {
  const auto equals = word.find('=');
  // Position 0 means an empty key, which is refused like a missing "=".
  if (equals == std::string::npos || equals == 0)
    throw UsageError("bad " + std::string(what) + " '" + word + "': expected KEY=VALUE");
  // When "=" is the last character, equals + 1 is the length of the word. substr allows that start
  // and returns an empty string.
  return {word.substr(0, equals), word.substr(equals + 1)};
}

// The base class is initialised before the members, so describe() still reads the full operation.
// The move into operation_ comes after it and may empty the parameter.
OperationFailed::OperationFailed(std::string operation, std::uint32_t code,
                                 const std::string& detail)
    : std::runtime_error(describe(operation, code, detail)),
      operation_(std::move(operation)),
      code_(code) {}

// The returned validator follows CLI11's convention: an empty string accepts the word, and any
// other string is the error text. The word itself is left unchanged, so CLI11 converts the same
// text afterwards.
CLI::Validator positiveSeconds(const std::string& option) {
  return CLI::Validator(
      [option](std::string& text) {
        double value = 0;
        // stod stores here how many characters it read. Comparing that with the length is what
        // finds trailing text: "1.5s" reads 3 of 4 characters and is refused.
        std::size_t used = 0;
        try {
          // Throws for a word that starts with no number, such as "abc" or an empty one, and for a
          // number too large for a double.
          value = std::stod(text, &used);
        } catch (const std::exception&) {
          // Zero marks the word as unreadable, so the test below gives the same message for it as
          // for a bad value.
          used = 0;
        }
        // !(value > 0) is also true for NaN, which value <= 0 would let through. The upper bound
        // of 1e9 refuses "inf" too, which stod reads without an error.
        if (used == 0 || used != text.size() || !(value > 0) || value > 1e9)
          return "takes a number of seconds greater than 0, such as 0.5, not '" + text + "'";
        return std::string();
      },
      "SECONDS", "SECONDS");
}

// std::endl flushes after each document, so a reader at the other end of a pipe gets it at once
// even while the command keeps running.
void printJson(const nlohmann::json& value, bool compact) {
  std::cout << value.dump(compact ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace)
            << std::endl;
}

namespace {
// Holds one cause for the whole process: a newer one replaces it, and reading does not clear it.
std::string backendFailure;
}  // namespace

// The cause is taken by value and moved in, so the caller's string need not outlive the call.
// Passing an empty string clears what was kept.
void rememberBackendFailure(std::string cause) { backendFailure = std::move(cause); }
// Returns a reference to the kept string itself, so a later rememberBackendFailure() changes what
// the reference shows. Copy it to keep the old text.
const std::string& rememberedBackendFailure() { return backendFailure; }

// Zero is the only success. Any other code throws without a detail, so the message falls back on
// the catalogue's meaning. A caller that knows more about the cause throws OperationFailed itself.
void check(std::string_view operation, std::uint32_t code) {
  if (code != 0) throw OperationFailed(std::string(operation), code);
}

// The bytes 0x00 and 0x30 give "00 30" with a space as separator and "0030" with an empty one.
// With size 0 the loop never runs, so data is not read and the result is empty.
std::string hexBytes(const void* data, std::size_t size, std::string_view separator) {
  std::string out;
  // Unsigned bytes matter here: a negative char would be widened to an int such as FFFFFFFF, and
  // the two-character buffer would cut it to "FF" whatever its value.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    // Adding the separator before each byte but the first leaves none at the end.
    if (i != 0) out += separator;
    out += two;
  }
  return out;
}

// SizeToString takes a signed 32-bit size; a larger one is grouped here the same way.
std::string sizeText(std::uint32_t size) {
  // The test comes before the cast below, since a value above INT32_MAX would turn negative there.
  if (size <= static_cast<std::uint32_t>(INT32_MAX)) {
    char buffer[16];
    SizeToString(static_cast<std::int32_t>(size), buffer);
    std::string text = buffer;
    // Drops the leading spaces that SizeToString pads with, so the text can stand inside a
    // sentence.
    return text.substr(text.find_first_not_of(' '));
  }
  // Only sizes from 2147483648 to 4294967295 get here.
  std::string digits = std::to_string(size);
  // Works from the right, so a comma put in never shifts the places still to come. 4294967295 has
  // ten digits: commas go in at 7, 4 and 1, which gives "4,294,967,295". From 1 the next place is
  // 0, which ends the loop before a comma could lead the number.
  for (std::size_t at = digits.size() > 3 ? digits.size() - 3 : 0; at > 0; at = at > 3 ? at - 3 : 0)
    digits.insert(at, ",");
  return digits;
}

// Works byte by byte and not by character: a UTF-8 "é" comes out as \xC3\xA9, and a zero byte
// inside the view as \x00. The result is therefore plain printable ASCII, whatever the input
// holds.
std::string visibleText(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped as well, as \x5C. Otherwise a text that really contains the four
    // characters \x41 would look the same as an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // A backslash, an x, two digits and the terminator fill the five bytes exactly.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The view overload does the work, so both kinds of text follow the same escaping rule.
std::string visibleText(const IString& text) { return visibleText(text.view()); }

// The width is a minimum: hexNumber(0x1F, 4) gives "0x001F", and hexNumber(0x12345, 4) keeps all
// five digits as "0x12345".
std::string hexNumber(std::uint32_t value, int digits) {
  char buffer[16];
  // The 16 bytes leave room for 13 digits after "0x" and before the terminator. A larger width
  // would be cut by snprintf, not written past the end.
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
  return buffer;
}

}  // namespace zoprt
