#include "platform/posix/webview_runtime.h"

#include <dlfcn.h>

#include <string>

namespace platform {

namespace {

constexpr const char* kWindowLibrary = "libwebkit2gtk-4.1.so.0";

}  // namespace

#define HM2_DECLARE(name) decltype(&::name) name = nullptr;
HM2_WINDOW_FUNCTIONS(HM2_DECLARE)
#undef HM2_DECLARE

Result<void> load_window_functions() {
    static const std::string failure = []() -> std::string {
        void* library = ::dlopen(kWindowLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            return std::string("the window library ") + kWindowLibrary +
                   " could not be loaded: " + (why != nullptr ? why : "unknown error");
        }
        std::string missing;
#define HM2_RESOLVE(name)                                             \
    name = reinterpret_cast<decltype(name)>(::dlsym(library, #name)); \
    if (name == nullptr) missing += missing.empty() ? #name : ", " #name;
        HM2_WINDOW_FUNCTIONS(HM2_RESOLVE)
#undef HM2_RESOLVE
        if (!missing.empty())
            return std::string("the window library ") + kWindowLibrary + " lacks " + missing;
        return {};
    }();
    if (!failure.empty()) return fail(failure);
    return {};
}

}  // namespace platform
