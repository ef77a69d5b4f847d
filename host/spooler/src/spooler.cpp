#include <spooler/prtbidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <spooler/backend.hpp>
#include <string_view>
#include <utility>

#include "configured_ports.hpp"

namespace spooler {

Backend::~Backend() = default;
std::string Backend::lastFailure() const { return {}; }

std::uint32_t ReplyBackend::query(std::uint32_t type, std::uint32_t command,
                                  std::span<const std::uint8_t> request, std::uint8_t* buffer,
                                  std::uint32_t* length) {
  Answer a = answer(type, command, request);
  if (a.result != 0) return a.result;
  if (a.reply.size() > *length) {
    *length = static_cast<std::uint32_t>(a.reply.size());
    return PRT_ERROR_MORE_DATA;
  }
  if (!a.reply.empty()) std::memcpy(buffer, a.reply.data(), a.reply.size());
  *length = static_cast<std::uint32_t>(a.reply.size());
  return 0;
}

namespace {

using PortKey = std::pair<std::string, std::string>;

// The registry proper: written rarely (registration), read on every exchange. Readers do
// not take its lock on the hot path; each thread keeps a small cache of the ports it
// used, valid while the registry's generation is the one the cache was filled under.
// Lookups of distinct ports on distinct threads therefore share no written memory.
struct Registry {
  std::shared_mutex mutex;
  std::map<PortKey, std::shared_ptr<Backend>, std::less<>> ports;
  std::atomic<std::uint64_t> generation{1};

  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  std::shared_ptr<Backend> find(std::string_view computer, std::string_view device) {
    std::shared_lock lock(mutex);
    auto it = ports.find(PortKey{computer, device});
    return it == ports.end() ? nullptr : it->second;
  }
};

struct CachedPort {
  std::string computer;
  std::string device;
  std::shared_ptr<Backend> backend;
};

// Fixed slots whose strings keep their capacity, so that refilling the cache does not
// allocate (names up to the strings' inline size never do).
struct PortCache {
  static constexpr std::size_t kCapacity = 16;
  std::uint64_t generation = 0;
  std::size_t used = 0;
  std::array<CachedPort, kCapacity> ports;

  void clear() {
    for (std::size_t i = 0; i < used; ++i) ports[i].backend.reset();
    used = 0;
  }
};

thread_local PortCache portCache;

// The backend of (computer, device) through this thread's cache: a registered one, else
// the configured one (opened on first use). Only found backends are cached: a port that
// is unknown or failed to open is looked up again next time, so that an edit of the ports
// file is seen. An opened configured port is never replaced, and a registration moves
// the generation on, so a cached backend is right until the generation changes. The
// result is a counted reference, so the backend stays alive for the exchange even when
// a nested lookup on the same thread refreshes the cache. Null with *code set when there
// is no backend.
std::shared_ptr<Backend> lookup(std::string_view computer, std::string_view device,
                                std::uint32_t* code) {
  Registry& registry = Registry::instance();
  PortCache& cache = portCache;
  const std::uint64_t generation = registry.generation.load(std::memory_order_acquire);
  if (cache.generation != generation) {
    cache.clear();
    cache.generation = generation;
  }
  for (std::size_t i = 0; i < cache.used; ++i) {
    const CachedPort& port = cache.ports[i];
    if (port.computer == computer && port.device == device) return port.backend;
  }
  std::shared_ptr<Backend> backend = registry.find(computer, device);
  if (!backend) backend = detail::configuredBackend(computer, device, code);
  if (!backend) return nullptr;
  // A registration that raced with this lookup has moved the generation on; the entry
  // then goes at the next lookup.
  if (cache.used == PortCache::kCapacity) cache.clear();
  CachedPort& slot = cache.ports[cache.used++];
  slot.computer.assign(computer);
  slot.device.assign(device);
  slot.backend = backend;
  return backend;
}

}  // namespace

void registerBackend(const std::string& computer, const std::string& device,
                     std::shared_ptr<Backend> backend) {
  auto& registry = Registry::instance();
  std::unique_lock lock(registry.mutex);
  registry.ports[{computer, device}] = std::move(backend);
  registry.generation.fetch_add(1, std::memory_order_release);
}

bool unregisterBackend(const std::string& computer, const std::string& device) {
  auto& registry = Registry::instance();
  std::unique_lock lock(registry.mutex);
  bool erased = registry.ports.erase({computer, device}) != 0;
  registry.generation.fetch_add(1, std::memory_order_release);
  return erased;
}

std::shared_ptr<Backend> findBackend(const std::string& computer, const std::string& device) {
  return Registry::instance().find(computer, device);
}

namespace {

// The last failed exchange of each command per port. Written only when an exchange fails,
// so the hot path of a healthy port never takes its lock.
struct FailedExchanges {
  std::mutex mutex;
  std::map<std::pair<PortKey, std::uint32_t>, FailedExchange> last;
  std::atomic<std::uint64_t> sequence{0};

  static FailedExchanges& instance();
};

// Never destroyed: a worker that a stopping program abandoned inside an exchange may still
// record its failure while the program's statics are being destroyed.
union ImmortalFailedExchanges {
  ImmortalFailedExchanges() { ::new (&value) FailedExchanges(); }
  ~ImmortalFailedExchanges() {}
  FailedExchanges value;
};

FailedExchanges& FailedExchanges::instance() {
  static ImmortalFailedExchanges failures;
  return failures.value;
}

void recordFailedExchange(std::string_view computer, std::string_view device, std::uint32_t command,
                          std::span<const std::uint8_t> request, std::uint32_t code,
                          const Backend& backend) noexcept {
  try {
    FailedExchange failure;
    failure.command = command;
    failure.requestHead.assign(request.begin(),
                               request.begin() + std::min<std::size_t>(2, request.size()));
    failure.code = code;
    failure.cause = backend.lastFailure();
    FailedExchanges& failures = FailedExchanges::instance();
    std::lock_guard lock(failures.mutex);
    failure.sequence = failures.sequence.fetch_add(1) + 1;
    failures.last[{PortKey{computer, device}, command}] = std::move(failure);
  } catch (...) {
    // Without memory the failure goes unrecorded; the exchange's own result stands.
  }
}

}  // namespace

std::optional<FailedExchange> lastFailedExchange(const std::string& computer,
                                                 const std::string& device, std::uint32_t command) {
  FailedExchanges& failures = FailedExchanges::instance();
  std::lock_guard lock(failures.mutex);
  auto it = failures.last.find({PortKey{computer, device}, command});
  if (it == failures.last.end()) return std::nullopt;
  return it->second;
}

std::uint64_t failedExchangeSequence() { return FailedExchanges::instance().sequence.load(); }

}  // namespace spooler

namespace {
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

namespace {

// The entry points are C functions: a backend's exception becomes a result code here
// instead of unwinding through a caller that cannot expect one.
template <typename Call>
uint32_t guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return PRT_ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return PRT_ERROR_BACKEND_FAILED;
  }
}

uint32_t query(const char* computer, const char* device, uint32_t type, uint32_t command,
               void* request, uint32_t requestLength, void* buffer, uint32_t* bufferLength) {
  if (bufferLength == nullptr || (request == nullptr && requestLength != 0))
    return PRT_ERROR_INVALID_PARAMETER;
  std::uint32_t missing = PRT_ERROR_UNKNOWN_PORT;
  auto backend = spooler::lookup(orEmpty(computer), orEmpty(device), &missing);
  if (!backend) return missing;
  const std::uint32_t capacity = buffer != nullptr ? *bufferLength : 0;
  std::uint32_t length = capacity;
  std::span<const std::uint8_t> req(static_cast<const std::uint8_t*>(request), requestLength);
  std::uint32_t result =
      backend->query(type, command, req, static_cast<std::uint8_t*>(buffer), &length);
  if (result != 0 && result != PRT_ERROR_MORE_DATA)
    spooler::recordFailedExchange(orEmpty(computer), orEmpty(device), command, req, result,
                                  *backend);
  // Hold every backend to the contract: success never claims more than the buffer holds.
  if (result == 0 && length > capacity) {
    *bufferLength = length;
    return PRT_ERROR_MORE_DATA;
  }
  *bufferLength = length;
  return result;
}

uint32_t set(const char* computer, const char* device, uint32_t type, uint32_t command, void* data,
             uint32_t length) {
  if (data == nullptr && length != 0) return PRT_ERROR_INVALID_PARAMETER;
  std::uint32_t missing = PRT_ERROR_UNKNOWN_PORT;
  auto backend = spooler::lookup(orEmpty(computer), orEmpty(device), &missing);
  if (!backend) return missing;
  return backend->set(
      type, command, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length));
}

}  // namespace

extern "C" uint32_t PrtQuery(const char* computer, const char* device, uint32_t type,
                             uint32_t command, void* request, uint32_t requestLength, void* buffer,
                             uint32_t* bufferLength) {
  return guarded([&] {
    return query(computer, device, type, command, request, requestLength, buffer, bufferLength);
  });
}

extern "C" uint32_t PrtSet(const char* computer, const char* device, uint32_t type,
                           uint32_t command, void* data, uint32_t length) {
  return guarded([&] { return set(computer, device, type, command, data, length); });
}
