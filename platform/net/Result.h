/*
 * Holds either a value or a UrlError in one variant, so a caller tests which it has before taking
 * it out.
 */
#pragma once

#include "platform/net/UrlError.h"

#include <utility>
#include <variant>

namespace plat {

// A value, or the UrlError that kept it from being made.
template <typename T>
class Result {
public:
    // Both constructors are implicit, so a function can return a plain value or a UrlError
    // directly.
    Result(T value) : content_(std::move(value)) {}
    Result(UrlError error) : content_(std::move(error)) {}

    bool hasValue() const { return std::holds_alternative<T>(content_); }
    // Asking for the alternative that is not held throws std::bad_variant_access.
    explicit operator bool() const { return hasValue(); }
    const T& value() const& { return std::get<T>(content_); }
    T& value() & { return std::get<T>(content_); }
    T&& value() && { return std::get<T>(std::move(content_)); }
    const UrlError& error() const { return std::get<UrlError>(content_); }

private:
    std::variant<T, UrlError> content_;
};

}  // namespace plat
