#include <spooler/prtbidi.h>

#include <algorithm>
#include <new>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <spooler/backend.hpp>
#include <utility>

namespace spooler {

Backend::~Backend() = default;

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

struct Registry {
  std::shared_mutex mutex;
  std::map<PortKey, std::shared_ptr<Backend>, std::less<>> ports;

  static Registry& instance() {
    static Registry registry;
    return registry;
  }
};

}  // namespace

void registerBackend(const std::string& computer, const std::string& device,
                     std::shared_ptr<Backend> backend) {
  auto& registry = Registry::instance();
  std::unique_lock lock(registry.mutex);
  registry.ports[{computer, device}] = std::move(backend);
}

bool unregisterBackend(const std::string& computer, const std::string& device) {
  auto& registry = Registry::instance();
  std::unique_lock lock(registry.mutex);
  return registry.ports.erase({computer, device}) != 0;
}

std::shared_ptr<Backend> findBackend(const std::string& computer, const std::string& device) {
  auto& registry = Registry::instance();
  std::shared_lock lock(registry.mutex);
  auto it = registry.ports.find(PortKey{computer, device});
  return it == registry.ports.end() ? nullptr : it->second;
}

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
  auto backend = spooler::findBackend(orEmpty(computer), orEmpty(device));
  if (!backend) return PRT_ERROR_UNKNOWN_PORT;
  const std::uint32_t capacity = buffer != nullptr ? *bufferLength : 0;
  std::uint32_t length = capacity;
  std::span<const std::uint8_t> req(static_cast<const std::uint8_t*>(request), requestLength);
  std::uint32_t result =
      backend->query(type, command, req, static_cast<std::uint8_t*>(buffer), &length);
  // Hold every backend to the contract: success never claims more than the buffer holds.
  if (result == 0 && length > capacity) {
    *bufferLength = length;
    return PRT_ERROR_MORE_DATA;
  }
  *bufferLength = length;
  return result;
}

uint32_t set(const char* computer, const char* device, uint32_t type, uint32_t command,
             void* data, uint32_t length) {
  if (data == nullptr && length != 0) return PRT_ERROR_INVALID_PARAMETER;
  auto backend = spooler::findBackend(orEmpty(computer), orEmpty(device));
  if (!backend) return PRT_ERROR_UNKNOWN_PORT;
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
