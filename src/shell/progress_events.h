#pragma once
// The events the window sends to the page while it works, as JSON text:
//   {"type":"progress","key":"a021","number":2,"count":6,"step":"backup","fraction":0.183}
//   {"type":"closeHeld"}   (a close was refused because an operation runs)

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/progress.h"

namespace shell {

std::string progress_event_json(const engine::Progress& progress);
std::string close_held_event_json();

// Passes a run's progress reports on at most once per interval. A report
// that starts another file or step goes on at once, after the last report
// held back of the step before it, so the page sees every step begin and
// end; flush() sends whatever is still held back (the run's end).
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const engine::Progress&)>;

    explicit ProgressThrottle(Send send, Clock::duration interval = std::chrono::milliseconds(50),
                              std::function<Clock::time_point()> now = &Clock::now);

    void operator()(const engine::Progress& progress);
    void flush();

private:
    void pass(const engine::Progress& progress, Clock::time_point at);

    Send send_;
    Clock::duration interval_;
    std::function<Clock::time_point()> now_;
    std::optional<engine::Progress> held_;
    std::optional<engine::Progress> latest_;  // the last report seen, sent or held
    Clock::time_point sent_at_{};
};

}  // namespace shell
