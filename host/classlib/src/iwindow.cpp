/*
 * Gives each window an event queue that other threads post to by handle. A process-wide registry
 * maps handle ids to weak references, so the window owns its queue and post borrows it only for
 * one call. The registry's mutex is released before a queue's mutex is taken, so a busy queue does
 * not hold up the registry.
 */
#include <classlib/iwindow.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

struct IWindow::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<IWindowEvent> events;
};

namespace {

// Process-wide table of the windows that exist, by handle id.
struct WindowRegistry {
  std::mutex mutex;
  // Starts at 1 because isValid takes id 0 for no window.
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<IWindow::Queue>> windows;

  static WindowRegistry& instance() {
    static WindowRegistry registry;
    return registry;
  }
};

}  // namespace

bool IWindowHandle::isValid() const {
  if (id_ == 0) return false;
  auto& registry = WindowRegistry::instance();
  std::lock_guard lock(registry.mutex);
  return registry.windows.count(id_) != 0;
}

IWindow::IWindow() : queue_(std::make_shared<Queue>()) {
  auto& registry = WindowRegistry::instance();
  std::lock_guard lock(registry.mutex);
  handle_ = IWindowHandle(registry.nextId++);
  registry.windows.emplace(handle_.id(), queue_);
}

IWindow::~IWindow() {
  auto& registry = WindowRegistry::instance();
  std::lock_guard lock(registry.mutex);
  registry.windows.erase(handle_.id());
}

std::optional<IWindowEvent> IWindow::waitEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  // The predicate is tested before waiting too, so an event posted earlier is returned at once and
  // a spurious wakeup is ignored.
  if (!queue_->ready.wait_for(lock, timeout, [this] { return !queue_->events.empty(); }))
    return std::nullopt;
  IWindowEvent event = queue_->events.front();
  queue_->events.pop_front();
  return event;
}

std::optional<IWindowEvent> IWindow::pollEvent() { return waitEvent(std::chrono::milliseconds(0)); }

bool IWindow::post(IWindowHandle handle, const IWindowEvent& event) {
  std::shared_ptr<Queue> queue;
  {
    auto& registry = WindowRegistry::instance();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(handle.id());
    if (it == registry.windows.end()) return false;
    // The shared pointer keeps the queue alive if the window is destroyed after the registry's
    // lock is released.
    queue = it->second.lock();
  }
  if (!queue) return false;
  {
    std::lock_guard lock(queue->mutex);
    queue->events.push_back(event);
  }
  queue->ready.notify_one();
  return true;
}
