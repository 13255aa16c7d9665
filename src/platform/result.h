#pragma once
// The result type of every step that can fail: the value, or the finished
// error text for that step (already in the "{} (os error {})" form for system
// errors), to which the caller adds only what its own message adds.

#include <expected>
#include <string>

namespace platform {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace platform
