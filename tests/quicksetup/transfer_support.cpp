/*
 * Plays the printer's side of a quick-setup transfer from a table in memory and records what the
 * transfer does as a trace of events. Requests reach the responder that VariableTable installs,
 * which numbers them, runs the test's hook and answers from a shared State. TestPrinter posts a
 * numbered marker for each variable operation before it hands the operation to the library.
 * collectTrace drains the window's queue up to the marker posted after the library's thread
 * function has returned, so collect one transfer before starting the next on the same window.
 * setupFile builds the expected file to compare with what readFile returns.
 */
#include "transfer_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <stdexcept>
#include <zoutils/zoutils.hpp>

namespace zoqs {

std::ostream& operator<<(std::ostream& out, const Event& event) {
  switch (event.kind) {
    case kReadMark:
      return out << "read(" << event.code << ")";
    case kSetMark:
      return out << "set(" << event.code << ")";
    case 9:
      return out << "progress(" << event.code << ")";
    case 10:
      return out << "end(" << event.code << ")";
    default:
      // Both numbers are in hex, so error code 5 prints as (0x8001, 0x5); std::dec then puts the
      // stream back to decimal for whatever is printed next.
      return out << "(0x" << std::hex << event.kind << ", 0x" << event.code << std::dec << ")";
  }
}

Events transferEvents(const Events& trace) {
  Events out;
  for (const Event& e : trace)
    if (e.kind != kReadMark && e.kind != kSetMark) out.push_back(e);
  return out;
}

TestPrinter::TestPrinter(zotest::ScriptedPort& port, std::uint32_t type)
    : ZoPrtObj(type, IString(port.server().c_str()), IString(port.port().c_str()),
               ZoPrtObj::netAccessNone) {}

std::uint32_t TestPrinter::bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length) {
  // fetch_add returns the old count, so the first read has index 0. VariableTable keeps its own
  // count, which does not advance for a read that readResult answers here.
  const unsigned index = reads_.fetch_add(1);
  postZoNotificationEvent(trace_, kReadMark, static_cast<unsigned short>(index), IEventData(this),
                          0);
  if (readResult) {
    // An empty optional falls through to the real read, so a hook can force the result of index 3
    // alone and leave the others to the printer.
    if (std::optional<std::uint32_t> forced = readResult(index)) {
      *value = nullptr;
      *length = 0;
      return *forced;
    }
  }
  return ZoPrtObj::bidiReadOMVar(id, value, length);
}

std::uint32_t TestPrinter::bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length) {
  const unsigned index = sets_.fetch_add(1);
  postZoNotificationEvent(trace_, kSetMark, static_cast<unsigned short>(index), IEventData(this),
                          0);
  if (setResult) {
    if (std::optional<std::uint32_t> forced = setResult(index)) return *forced;
  }
  return ZoPrtObj::bidiSetOMVar(id, data, length);
}

void TestPrinter::bidiQuickSetupThreadFunc(IWindowHandle window, const IString& fileName,
                                           OMVARIABLE* variables, const unsigned int count,
                                           ZoThreadControl* control, const unsigned int step,
                                           int direction) {
  // Both indexes restart with each transfer, before the library's code runs its first operation;
  // the counters in VariableTable go on until resetCounters().
  reads_ = 0;
  sets_ = 0;
  ZoPrtObj::bidiQuickSetupThreadFunc(window, fileName, variables, count, control, step, direction);
  // Nothing of this object is touched from here on.
  postZoNotificationEvent(window, kReturnedMark, 0, IEventData(), 0);
}

// Held jointly by the table and the responder, so the responder stays valid even if the backend
// calls it after the VariableTable is gone. The mutex guards every field, and an empty failedRead
// or refusedSet means that no fault is planned.
struct VariableTable::State {
  std::mutex mutex;
  std::map<std::uint16_t, Bytes> values;
  unsigned reads = 0;
  unsigned sets = 0;
  std::optional<unsigned> failedRead;
  std::optional<unsigned> refusedSet;
  std::function<void(unsigned)> readHook;
  std::function<void(unsigned)> setHook;
};

namespace {
constexpr std::uint32_t kUnknown = 50001;

// The first byte is the high one: 0x01 0x2C gives 0x012C. idOf() combines the bytes of a list
// entry the same way, so both arrive at the same key.
std::uint16_t requestId(const zotest::RecordedRequest& request) {
  if (request.request.size() < 2) return 0xFFFF;
  return static_cast<std::uint16_t>(request.request[0] << 8 | request.request[1]);
}
}  // namespace

VariableTable::VariableTable(zotest::ScriptedBackend& backend) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  backend.setResponder([state](const zotest::RecordedRequest& request) {
    // A request refused here has not been counted, so it takes up no read or set index.
    if (request.isSet || request.request.size() < 2) return zotest::failure(kUnknown);
    const std::uint16_t id = requestId(request);
    Bytes echo(request.request.begin(), request.request.begin() + 2);
    if (request.command == 0x904E) {
      std::function<void(unsigned)> hook;
      unsigned index = 0;
      {
        std::lock_guard guard(state->mutex);
        index = state->reads++;
        // The hook is copied under the lock but called without it, so it may block for a long time
        // or call put() and failRead() on the table without a deadlock.
        hook = state->readHook;
      }
      if (hook) hook(index);
      std::lock_guard guard(state->mutex);
      // Looked up only after the hook has run, so a hook can still change the outcome of its own
      // read. An empty optional equals no index.
      if (state->failedRead == index) return zotest::failure(kUnknown);
      auto it = state->values.find(id);
      if (it == state->values.end()) return zotest::failure(kUnknown);
      Bytes reply = echo;
      reply.insert(reply.end(), it->second.begin(), it->second.end());
      return zotest::reply(reply);
    }
    if (request.command == 0x904F) {
      std::function<void(unsigned)> hook;
      unsigned index = 0;
      {
        std::lock_guard guard(state->mutex);
        index = state->sets++;
        hook = state->setHook;
      }
      if (hook) hook(index);
      std::lock_guard guard(state->mutex);
      // The wrong identifier in the reply marks the refusal, and returning before the assignment
      // keeps the old value in the table.
      if (state->refusedSet == index) return zotest::reply(Bytes{0xEE, 0xEE});
      state->values[id] = Bytes(request.request.begin() + 2, request.request.end());
      return zotest::reply(echo);
    }
    return zotest::failure(kUnknown);
  });
}

void VariableTable::put(std::uint16_t id, Bytes value) {
  std::lock_guard guard(state_->mutex);
  state_->values[id] = std::move(value);
}

void VariableTable::fill(const ZoPrtObj::OMVARIABLE* list, std::size_t count) {
  // The value depends on the position in the list as well as on the identifier; if an identifier
  // occurs twice, the later entry wins.
  for (std::size_t i = 0; i < count; ++i) put(idOf(list[i]), standardValue(i, idOf(list[i])));
}

std::map<std::uint16_t, Bytes> VariableTable::snapshot() const {
  std::lock_guard guard(state_->mutex);
  return state_->values;
}

void VariableTable::onRead(std::function<void(unsigned)> hook) {
  std::lock_guard guard(state_->mutex);
  state_->readHook = std::move(hook);
}

void VariableTable::onSet(std::function<void(unsigned)> hook) {
  std::lock_guard guard(state_->mutex);
  state_->setHook = std::move(hook);
}

void VariableTable::failRead(unsigned index) {
  std::lock_guard guard(state_->mutex);
  state_->failedRead = index;
}

void VariableTable::refuseSet(unsigned index) {
  std::lock_guard guard(state_->mutex);
  state_->refusedSet = index;
}

// Planned faults and hooks stay in place, so a failRead(3) strikes the fourth read of the next
// transfer too.
void VariableTable::resetCounters() {
  std::lock_guard guard(state_->mutex);
  state_->reads = 0;
  state_->sets = 0;
}

bool sameTable(const std::map<std::uint16_t, Bytes>& a, const std::map<std::uint16_t, Bytes>& b,
               std::string* difference) {
  // With equal sizes, finding every entry of `a` in `b` also proves that `b` has no extra ones, so
  // the loop need only go one way.
  if (a.size() != b.size()) {
    *difference =
        "tables of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " variables";
    return false;
  }
  for (const auto& [id, value] : a) {
    auto it = b.find(id);
    if (it == b.end() || it->second != value) {
      *difference = "variable " + std::to_string(id) + " differs";
      return false;
    }
  }
  return true;
}

Bytes standardValue(std::size_t index, std::uint16_t id) {
  const auto high = static_cast<std::uint8_t>(id >> 8);
  const auto low = static_cast<std::uint8_t>(id);
  switch (index % 6) {
    case 0:
      return {};
    case 1:
      return {'A', ':'};
    case 2: {
      // The length grows with the index: 40 bytes at index 2, 46 at index 8. The low identifier
      // byte shifts the alphabet, so 0x05 starts the text at 'f'.
      Bytes longValue(38 + index, 0);
      for (std::size_t k = 0; k < longValue.size(); ++k)
        longValue[k] = static_cast<std::uint8_t>('a' + (k + low) % 26);
      return longValue;
    }
    case 3:
      // The leading zero byte would make the value look empty to code that handles it as a C
      // string; the identifier bytes tell variables apart.
      return {0x00, 0xFF, high, low};
    case 4:
      return {':'};
    default: {
      Bytes longValue(60, 0x5A);
      longValue.back() = ':';
      return longValue;
    }
  }
}

std::uint16_t idOf(const ZoPrtObj::OMVARIABLE& variable) {
  return static_cast<std::uint16_t>(variable.id[0] << 8 | variable.id[1]);
}

Bytes setupFile(const std::string& protocol, const ZoPrtObj::OMVARIABLE* list, std::size_t count,
                const std::map<std::uint16_t, Bytes>& table) {
  Bytes out(protocol.begin(), protocol.end());
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(list[i].id[0]);
    out.push_back(list[i].id[1]);
    // A record is the two identifier bytes, the value and a ':', without length or escaping, so
    // the value "A:" is followed by a second colon. at() throws if the table lacks a listed
    // variable.
    const Bytes& value = table.at(idOf(list[i]));
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(':');
  }
  return out;
}

std::optional<Events> collectTrace(IWindow& window, const ZoPrtObj* printer,
                                   std::chrono::milliseconds deadline, bool* badEvent,
                                   std::vector<std::uint32_t>* errorDetails) {
  // The deadline covers the whole collection, not each wait, so a steady flow of events cannot
  // prolong it.
  const auto until = std::chrono::steady_clock::now() + deadline;
  Events trace;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<IWindowEvent> event = window.waitEvent(left);
    if (!event) return std::nullopt;
    // Tested before the form check, because this marker carries empty data instead of the printer.
    if (event->kind == kReturnedMark) return trace;
    const bool wellFormed = event->message == ZO_NOTIFICATION_MESSAGE &&
                            event->data.asPointer() == printer &&
                            (event->extra == 0 || event->kind == 0x8001);
    // The flag is only ever raised, so the caller must start it at false; a malformed event still
    // joins the trace.
    if (!wellFormed && badEvent != nullptr) *badEvent = true;
    if (event->kind == 0x8001 && errorDetails != nullptr) errorDetails->push_back(event->extra);
    trace.push_back({event->kind, event->code});
  }
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zoqs.XXXXXX").string();
  // mkdtemp replaces the X characters inside the string's own buffer, so `pattern` holds the real
  // name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    out.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

Bytes readFile(const std::string& path) {
  // A file that cannot be opened yields no bytes, the same result as an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace zoqs
