#pragma once
// The answers of installs and restores whose page is gone.
//
// The page's content process may end while an install or restore runs (a
// crash); the window loads the page again and the operation goes on in the
// worker. Its answer can no longer reach the page that asked, and the new
// page knows nothing of the call, so the answer reaches the new page as an
// event instead (answer_event_json), once that page listens: its first call
// is the sign, since the page adds its listener before it calls. An answer
// that reached the old page just before its process ended may not have been
// logged either: an answer counts as logged only once that page has called
// again (as CloseHold assumes), and otherwise goes to the new page too.
//
// Threads: page() and the two page_ functions on the UI thread, answered()
// on the worker; a lock orders them.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

class AnswerRelay {
public:
    // The page a call comes from now. UI thread, when the call is queued.
    std::uint64_t page() {
        std::lock_guard lock(mutex_);
        return page_;
    }

    // The page was loaded again: calls made from now on are the new page's.
    // UI thread.
    void page_reloaded() {
        std::lock_guard lock(mutex_);
        ++page_;
        listening_ = false;
        if (unlogged_) held_.push_back(*std::exchange(unlogged_, std::nullopt));
    }

    // The current page calls: it listens, and has logged what it was
    // answered before. Returns the events to post to it now, before the
    // call is queued. UI thread.
    std::vector<std::string> page_called() {
        std::lock_guard lock(mutex_);
        listening_ = true;
        unlogged_.reset();
        return std::exchange(held_, {});
    }

    // The last answer of the current page not yet known to be logged (an
    // event as answered() got it), taken: for a player told otherwise
    // once the page is gone for good. Any thread.
    std::optional<std::string> take_unlogged() {
        std::lock_guard lock(mutex_);
        return std::exchange(unlogged_, std::nullopt);
    }

    // An install or restore called from page `page` has answered; `event` is
    // its answer as an event. Returns the event when it must be posted now
    // (the page that asked is gone and the new page listens); otherwise it is
    // kept until it is known to be logged or can be posted. Worker, before
    // the answer goes to the page.
    std::optional<std::string> answered(std::uint64_t page, std::string event) {
        std::lock_guard lock(mutex_);
        if (page == page_) {
            unlogged_ = std::move(event);
            return std::nullopt;
        }
        if (listening_) return event;
        held_.push_back(std::move(event));
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::uint64_t page_ = 0;
    bool listening_ = true;
    std::optional<std::string> unlogged_;  // the current page's last answer
    std::vector<std::string> held_;        // for the new page, once it listens
};

}  // namespace shell
