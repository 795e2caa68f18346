/*
 * Holds either a value or an error text, so callers test the result before reading it. Both
 * constructors are implicit, which lets a function return a plain value or `fail(...)` directly.
 */
#pragma once
// A failure carried as a value: a text handed up to the caller.
#include <string>
#include <utility>
#include <variant>

namespace vornel {

struct Error {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
public:
    // The alternative is chosen by position, since `ok()` relies on index 0 meaning success.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the side that is not held throws `std::bad_variant_access`, here and in `error()`.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

struct Ok {};
using Status = Result<Ok>;

inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace vornel
