#pragma once
// Threads of the platform's user-interface class library.
//
// IRefCounted: an IVBase with an atomic reference count; the last removeRef deletes it.
// IReference<T>: a counted reference to such an object.
// IThreadFn: a counted thread function with a virtual run().
// IThread: constructing it from a reference to a thread function starts a new thread
// that calls run(); the thread holds its own reference until run() returns. Destroying
// the IThread object leaves the thread running (it is detached).
// ICurrentThread::sleep: the current thread's sleep. Tests may replace it process-wide
// with setSleepHook, so that code that sleeps can be counted without waiting.

#include <atomic>
#include <classlib/classlib_export.hpp>
#include <classlib/ivbase.hpp>
#include <functional>
#include <utility>

class CLASSLIB_API IRefCounted : public IVBase {
 public:
  IRefCounted() = default;
  IRefCounted(const IRefCounted&) = delete;
  IRefCounted& operator=(const IRefCounted&) = delete;
  ~IRefCounted() override;

  virtual void addRef();
  // Drops one reference; deletes the object when it was the last.
  virtual void removeRef();
  unsigned long useCount() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<unsigned long> count_{0};
};

template <typename T>
class IReference {
 public:
  IReference() = default;
  explicit IReference(T* object) : object_(object) {
    if (object_ != nullptr) object_->addRef();
  }
  IReference(const IReference& other) : IReference(other.object_) {}
  IReference(IReference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  IReference& operator=(IReference other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~IReference() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->removeRef();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class CLASSLIB_API IThreadFn : public IRefCounted {
 public:
  IThreadFn() = default;
  ~IThreadFn() override;
  virtual void run() = 0;
};

class CLASSLIB_API IThread {
 public:
  // Starts a new thread that calls fn->run(). `autoInitGUI` is kept for the platform's
  // signature; on this host it has no effect. Throws std::system_error when no thread
  // can be started.
  explicit IThread(const IReference<IThreadFn>& fn, bool autoInitGUI = defaultAutoInitGUI());
  IThread(const IThread&) = delete;
  IThread& operator=(const IThread&) = delete;
  ~IThread();

  static bool defaultAutoInitGUI() { return true; }
};

class CLASSLIB_API ICurrentThread {
 public:
  using SleepHook = std::function<void(unsigned long milliseconds)>;
  // Sleeps for `milliseconds`, or calls the hook when one is installed.
  static void sleep(unsigned long milliseconds);
  // Installs (or with an empty function removes) the process-wide sleep replacement and
  // returns the previous one.
  static SleepHook setSleepHook(SleepHook hook);
};
