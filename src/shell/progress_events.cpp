#include "shell/progress_events.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

const char* step_name(engine::Step step) {
    switch (step) {
        case engine::Step::checking:
            return "checking";
        case engine::Step::backup:
            return "backup";
        case engine::Step::applying:
            return "applying";
        case engine::Step::verifying:
            return "verifying";
        case engine::Step::restoring:
            return "restoring";
    }
    return "checking";
}

}  // namespace

std::string progress_event_json(const engine::Progress& p) {
    nlohmann::ordered_json event;
    event["type"] = "progress";
    event["key"] = p.key;
    event["number"] = p.number;
    event["count"] = p.count;
    event["step"] = step_name(p.step);
    // Thousandths are all a bar can show; fewer digits travel.
    event["fraction"] = std::round(std::clamp(p.fraction, 0.0, 1.0) * 1000) / 1000;
    // A key is a manifest's file name; replace keeps invalid UTF-8 from
    // throwing.
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string close_held_event_json() {
    return R"({"type":"closeHeld"})";
}

ProgressThrottle::ProgressThrottle(Send send, Clock::duration interval,
                                   std::function<Clock::time_point()> now)
    : send_(std::move(send)), interval_(interval), now_(std::move(now)) {}

void ProgressThrottle::operator()(const engine::Progress& progress) {
    const auto at = now_();
    const bool other_step =
        !latest_ || latest_->number != progress.number || latest_->step != progress.step;
    latest_ = progress;
    if (other_step) {
        flush();
        pass(progress, at);
    } else if (at - sent_at_ >= interval_) {
        pass(progress, at);
    } else {
        held_ = progress;
    }
}

void ProgressThrottle::flush() {
    if (!held_) return;
    const engine::Progress held = std::move(*held_);
    held_.reset();
    send_(held);
}

void ProgressThrottle::pass(const engine::Progress& progress, Clock::time_point at) {
    held_.reset();
    sent_at_ = at;
    send_(progress);
}

}  // namespace shell
