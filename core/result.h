#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "core/message.h"

namespace brisklet {

// A value or a Message. Errors are values; nothing here throws.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Message error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Message& error() const { assert(!ok()); return std::get<1>(v_); }
    Message take_error() { assert(!ok()); return std::get<1>(std::move(v_)); }
    T take_value() { assert(ok()); return std::get<0>(std::move(v_)); }

private:
    std::variant<T, Message> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Message error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Message& error() const { assert(failed_); return error_; }
    Message take_error() { assert(failed_); return std::move(error_); }
    void take_value() {}

private:
    Message error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace brisklet

// Evaluates a Result; on failure returns its Message from the enclosing function,
// otherwise yields the value (GNU statement expression, supported by gcc and clang).
#define TRY(expr)                                          \
    ({                                                     \
        auto&& brisklet_try_result_ = (expr);              \
        if (!brisklet_try_result_.ok())                    \
            return brisklet_try_result_.take_error();      \
        brisklet_try_result_.take_value();                 \
    })
