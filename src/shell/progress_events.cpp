/*
 * Builds the JSON text of the window's events and thins out a run's progress reports. Each builder
 * sets "type" first, and ordered_json keeps that order in the output. The throttle sends a report
 * or holds it, keeping at most one held, so whoever runs it must call flush() after the last
 * report or that one may never go out. Its state has no lock, so calls must not overlap.
 */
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

// The fraction is clamped to 0..1 and rounded to three places: 0.18349 becomes 183.49, then 183,
// then 0.183.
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

std::string dropped_event_json(const std::string& game_path) {
    nlohmann::ordered_json event;
    event["type"] = "dropped";
    event["gamePath"] = game_path;
    // A path from the desktop need not be UTF-8 on Linux; replace keeps it
    // from throwing (the folder then does not exist, and the page says so).
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string answer_event_json(std::string_view message_json,
                              const platform::Result<std::string>& answer) {
    nlohmann::ordered_json event;
    event["type"] = "answer";
    // With exceptions off, bad JSON gives a discarded value, which is no object, so "command" ends
    // up empty instead of the call throwing.
    const auto call = nlohmann::json::parse(message_json, nullptr, false);
    const auto cmd = call.is_object() ? call.find("cmd") : call.end();
    event["command"] = cmd != call.end() && cmd->is_string() ? cmd->get<std::string>() : "";
    if (answer) {
        // Parsed so that the reply nests as JSON rather than as a quoted string; ordered_json
        // keeps its member order.
        auto reply = nlohmann::ordered_json::parse(*answer, nullptr, false);
        if (reply.is_discarded())
            event["error"] = "la respuesta no es JSON válido";
        else
            event["reply"] = std::move(reply);
    } else {
        event["error"] = answer.error();
    }
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ProgressThrottle::ProgressThrottle(Send send, Clock::duration interval,
                                   std::function<Clock::time_point()> now)
    : send_(std::move(send)), interval_(interval), now_(std::move(now)) {}

// With 50 ms and one step, reports at 0, 20, 40 and 60 ms send the first, hold the second, replace
// it with the third, then send the fourth and drop the third.
void ProgressThrottle::operator()(const engine::Progress& progress) {
    const auto at = now_();
    const bool other_step =
        !latest_ || latest_->number != progress.number || latest_->step != progress.step;
    latest_ = progress;
    if (other_step) {
        // Must come before pass(), which clears held_ and would lose the old step's last report.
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
    // Emptied before sending, so a send_ that calls back in cannot send the same report twice.
    held_.reset();
    send_(held);
}

void ProgressThrottle::pass(const engine::Progress& progress, Clock::time_point at) {
    held_.reset();
    sent_at_ = at;
    send_(progress);
}

}  // namespace shell
