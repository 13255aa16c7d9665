#include "platform/thread.h"

#include <pthread.h>

#include "platform/os_error.h"

namespace platform {
namespace {

// Owner of a pthread attribute object.
class ThreadAttr {
public:
    ThreadAttr() : error_(::pthread_attr_init(&attr_)) {}
    ~ThreadAttr() {
        if (error_ == 0) ::pthread_attr_destroy(&attr_);
    }
    ThreadAttr(const ThreadAttr&) = delete;
    ThreadAttr& operator=(const ThreadAttr&) = delete;

    int init_error() const { return error_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int error_;
};

extern "C" void* run_task(void* task) {
    (*static_cast<const std::function<void()>*>(task))();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, const std::function<void()>& task) {
    // The pthread functions return their error code; they do not set errno.
    ThreadAttr attr;
    if (const int e = attr.init_error()) return fail(os_error_text(e));
    if (const int e = ::pthread_attr_setstacksize(attr.get(), stack_bytes))
        return fail(os_error_text(e));
    pthread_t thread{};
    if (const int e = ::pthread_create(&thread, attr.get(), &run_task,
                                       const_cast<std::function<void()>*>(&task)))
        return fail(os_error_text(e));
    // Joining a joinable thread of our own cannot fail (EDEADLK, EINVAL and
    // ESRCH all need a wrong handle).
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace platform
