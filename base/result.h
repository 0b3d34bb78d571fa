// result.h: the one way an operation fails. The message is the sentence the user reads.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct CoreError {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // The constructors are implicit, so a function can return either a plain value or a CoreError;
  // the variant index set here, 0 or 1, records which it was.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(CoreError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Ask has_value() first: the assert vanishes under NDEBUG, and std::get then throws
  // std::bad_variant_access on a failed result.
  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  // Chosen for a temporary or moved Result, so that the value can be moved out instead of copied.
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const CoreError& error() const { assert(!has_value()); return std::get<1>(state_); }

 private:
  std::variant<T, CoreError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  const CoreError& error() const { assert(error_); return *error_; }

 private:
  // Empty means success, which is what the default constructor leaves.
  std::optional<CoreError> error_;
};
