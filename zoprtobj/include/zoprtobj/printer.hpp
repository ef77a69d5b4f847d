#pragma once
// zo::Printer: one printer, for applications, in value types.
//
//   auto printer = zo::Printer::open("SERVER", "PORT");
//   if (!printer) { std::cerr << printer.error().message << "\n"; return 1; }
//   auto supplies = printer->supplies();
//   if (supplies)
//     for (const zo::SupplyInfo& s : *supplies) ...   // s.name, s.color, s.level, s.maximum
//
// It sits over ZoPrtObj, which stays as it is for the callers written against it (open()
// makes and owns one; borrow() uses the caller's), and owns everything it hands out: no call gives
// the caller a record to release. Each call returns a zo::Result, which holds either its value or
// an Error (the library's or the spooler's result code and a message); a failed result never holds
// a value.
//
// What a printer reports by name (supplies, inputs, outputs, counters, alert texts,
// firmware, identity) comes from the description extension reply (0xE002), which every
// backend of this system answers. A backend that does not know it gets the same calls
// answered from the library's own replies: supplies by number with a percentage, inputs and
// outputs by name with their capacity, four page counters; what those replies cannot carry
// stays unknown (an empty std::optional or an empty name), never 0.
//
// Cost: each call states the exchanges with the printer it makes. An "exchange" is one
// query through the spooler's bidirectional channel; the description costs one exchange
// and is read afresh by each call that needs it (nothing is cached, so every value is as
// the printer reports it now).
//
// Threading: one Printer per thread, or the caller serialises; distinct Printers are
// independent. A Printer can be moved, not copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zoprtobj/printer_description.hpp>
#include <zoprtobj/zo_export.hpp>

class ZoPrtObj;

namespace zo {

// Why a call failed: the library's or spooler's result code, and what it means.
struct Error {
  std::uint32_t code = 0;
  std::string message;
};

// Thrown by Result::value() on a failed result.
class BadResultAccess : public std::logic_error {
 public:
  explicit BadResultAccess(const Error& error)
      : std::logic_error("no value: " + error.message), error_(error) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// A value or an error, never both and never neither.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit, as std::expected
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; throws BadResultAccess when the call failed.
  const T& value() const& {
    if (!value_) throw BadResultAccess(error_);
    return *value_;
  }
  T& value() & {
    if (!value_) throw BadResultAccess(error_);
    return *value_;
  }
  T&& value() && {
    if (!value_) throw BadResultAccess(error_);
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

  // The error; code 0 and an empty message when the call succeeded.
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// A call that gives no value.
struct Done {};

// Who the printer is. Without the description extension only the firmware rows (from the
// code levels) and the port's own description are known.
struct Identity {
  std::optional<std::string> makeAndModel;
  std::optional<std::string> serial;
  std::optional<std::string> location;
  std::optional<std::string> contact;
  std::optional<std::string> uri;  // never with a user or password in it
  std::string portDescription;     // the port as the spooler describes it
  std::string protocol;            // the converter's protocol name, "VUDARE" for this system's
  std::vector<FirmwareRow> firmware;
};

// One condition the printer reports: the library's alert number and parameter in the list
// it came from. The input list's source states (alert 6209) are no conditions and are left
// out; inputs() gives the trays.
struct Condition {
  enum class List : std::uint8_t {
    PaperJam,
    OperatorIntervention,
    Warning,
    ServiceRequest,
    Supplies,
    Input,
    Output
  };
  List list = List::Warning;
  std::uint16_t alertNumber = 0;
  std::uint16_t alertParam = 0;
};

struct Status {
  std::vector<Condition> conditions;  // empty: the printer reports none
  std::vector<AlertText> alertTexts;  // the printer's own words, when it gives them
  bool ready() const { return conditions.empty(); }
};

struct Counters {
  std::vector<CounterInfo> counters;  // by the printer's own names
  std::optional<std::uint64_t> monoImpressions;
  std::optional<std::uint64_t> colorImpressions;
};

struct Panel {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::string text;  // columns x rows characters, row after row
};

// One printer variable with its value's bytes as the printer sent them.
struct Variable {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> value;
};

// Supplies, inputs, outputs and counters together.
struct Inventory {
  std::vector<SupplyInfo> supplies;
  std::vector<InputInfo> inputs;
  std::vector<OutputInfo> outputs;
  Counters counters;
};

// Everything at once.
struct Poll {
  Identity identity;
  Status status;
  std::vector<SupplyInfo> supplies;
  std::vector<InputInfo> inputs;
  std::vector<OutputInfo> outputs;
  Counters counters;
};

class ZOPRTOBJ_API Printer {
 public:
  // Opens the printer on `port` of `server` and learns what it is (capabilities, printer
  // type, port description): 3 exchanges. Fails when the port does not answer them.
  static Result<Printer> open(const std::string& server, const std::string& port);
  // A Printer over an object that the caller has already initialised: no exchange. The
  // object stays the caller's and must outlive the Printer.
  static Printer borrow(ZoPrtObj& object);

  Printer(Printer&&) noexcept;
  Printer& operator=(Printer&&) noexcept;
  ~Printer();

  // Whether the backend answers the description extension: 1 exchange.
  bool hasDescription();

  // 1 exchange (description) + 1 (code levels) without the extension.
  Result<Identity> identity();
  // 7 exchanges (the condition lists) + 1 (description, for the alert texts).
  Result<Status> status();
  // 1 exchange; without the extension 1 more (supplies status).
  Result<std::vector<SupplyInfo>> supplies();
  // 1 exchange; without the extension 1 more (input sources).
  Result<std::vector<InputInfo>> inputs();
  // 1 exchange; without the extension 1 more (output bins).
  Result<std::vector<OutputInfo>> outputs();
  // 1 exchange; without the extension 1 more (page counts).
  Result<Counters> counters();
  // 1 exchange (the panel's data).
  Result<Panel> panel();
  // 1 exchange per variable of the printer's protocol (70 or 74); none when it has none.
  Result<std::vector<Variable>> variables();
  // Supplies, inputs, outputs and counters, reading the description once: 1 exchange with
  // the extension, 5 without it.
  Result<Inventory> inventory();
  // Identity, status, supplies, inputs, outputs and counters, reading the description once:
  // 8 exchanges with the extension, 13 without it.
  Result<Poll> poll();

  // The object beneath, for the operations this class does not offer.
  ZoPrtObj& object();

 private:
  Printer(std::unique_ptr<ZoPrtObj> owned, ZoPrtObj* object);
  std::optional<PrinterDescription> description();
  Result<Identity> identityFrom(const std::optional<PrinterDescription>& d);
  Result<Status> statusFrom(const std::optional<PrinterDescription>& d);
  Result<std::vector<SupplyInfo>> suppliesFrom(const std::optional<PrinterDescription>& d);
  Result<std::vector<InputInfo>> inputsFrom(const std::optional<PrinterDescription>& d);
  Result<std::vector<OutputInfo>> outputsFrom(const std::optional<PrinterDescription>& d);
  Result<Counters> countersFrom(const std::optional<PrinterDescription>& d);

  std::unique_ptr<ZoPrtObj> owned_;  // null for a borrowed object
  ZoPrtObj* object_ = nullptr;
};

}  // namespace zo
