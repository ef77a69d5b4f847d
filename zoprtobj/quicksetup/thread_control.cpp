// The control object of a running transfer, and the Link through which the controlling
// side reaches it without ever touching it after the worker has destroyed it.

#include <condition_variable>
#include <mutex>
#include <utility>
#include <zoprtobj/zo_thread_control.hpp>

// What the object and its Links share. `object` is cleared by the object's destructor,
// which first waits until `users` is 0: a Link counts itself in while it works on the
// object and for as long as it holds the object paused.
struct ZoThreadControl::SharedState {
  std::mutex mutex;
  std::condition_variable changed;
  ZoThreadControl* object = nullptr;
  unsigned users = 0;
};

ZoThreadControl::ZoThreadControl() : ZoThreadControl(proceed) {}

ZoThreadControl::ZoThreadControl(const ZoThreadAction initial)
    : action(initial), shared_(std::make_shared<SharedState>()) {
  shared_->object = this;
}

ZoThreadControl::~ZoThreadControl() {
  std::unique_lock guard(shared_->mutex);
  shared_->changed.wait(guard, [this] { return shared_->users == 0; });
  shared_->object = nullptr;
  shared_->changed.notify_all();
}

void ZoThreadControl::setZoThreadAction(const ZoThreadAction value) {
  action.store(value, std::memory_order_relaxed);
}

ZoThreadControl::ZoThreadAction ZoThreadControl::getZoThreadAction() {
  return action.load(std::memory_order_relaxed);
}

ZoThreadControl::Link ZoThreadControl::link() { return Link(shared_); }

ZoThreadControl::Link::Link(Link&& other) noexcept
    : state_(std::move(other.state_)), held_(std::exchange(other.held_, nullptr)) {}

ZoThreadControl::Link& ZoThreadControl::Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    resume();
    state_ = std::move(other.state_);
    held_ = std::exchange(other.held_, nullptr);
  }
  return *this;
}

ZoThreadControl::Link::~Link() { resume(); }

ZoThreadControl* ZoThreadControl::Link::enter() const {
  if (!state_) return nullptr;
  std::lock_guard guard(state_->mutex);
  if (state_->object == nullptr) return nullptr;
  ++state_->users;
  return state_->object;
}

void ZoThreadControl::Link::leave() const {
  std::lock_guard guard(state_->mutex);
  if (--state_->users == 0) state_->changed.notify_all();
}

bool ZoThreadControl::Link::isAlive() const {
  if (!state_) return false;
  std::lock_guard guard(state_->mutex);
  return state_->object != nullptr;
}

bool ZoThreadControl::Link::setAction(ZoThreadAction value) {
  if (held_ != nullptr) {
    // This Link holds the lock already, and its pause keeps the object alive.
    held_->setZoThreadAction(value);
    return true;
  }
  ZoThreadControl* object = enter();
  if (object == nullptr) return false;
  object->lock(-1);
  object->setZoThreadAction(value);
  object->unlock();
  leave();
  return true;
}

bool ZoThreadControl::Link::pause() {
  if (held_ != nullptr) return true;
  ZoThreadControl* object = enter();
  if (object == nullptr) return false;
  object->lock(-1);
  held_ = object;
  return true;
}

void ZoThreadControl::Link::resume() {
  if (held_ == nullptr) return;
  std::exchange(held_, nullptr)->unlock();
  leave();
}

bool ZoThreadControl::Link::waitDestroyed(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock guard(state_->mutex);
  return state_->changed.wait_for(guard, timeout, [this] { return state_->object == nullptr; });
}
