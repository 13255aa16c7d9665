#pragma once
// Reading the Windows registry.
//
// Only reading: the installer keeps no registry entry of its own and never
// writes one. A key is opened with KEY_READ in the view the caller names: by
// default the process's own (a 64-bit process sees the 64-bit view, and
// "WOW6432Node" in a key path means what it says), or explicitly the 32-bit
// view, where the web view runtime's installer keeps its key.
//
// Win32: RegOpenKeyExW and RegQueryValueExW; texts cross as UTF-16.
// POSIX: there is no registry; every key fails to open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class RegistryHive { current_user, local_machine };

// Which view of a hive a key is looked up in (Win32: no flag,
// KEY_WOW64_32KEY).
enum class RegistryView { process, bits32 };

// One open registry key, closed when the object goes.
class RegistryKey {
public:
    // The key `key_path` ("Software\\Vendor\\Product") under `hive` in `view`,
    // or nothing when it is absent or cannot be opened for reading.
    static std::optional<RegistryKey> open(RegistryHive hive, const std::string& key_path,
                                           RegistryView view = RegistryView::process);

    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    // The named value as text, or nothing when the value is absent, cannot be
    // read or is not a string. A plain string (REG_SZ) and an expandable one
    // (REG_EXPAND_SZ) come as written: no variable is expanded. A multi-string
    // (REG_MULTI_SZ) comes as its parts joined by "\n". Trailing NULs are
    // dropped in every case; an empty string is an answer, not a failure.
    std::optional<std::string> read_text(const std::string& value_name) const;

    // The named value as a number: a REG_DWORD of four bytes or a REG_QWORD
    // of eight, in the machine's (little-endian) order. Nothing when the value
    // is absent, cannot be read, is of any other type (a number written as
    // text included) or has a size other than its type's.
    std::optional<std::uint64_t> read_number(const std::string& value_name) const;

private:
    struct Handle;
    explicit RegistryKey(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace platform
