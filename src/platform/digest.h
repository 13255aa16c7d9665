#pragma once
// MD5 (RFC 1321) through the system's well-kept implementation.
// POSIX: OpenSSL's libcrypto (EVP). Win32: BCrypt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest; the object is used up afterwards.
    std::array<std::uint8_t, 16> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
