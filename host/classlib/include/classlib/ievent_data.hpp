#pragma once
// IEventData: an event payload that carries one pointer. A value type.

class IEventData {
 public:
  IEventData() = default;
  explicit IEventData(void* pointer) : pointer_(pointer) {}
  void* asPointer() const { return pointer_; }
  friend bool operator==(const IEventData&, const IEventData&) = default;

 private:
  void* pointer_ = nullptr;
};
