#include "platform/digest.h"

// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "platform/win32/library.h"

namespace platform {
namespace {

// bcrypt.dll is not on Windows' known-DLL list, so it is not imported but
// loaded from System32 by name on first use (win32/library.h says why) and
// kept for the life of the process.
struct Bcrypt {
    decltype(&::BCryptOpenAlgorithmProvider) open_algorithm_provider;
    decltype(&::BCryptCloseAlgorithmProvider) close_algorithm_provider;
    decltype(&::BCryptCreateHash) create_hash;
    decltype(&::BCryptDestroyHash) destroy_hash;
    decltype(&::BCryptHashData) hash_data;
    decltype(&::BCryptFinishHash) finish_hash;
};

template <typename F>
void bind(const win32::Library& library, const char* name, F& out) {
    out = library.function<F>(name);
    // BCrypt and these functions are in every Windows since Vista; without
    // them nothing can be hashed.
    if (out == nullptr) std::abort();
}

const Bcrypt& bcrypt() {
    static const Bcrypt api = [] {
        const auto library = win32::Library::system(L"bcrypt.dll");
        if (!library) std::abort();
        Bcrypt b{};
        bind(*library, "BCryptOpenAlgorithmProvider", b.open_algorithm_provider);
        bind(*library, "BCryptCloseAlgorithmProvider", b.close_algorithm_provider);
        bind(*library, "BCryptCreateHash", b.create_hash);
        bind(*library, "BCryptDestroyHash", b.destroy_hash);
        bind(*library, "BCryptHashData", b.hash_data);
        bind(*library, "BCryptFinishHash", b.finish_hash);
        return b;
    }();
    return api;
}

}  // namespace

// BCrypt's MD5 provider object and one hash object on it, closed in reverse
// order when the computation goes.
struct Md5::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) bcrypt().destroy_hash(hash);
        if (algorithm != nullptr) bcrypt().close_algorithm_provider(algorithm, 0);
    }
};

Md5::Md5() : state_(std::make_unique<State>()) {
    // MD5 is in every Windows since Vista; without it nothing can be hashed.
    if (bcrypt().open_algorithm_provider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) <
            0 ||
        bcrypt().create_hash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        std::abort();
}

Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> bytes) {
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    std::size_t left = bytes.size();
    while (left > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
        bcrypt().hash_data(state_->hash, data, chunk, 0);
        data += chunk;
        left -= chunk;
    }
}

std::array<std::uint8_t, 16> Md5::finish() {
    std::array<std::uint8_t, 16> out{};
    bcrypt().finish_hash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace platform
