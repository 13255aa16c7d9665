// POSIX systems have no registry: every key is absent. Nothing on these
// systems asks the registry in practice; this keeps the neutral header whole.
#include "platform/registry.h"

namespace platform {

struct RegistryKey::Handle {};

RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> RegistryKey::open(RegistryHive, const std::string&, RegistryView) {
    return std::nullopt;
}

std::optional<std::string> RegistryKey::read_text(const std::string&) const {
    return std::nullopt;
}

std::optional<std::uint64_t> RegistryKey::read_number(const std::string&) const {
    return std::nullopt;
}

}  // namespace platform
