/*
 * Holds either a value of T or an error of E (a string unless stated otherwise) in one variant. A
 * T, or a Failure made by fail(), converts to it implicitly, and value() and error() assert which
 * side is held.
 */
#pragma once
// The one result type of the project: a value or an error, never both.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace murro {

template <class E>
struct Failure {
  E error;
};

// Wrapping the error keeps the two constructors distinct even when T and E are the same type, so a
// return statement says which side it means.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT(google-explicit-constructor)
  Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, E> v_;
};

}  // namespace murro
