#include "platform/posix/webview_runtime.h"

#include "platform/dialogs.h"

#include <dlfcn.h>

#include <string>

namespace platform {

namespace {

// WebKitGTK 4.1 (GTK 3 with libsoup 3), else 4.0 (GTK 3 with libsoup 2): the
// same web view API, and every function the window calls is in both from
// WebKitGTK 2.40 on. Only one may be loaded into a process (their libsoup
// versions cannot live side by side), so the first that loads is kept.
constexpr const char* kWindowLibraries[] = {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37"};

}  // namespace

#define HM2_DECLARE(name) decltype(&::name) name = nullptr;
HM2_WINDOW_FUNCTIONS(HM2_DECLARE)
#undef HM2_DECLARE

Result<void> load_window_functions() {
    static const std::string failure = []() -> std::string {
        void* library = nullptr;
        const char* loaded = nullptr;
        std::string why;
        for (const char* name : kWindowLibraries) {
            library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library != nullptr) {
                loaded = name;
                break;
            }
            const char* error = ::dlerror();
            why += std::string(why.empty() ? "" : "; ") + (error != nullptr ? error : name);
        }
        if (library == nullptr)
            return "no window library (WebKitGTK 4.1 or 4.0) could be loaded: " + why;
        std::string missing;
#define HM2_RESOLVE(name)                                             \
    name = reinterpret_cast<decltype(name)>(::dlsym(library, #name)); \
    if (name == nullptr) missing += missing.empty() ? #name : ", " #name;
        HM2_WINDOW_FUNCTIONS(HM2_RESOLVE)
#undef HM2_RESOLVE
        if (!missing.empty())
            return std::string("the window library ") + loaded + " lacks " + missing;
        return {};
    }();
    if (!failure.empty()) return fail(failure);
    return {};
}

Result<void> web_view_library() {
    return load_window_functions();
}

}  // namespace platform
