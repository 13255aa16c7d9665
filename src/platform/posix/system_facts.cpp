// Assumptions about the system's own records, and what breaks if one is wrong:
// - "/etc/os-release" holds KEY=value lines, values plain or in double
//   quotes with backslash escapes (os-release(5)); SteamOS writes ID=steamos.
//   A system without the file is reported as "desconocido".
// - The Steam Deck's firmware names its board vendor "Valve" and its product
//   "Jupiter" (LCD) or "Galileo" (OLED) in /sys/devices/virtual/dmi/id. A
//   later model under another name is reported by its product name anyway.
// - WebKitGTK exports webkit_get_{major,minor,micro}_version, which give the
//   library's own release (2.50.1), not the API level (4.1) that the file
//   name carries.
#include "platform/system_facts.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A small system file read whole, without its trailing line breaks; empty
// when it cannot be read.
std::string small_file(const std::string& path) {
    auto text = read_file(path, 64 * 1024);
    if (!text) return {};
    std::string out = utf8_lossy(*text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

// One value of os-release, its quotes and escapes undone.
std::string os_release_value(const std::string& text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != '=')
            continue;
        std::string_view value = line.substr(key.size() + 1);
        std::string out;
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            const char quote = value.front();
            for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
                if (value[i] == '\\' && quote == '"' && i + 1 < value.size()) ++i;
                out += value[i];
            }
        } else {
            out = value;
        }
        return out;
    }
    return {};
}

std::string window_library() {
    const auto loaded = web_view_library();
    if (loaded) {
        struct Library {
            const char* file;
            const char* api;
        };
        for (const Library library : {Library{"libwebkit2gtk-4.1.so.0", "4.1"},
                                      Library{"libwebkit2gtk-4.0.so.37", "4.0"}}) {
            void* handle = ::dlopen(library.file, RTLD_NOW | RTLD_NOLOAD);
            if (handle == nullptr) continue;
            using Version = unsigned (*)();
            const auto major =
                reinterpret_cast<Version>(::dlsym(handle, "webkit_get_major_version"));
            const auto minor =
                reinterpret_cast<Version>(::dlsym(handle, "webkit_get_minor_version"));
            const auto micro =
                reinterpret_cast<Version>(::dlsym(handle, "webkit_get_micro_version"));
            std::string text = std::string("WebKitGTK ") + library.api;
            if (major != nullptr && minor != nullptr && micro != nullptr)
                text += " " + std::to_string(major()) + "." + std::to_string(minor()) + "." +
                        std::to_string(micro());
            ::dlclose(handle);
            return text;
        }
        return "WebKitGTK";
    }
    const auto dialogs = dialog_program_version();
    return (dialogs ? *dialogs : "ninguno (" + dialogs.error() + ")") +
           " (sin WebKitGTK: " + loaded.error() + ")";
}

}  // namespace

SystemFacts system_facts() {
    SystemFacts facts;
    facts.executable = "Linux";
    const std::string release = small_file("/etc/os-release");
    facts.system = os_release_value(release, "PRETTY_NAME");
    if (facts.system.empty()) {
        facts.system = os_release_value(release, "NAME");
        const std::string version = os_release_value(release, "VERSION");
        if (!version.empty()) facts.system += (facts.system.empty() ? "" : " ") + version;
    }
    if (facts.system.empty()) facts.system = "desconocido";
    utsname names{};
    if (::uname(&names) == 0)
        facts.kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
    if (os_release_value(release, "ID") == "steamos") facts.notes.push_back("SteamOS");
    const std::string dmi = "/sys/devices/virtual/dmi/id/";
    if (small_file(dmi + "board_vendor") == "Valve" || small_file(dmi + "sys_vendor") == "Valve") {
        const std::string product = small_file(dmi + "product_name");
        facts.notes.push_back(product == "Jupiter" || product == "Galileo"
                                  ? "Steam Deck (" + product + ")"
                                  : "equipo de Valve (" + product + ")");
    }
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = env(name);
        if (value.empty()) continue;
        if (!facts.language.empty()) facts.language += ", ";
        facts.language += std::string(name) + "=" + utf8_lossy(value);
    }
    if (facts.language.empty()) facts.language = "sin variables de idioma (C)";
    facts.window = window_library();
    if (const std::string home = env("HOME"); !home.empty()) {
        facts.homes.push_back(home);
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(home.c_str(), nullptr),
                                                               &std::free);
        if (real && home != real.get()) facts.homes.emplace_back(real.get());
    }
    // The account's own name first; the session's variables where the
    // account database cannot be read.
    const passwd* account = ::getpwuid(::getuid());
    if (account != nullptr && account->pw_name != nullptr) facts.login = account->pw_name;
    if (facts.login.empty()) facts.login = env("USER");
    if (facts.login.empty()) facts.login = env("LOGNAME");
    return facts;
}

}  // namespace platform
