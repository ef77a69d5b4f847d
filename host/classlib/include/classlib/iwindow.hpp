#pragma once
// Windows with event queues.
//
// IWindow is a window that an application (or a test) creates; it owns a queue of the
// events posted to it. IWindowHandle is a plain value that names a window; it is valid
// while the window it names exists. A handle of a window that was never created or
// has been destroyed is not valid, and events posted to it are dropped.
//
// Threading: the window registry is process-wide and thread-safe. Any thread may post
// to any handle; posting never blocks on the reader. One thread at a time reads a
// window's events (waitEvent); IWindow objects themselves are not shared for writing.

#include <chrono>
#include <classlib/classlib_export.hpp>
#include <classlib/ievent_data.hpp>
#include <cstdint>
#include <memory>
#include <optional>

class CLASSLIB_API IWindowHandle {
 public:
  IWindowHandle() = default;  // no window
  explicit IWindowHandle(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const { return id_; }
  // True while the window that the handle names exists.
  bool isValid() const;
  friend bool operator==(const IWindowHandle&, const IWindowHandle&) = default;

 private:
  std::uint64_t id_ = 0;
};

// One event as it sits in a window's queue.
struct IWindowEvent {
  std::uint32_t message = 0;  // chosen by the poster
  std::uint16_t kind = 0;
  std::uint16_t code = 0;
  IEventData data;
  std::uint32_t extra = 0;
};

class CLASSLIB_API IWindow {
 public:
  IWindow();
  ~IWindow();
  IWindow(const IWindow&) = delete;
  IWindow& operator=(const IWindow&) = delete;

  IWindowHandle handle() const { return handle_; }
  // Waits up to `timeout` for the next event; nothing when none arrived in time.
  std::optional<IWindowEvent> waitEvent(std::chrono::milliseconds timeout);
  // The next event if one is queued now.
  std::optional<IWindowEvent> pollEvent();

  // Queues `event` on the window named by `handle`; false when the handle is not valid.
  static bool post(IWindowHandle handle, const IWindowEvent& event);

  struct Queue;

 private:
  IWindowHandle handle_;
  std::shared_ptr<Queue> queue_;
};
