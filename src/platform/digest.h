#pragma once
// MD5 (RFC 1321) through the system's well-kept implementation.
// POSIX: OpenSSL's libcrypto (EVP). Win32: BCrypt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace platform {

// Never ends the process: where the system cannot compute MD5 (its library
// or an allocation failed), update() does nothing and finish() fails with
// the reason.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest; the object is used up afterwards.
    Result<std::array<std::uint8_t, 16>> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
