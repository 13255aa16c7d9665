#include "platform/digest.h"

#include <openssl/evp.h>

#include <string>

namespace platform {

struct Md5::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
    std::string error;  // why nothing can be hashed; empty when all is well
};

Md5::Md5() : state_(std::make_unique<State>()) {
    // Only allocation can fail here; without a context nothing can be hashed.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) != 1)
        state_->error = "libcrypto no pudo preparar el cálculo MD5";
}

Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> bytes) {
    if (state_->error.empty() &&
        EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
        state_->error = "libcrypto no pudo calcular el MD5";
}

Result<std::array<std::uint8_t, 16>> Md5::finish() {
    if (!state_->error.empty()) return fail(state_->error);
    std::array<std::uint8_t, 16> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length) != 1 || length != out.size())
        return fail("libcrypto no pudo calcular el MD5");
    return out;
}

}  // namespace platform
