// A stand-in for the WebView2 runtime's DLL, registered by webview_test as
// the installed runtime in its own Wine prefix. It has the runtime's one
// export and fails the way HM2_STANDIN_MODE says, so the host's handling of
// a runtime that is there but does not work can be checked:
//   "return-failure"  the export itself returns E_FAIL;
//   "report-failure"  the export calls the completion handler with
//                     E_ACCESSDENIED and no environment (as the runtime does
//                     when the data folder cannot be used).
// It knows nothing of the host's declarations: the completion handler is
// reached through its vtable slots 1 to 3, as the runtime would reach it.
#include <windows.h>

#include <cstring>

namespace {

using Slot = void*;

bool mode_is(const char* wanted) {
    char mode[64] = {};
    const DWORD n = ::GetEnvironmentVariableA("HM2_STANDIN_MODE", mode, sizeof(mode));
    return n > 0 && n < sizeof(mode) && std::strcmp(mode, wanted) == 0;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, int, PCWSTR, IUnknown*, void* handler) {
    if (mode_is("return-failure") || handler == nullptr) return E_FAIL;
    Slot* table = *static_cast<Slot**>(handler);
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(table[1])(handler);  // AddRef
    reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*)>(table[3])(
        handler, E_ACCESSDENIED, nullptr);                                  // Invoke
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(table[2])(handler);  // Release
    return S_OK;
}
