#pragma once
// Strict reading of the lasting state's JSON, shared by the parts' FromJson functions.
//
// A field that is missing keeps its value; a field that is present must have its exact
// type and lie in its range, or the reader throws StateFieldError naming the field by
// its path inside the part (for example "supplies[0].level") and saying what it holds
// and what it should hold. Numbers must be whole numbers written as such: 1.9, true,
// "1" and numbers outside the field's range are refused, never rounded or wrapped.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hex_text.hpp"

namespace zosim::statejson {

class StateFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path of a member below `where`.
inline std::string member(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}
inline std::string element(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// What a value is, for messages: the value itself when it is short, else its type.
inline std::string shown(const nlohmann::json& value) {
  std::string text = value.dump();
  if (text.size() <= 40) return text;
  return std::string("a long ") + value.type_name();
}

[[noreturn]] inline void refuse(const std::string& where, const nlohmann::json& value,
                                const std::string& wanted) {
  throw StateFieldError((where.empty() ? std::string("the part") : where) + " is " + shown(value) +
                        ", not " + wanted);
}

inline void requireObject(const nlohmann::json& json, const std::string& where) {
  if (!json.is_object()) refuse(where, json, "an object");
}

// A whole number in [low, high] of the field's type.
template <typename T>
std::optional<T> wholeNumber(const nlohmann::json& value, T low, T high) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (!value.is_number_integer()) return std::nullopt;
  auto inRange = [&](auto v) -> std::optional<T> {
    if (std::cmp_less(v, low) || std::cmp_greater(v, high)) return std::nullopt;
    return static_cast<T>(v);
  };
  if (value.is_number_unsigned()) return inRange(value.get<std::uint64_t>());
  return inRange(value.get<std::int64_t>());
}

template <typename T>
std::string rangeText(T low, T high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

template <typename T>
T number(const nlohmann::json& value, const std::string& where,
         T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
  auto v = wholeNumber<T>(value, low, high);
  if (!v) refuse(where, value, rangeText(low, high));
  return *v;
}

// The members of `json` (an object) named `key`, when it has one.
inline const nlohmann::json* find(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

template <typename T>
void readNumber(const nlohmann::json& json, const char* key, const std::string& where, T& out,
                T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
  if (const nlohmann::json* value = find(json, key))
    out = number<T>(*value, member(where, key), low, high);
}

inline void readFlag(const nlohmann::json& json, const char* key, const std::string& where,
                     bool& out) {
  if (const nlohmann::json* value = find(json, key)) {
    if (!value->is_boolean()) refuse(member(where, key), *value, "true or false");
    out = value->get<bool>();
  }
}

inline std::string text(const nlohmann::json& value, const std::string& where) {
  if (!value.is_string()) refuse(where, value, "a text");
  return value.get<std::string>();
}

inline void readText(const nlohmann::json& json, const char* key, const std::string& where,
                     std::string& out) {
  if (const nlohmann::json* value = find(json, key)) out = text(*value, member(where, key));
}

// Bytes written as hex digits, at most `longest` of them (exactly `longest` when `exact`).
inline void readBytes(const nlohmann::json& json, const char* key, const std::string& where,
                      std::vector<std::uint8_t>& out, std::size_t longest, bool exact = false) {
  const nlohmann::json* value = find(json, key);
  if (value == nullptr) return;
  const std::string wanted =
      (exact ? "exactly " : "at most ") + std::to_string(longest) + " bytes in hex digits";
  if (!value->is_string()) refuse(member(where, key), *value, wanted);
  auto bytes = unhex(value->get<std::string>());
  if (!bytes || bytes->size() > longest || (exact && bytes->size() != longest))
    refuse(member(where, key), *value, wanted);
  out = std::move(*bytes);
}

// A list whose every element `each(element, path, value)` reads into a fresh T.
template <typename T, typename Each>
void readList(const nlohmann::json& json, const char* key, const std::string& where,
              std::vector<T>& out, Each each) {
  const nlohmann::json* list = find(json, key);
  if (list == nullptr) return;
  const std::string path = member(where, key);
  if (!list->is_array()) refuse(path, *list, "a list");
  std::vector<T> values;
  for (std::size_t i = 0; i < list->size(); ++i) {
    T value{};
    each((*list)[i], element(path, i), value);
    values.push_back(std::move(value));
  }
  out = std::move(values);
}

}  // namespace zosim::statejson
