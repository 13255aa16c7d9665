#include "platform/digest.h"

// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>

#include <optional>
#include <string>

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
bool bind(const win32::Library& library, const char* name, F& out) {
    out = library.function<F>(name);
    return out != nullptr;
}

// BCrypt and these functions are in every Windows since Vista; null where
// they are missing all the same, and then nothing can be hashed.
const Bcrypt* bcrypt() {
    static const std::optional<Bcrypt> api = []() -> std::optional<Bcrypt> {
        const auto library = win32::Library::system(L"bcrypt.dll");
        if (!library) return std::nullopt;
        Bcrypt b{};
        if (!bind(*library, "BCryptOpenAlgorithmProvider", b.open_algorithm_provider) ||
            !bind(*library, "BCryptCloseAlgorithmProvider", b.close_algorithm_provider) ||
            !bind(*library, "BCryptCreateHash", b.create_hash) ||
            !bind(*library, "BCryptDestroyHash", b.destroy_hash) ||
            !bind(*library, "BCryptHashData", b.hash_data) ||
            !bind(*library, "BCryptFinishHash", b.finish_hash))
            return std::nullopt;
        return b;
    }();
    return api ? &*api : nullptr;
}

}  // namespace

// BCrypt's MD5 provider object and one hash object on it, closed in reverse
// order when the computation goes.
struct Md5::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string error;  // why nothing can be hashed; empty when all is well
    ~State() {
        if (hash != nullptr) bcrypt()->destroy_hash(hash);
        if (algorithm != nullptr) bcrypt()->close_algorithm_provider(algorithm, 0);
    }
};

Md5::Md5() : state_(std::make_unique<State>()) {
    // MD5 is in every Windows since Vista; without it nothing can be hashed.
    const Bcrypt* api = bcrypt();
    if (api == nullptr) {
        state_->error = "no se pudo cargar bcrypt.dll para calcular el MD5";
    } else if (api->open_algorithm_provider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) <
                   0 ||
               api->create_hash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
        state_->error = "BCrypt no pudo preparar el cálculo MD5";
    }
}

Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> bytes) {
    if (!state_->error.empty()) return;
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    std::size_t left = bytes.size();
    while (left > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
        if (bcrypt()->hash_data(state_->hash, data, chunk, 0) < 0) {
            state_->error = "BCrypt no pudo calcular el MD5";
            return;
        }
        data += chunk;
        left -= chunk;
    }
}

Result<std::array<std::uint8_t, 16>> Md5::finish() {
    if (!state_->error.empty()) return fail(state_->error);
    std::array<std::uint8_t, 16> out{};
    if (bcrypt()->finish_hash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0) < 0)
        return fail("BCrypt no pudo calcular el MD5");
    return out;
}

}  // namespace platform
