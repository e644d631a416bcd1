#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace brisklet {

// A value or an error of type E. Errors are values; nothing here throws.
template <class T, class E>
class [[nodiscard]] BasicResult {
public:
    BasicResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    BasicResult(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(v_); }
    E take_error() { assert(!ok()); return std::get<1>(std::move(v_)); }
    T take_value() { assert(ok()); return std::get<0>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
public:
    BasicResult() = default;
    BasicResult(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(failed_); return error_; }
    E take_error() { assert(failed_); return std::move(error_); }
    void take_value() {}

private:
    E error_;
    bool failed_ = false;
};

}  // namespace brisklet

// Evaluates a result; on failure returns its error from the enclosing function, otherwise
// yields the value (GNU statement expression, supported by gcc and clang).
#define TRY(expr)                                          \
    ({                                                     \
        auto&& brisklet_try_result_ = (expr);              \
        if (!brisklet_try_result_.ok())                    \
            return brisklet_try_result_.take_error();      \
        brisklet_try_result_.take_value();                 \
    })
