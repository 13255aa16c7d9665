#pragma once
// Owners for COM: an interface pointer, a string allocated with the COM task
// allocator, the calling thread's apartment, and a handler object whose one
// method forwards to a function.
#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

namespace platform::win32 {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    // Takes a new reference of its own to a pointer the runtime lends.
    static ComPtr borrow(T* p) {
        ComPtr owner;
        if (p != nullptr) p->AddRef();
        owner.p_ = p;
        return owner;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void reset(T* p = nullptr) {
        if (p_ != nullptr) p_->Release();
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// A string allocated with CoTaskMemAlloc for the caller (by the runtime or
// by the shell), freed with CoTaskMemFree when the owner goes.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(p_); }
    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }
    std::wstring_view view() const { return p_ != nullptr ? std::wstring_view(p_) : L""; }

private:
    LPWSTR p_ = nullptr;
};

// The apartment of the calling thread, left when the owner goes.
class ComApartment {
public:
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (entered_) ::CoUninitialize();
    }

    HRESULT enter() {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        entered_ = SUCCEEDED(hr);  // S_FALSE too: it must be balanced
        return hr;
    }

private:
    bool entered_ = false;
};

// A handler object the runtime holds and calls: one interface, reference
// counted, forwarding Invoke to a function. Nothing may unwind into the
// runtime's frames, so an exception becomes E_FAIL.
template <class Interface, class... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    static ComPtr<Interface> make(const IID& iid, Function fn) {
        ComPtr<Interface> owner;
        *owner.put() = new Callback(iid, std::move(fn));  // count starts at 1
        return owner;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    Callback(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
    IID iid_;
    Function fn_;
    std::atomic<ULONG> count_{1};
};

}  // namespace platform::win32
