#include "platform/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace platform {

struct Md5::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Md5::Md5() : state_(std::make_unique<State>()) {
    // Only allocation can fail here; without a context nothing can be hashed.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) != 1) std::abort();
}

Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 16> Md5::finish() {
    std::array<std::uint8_t, 16> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length);
    return out;
}

}  // namespace platform
