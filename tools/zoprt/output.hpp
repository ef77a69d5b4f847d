#pragma once
// Helpers that every subcommand uses to report.

#include <CLI/CLI.hpp>
#include <classlib/istring.hpp>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zoprt {

// Exit statuses, as the Linux printing tools use them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // an operation failed
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM ended the command

// The one exit scheme of zoprt: the status of a run that ended on `failure` (null: it
// ended well). 0 success; 2 the command line or a value given on it is wrong, found before
// anything was sent (CLI::ParseError, UsageError); 130 interrupted (Interrupted); 1 for
// everything else: the printer, a file or the system failed (OperationFailed and any other
// exception). Every way out of main goes through it; the man page's EXIT STATUS says the
// same.
int exitStatusFor(const std::exception_ptr& failure);

// A failed library operation: the tool prints "zoprt: OPERATION failed with result CODE
// (0xCODE): MEANING" on standard error (under --json an object with the operation, the
// code and the message) and exits with status 1. MEANING is `detail`, else the
// catalogue's meaning of the code, if it has one.
class OperationFailed : public std::runtime_error {
 public:
  OperationFailed(std::string operation, std::uint32_t code, const std::string& detail = {});
  const std::string& operation() const { return operation_; }
  std::uint32_t code() const { return code_; }

 private:
  std::string operation_;
  std::uint32_t code_;
};

// Wrong input on the command line, found after parsing (a value the printer cannot take,
// options that contradict each other): exit status 2, nothing sent.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a KEY=VALUE word at its first "=" into key and value; a word without "=" or
// with an empty key is a UsageError that names `what` ("bad --option 'x': expected
// KEY=VALUE").
std::pair<std::string, std::string> keyValue(const std::string& word, std::string_view what);

// A validator for an option that takes a number of seconds greater than 0; its message
// names the option ("--watch takes a number of seconds greater than 0, such as 0.5").
CLI::Validator positiveSeconds(const std::string& option);

// Prints `value` on standard output, indented (or on one line when `compact`), with any
// byte that is not UTF-8 shown as U+FFFD.
void printJson(const nlohmann::json& value, bool compact = false);

// Why the backend of a port that a session took down with it failed, kept for the report of
// that failure (see Session); empty when it said nothing more than its result code.
void rememberBackendFailure(std::string cause);
const std::string& rememberedBackendFailure();

// Throws OperationFailed when `code` is not 0.
void check(std::string_view operation, std::uint32_t code);

// "0x00 0x30"-style and "0030"-style hex of bytes; text with non-printable bytes shown
// as \xNN.
std::string hexBytes(const void* data, std::size_t size, std::string_view separator = " ");
std::string visibleText(std::string_view bytes);
std::string visibleText(const IString& text);

// A number as "0x" and `digits` upper-case hex digits (more where it needs them).
std::string hexNumber(std::uint32_t value, int digits);

// A size with thousands separators, as SizeToString writes it but without its padding,
// and grouped the same way beyond SizeToString's signed 32-bit range.
std::string sizeText(std::uint32_t size);

}  // namespace zoprt
