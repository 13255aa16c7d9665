#pragma once
// The events the window sends to the page while it works, as JSON text:
//   {"type":"progress","key":"a021","number":2,"count":6,"step":"backup","fraction":0.183}
//   {"type":"closeHeld"}   (a close was refused because an operation runs)
//   {"type":"dropped","gamePath":"..."}   (a file or folder dropped on the
//                                          window: the game folder it gives)
//   {"type":"answer","command":"install","reply":{...}} or
//   {"type":"answer","command":"install","error":"..."}   (the answer of an
//       install or restore whose page was loaded again meanwhile: the
//       record, or the rejection text)

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/progress.h"
#include "platform/result.h"

namespace shell {

std::string progress_event_json(const engine::Progress& progress);
std::string close_held_event_json();
std::string dropped_event_json(const std::string& game_path);
// `message_json` is the call as the bridge handed it (its "cmd" is taken);
// `answer` the record's JSON or the rejection text.
std::string answer_event_json(std::string_view message_json,
                              const platform::Result<std::string>& answer);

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
