#pragma once
// Ground of the quick-setup tests: a scripted printer that keeps a table of printer
// variables, a printer object whose transfers leave a trace of their variable
// operations in the window's queue, event collection with a deadline, and a temporary
// folder. Free of gtest, so that helper programs can use it too.
//
// Threading: VariableTable is thread-safe (the worker calls its responder); TestPrinter's
// hooks are set before a transfer starts and only read by the worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "support/scripted_backend.hpp"

namespace zoqs {

using zotest::Bytes;

// Marker events that TestPrinter posts beside the transfer's own.
inline constexpr std::uint16_t kReadMark = 0x7F01;      // code: index of the read
inline constexpr std::uint16_t kSetMark = 0x7F02;       // code: index of the set
inline constexpr std::uint16_t kReturnedMark = 0x7FFF;  // the worker has returned

struct Event {
  std::uint16_t kind = 0;
  std::uint16_t code = 0;
  friend bool operator==(const Event&, const Event&) = default;
};
std::ostream& operator<<(std::ostream& out, const Event& event);
using Events = std::vector<Event>;

// Shorthands for expected traces.
inline Event read(unsigned index) { return {kReadMark, static_cast<std::uint16_t>(index)}; }
inline Event set(unsigned index) { return {kSetMark, static_cast<std::uint16_t>(index)}; }
inline Event progress(unsigned n) { return {9, static_cast<std::uint16_t>(n)}; }
inline Event error(std::uint16_t code) { return {0x8001, code}; }
inline constexpr Event kEnd{10, 0};

// The transfer's own events of a trace (markers dropped).
Events transferEvents(const Events& trace);

// A printer object for a scripted port. Its variable operations post a marker to the
// traced window before they run, and its transfer posts kReturnedMark when it returns,
// after the library has let go of the object.
class TestPrinter : public ZoPrtObj {
 public:
  TestPrinter(zotest::ScriptedPort& port, std::uint32_t type);

  using ZoPrtObj::printerType;
  using ZoPrtObj::protocolKind;
  using ZoPrtObj::protocolName;

  void traceTo(IWindowHandle window) { trace_ = window; }
  // When set and returning a value, the read (set) of that index returns it without
  // asking the printer (a read then hands back no reply).
  std::function<std::optional<std::uint32_t>(unsigned index)> readResult;
  std::function<std::optional<std::uint32_t>(unsigned index)> setResult;

  std::uint32_t bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length) override;
  std::uint32_t bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length) override;
  void bidiQuickSetupThreadFunc(IWindowHandle window, const IString& fileName,
                                OMVARIABLE* variables, const unsigned int count,
                                ZoThreadControl* control, const unsigned int step,
                                int direction) override;

 private:
  IWindowHandle trace_;
  std::atomic<unsigned> reads_{0};
  std::atomic<unsigned> sets_{0};
};

// The scripted printer's variables: 0x904E answers with the identifier and the value
// (an unknown variable fails with 50001), 0x904F stores the value and echoes the
// identifier. Other commands fail with 50001.
class VariableTable {
 public:
  explicit VariableTable(zotest::ScriptedBackend& backend);

  void put(std::uint16_t id, Bytes value);
  // Every variable of `list` with its standardValue.
  void fill(const ZoPrtObj::OMVARIABLE* list, std::size_t count);
  std::map<std::uint16_t, Bytes> snapshot() const;

  // Called on the worker with the index of each read (set) before it is answered.
  void onRead(std::function<void(unsigned index)> hook);
  void onSet(std::function<void(unsigned index)> hook);
  // The read of `index` fails with a transport error; the set of `index` is refused
  // (the reply echoes another identifier).
  void failRead(unsigned index);
  void refuseSet(unsigned index);
  // Counts reads and sets from 0 again, for the next transfer.
  void resetCounters();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Compares two variable tables and names the first variable in which they differ
// (instead of printing both tables whole).
bool sameTable(const std::map<std::uint16_t, Bytes>& a, const std::map<std::uint16_t, Bytes>& b,
               std::string* difference);

// The value the tests give the variable at `index` of a list: empty ones, ones that end
// in ':', ones longer than a 40-byte record, and binary bytes.
Bytes standardValue(std::size_t index, std::uint16_t id);
std::uint16_t idOf(const ZoPrtObj::OMVARIABLE& variable);

// The setup file of `protocol` with the records of `list` and their values in `table`.
Bytes setupFile(const std::string& protocol, const ZoPrtObj::OMVARIABLE* list, std::size_t count,
                const std::map<std::uint16_t, Bytes>& table);

// Collects the window's events until kReturnedMark (excluded). Nothing when the
// deadline passed first. Each event must carry `printer` as data and 0 as extra (error
// events: their detail), else `badEvent` is set. `errorDetails` receives the extra
// values of the error events, in order.
std::optional<Events> collectTrace(IWindow& window, const ZoPrtObj* printer,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(60),
                                   bool* badEvent = nullptr,
                                   std::vector<std::uint32_t>* errorDetails = nullptr);

// A fresh folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, hidden ones included, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes bytesOf(const std::string& text);

}  // namespace zoqs
