// Assumptions about the system, and what breaks if one is wrong:
// - The size RegQueryValueExW reports is the size of the stored data, and a
//   string value need not have been stored with its terminating NUL (nor
//   with an even size). The data is therefore read as stored, an odd last
//   byte dropped, and never trusted to be terminated; trusting it would read
//   past the value.
// - A value can change between asking its size and reading it; the read is
//   repeated while the system answers ERROR_MORE_DATA.
#include "platform/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {

namespace {

// Owner of one open registry key; closes it when it goes.
class UniqueKey {
public:
    explicit UniqueKey(HKEY key) : key_(key) {}
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    ~UniqueKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }

    HKEY get() const { return key_; }

private:
    HKEY key_;
};

HKEY root_of(RegistryHive hive) {
    switch (hive) {
        case RegistryHive::current_user:
            return HKEY_CURRENT_USER;
        case RegistryHive::local_machine:
            return HKEY_LOCAL_MACHINE;
    }
    return nullptr;
}

REGSAM view_flag(RegistryView view) {
    switch (view) {
        case RegistryView::process:
            return 0;
        case RegistryView::bits32:
            return KEY_WOW64_32KEY;
    }
    return 0;
}

bool is_text_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

struct RegistryKey::Handle {
    explicit Handle(HKEY key) : key(key) {}
    UniqueKey key;
};

RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> RegistryKey::open(RegistryHive hive, const std::string& key_path,
                                             RegistryView view) {
    HKEY key = nullptr;
    // With RegistryView::process no view flag is given: the process's own
    // view is used and "WOW6432Node" in a path means what it says.
    if (::RegOpenKeyExW(root_of(hive), win32::to_wide(key_path).c_str(), 0,
                        KEY_READ | view_flag(view), &key) != ERROR_SUCCESS)
        return std::nullopt;
    return RegistryKey(std::make_unique<Handle>(key));
}

std::optional<std::string> RegistryKey::read_text(const std::string& value_name) const {
    const std::wstring name = win32::to_wide(value_name);
    const HKEY key = handle_->key.get();

    DWORD type = REG_NONE;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (!is_text_type(type)) return std::nullopt;

    std::vector<BYTE> data;
    LSTATUS status;
    do {
        // One spare character, so the buffer is never empty and a value that
        // grew from nothing since the size was asked still answers MORE_DATA.
        data.resize(size + sizeof(wchar_t));
        size = static_cast<DWORD>(data.size());
        status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS || !is_text_type(type)) return std::nullopt;

    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (type == REG_MULTI_SZ) std::ranges::replace(text, L'\0', L'\n');
    return win32::from_wide(text);
}

std::optional<std::uint64_t> RegistryKey::read_number(const std::string& value_name) const {
    // Room for a QWORD; a larger value answers ERROR_MORE_DATA and is no
    // number of either type.
    BYTE data[sizeof(std::uint64_t)] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    if (::RegQueryValueExW(handle_->key.get(), win32::to_wide(value_name).c_str(), nullptr, &type,
                           data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD && size == sizeof(std::uint32_t)) {
        std::uint32_t n;
        std::memcpy(&n, data, sizeof n);
        return n;
    }
    if (type == REG_QWORD && size == sizeof(std::uint64_t)) {
        std::uint64_t n;
        std::memcpy(&n, data, sizeof n);
        return n;
    }
    return std::nullopt;
}

}  // namespace platform
