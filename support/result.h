// A value or an error: how every fallible operation reports its outcome.
#pragma once
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace till {

// Marks a value as an error, so that Result can tell the two apart even when T and E are the same
// type.
template <typename E>
struct Err {
  E error;
};
template <typename E>
Err(E) -> Err<E>;

inline Err<std::string> err(std::string text) { return Err<std::string>{std::move(text)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // Accepts an error of any type convertible to E, so an Err holding a string literal can become a
  // Result whose error is std::string.
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : state_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first: std::get throws std::bad_variant_access when the other alternative is held.
  // The same goes for error(), * and ->.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  // Addressed by index, 0 for the value and 1 for the error, which stays unambiguous when both
  // types match.
  std::variant<T, E> state_;
};

// Success without a value.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <typename E = std::string>
using Status = Result<Unit, E>;

inline constexpr Unit ok_unit{};

}  // namespace till
