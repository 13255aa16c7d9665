/*
 * Checks the exact text of the JSON events sent to the page, and which progress reports reach it.
 * The JSON tests compare whole strings, so member order, spacing and number format all count. The
 * throttle test replaces the clock with a variable that it moves by hand and collects what the
 * throttle passes on, so it runs without sleeping. Each of its cases feeds reports in time order
 * and ends with a flush, which lets out whatever is still held.
 */
#include "shell/progress_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using engine::Progress;
using engine::Step;
using namespace std::chrono_literals;

Progress report(std::string key, std::size_t number, std::size_t count, Step step,
                double fraction) {
    Progress p;
    p.key = std::move(key);
    p.number = number;
    p.count = count;
    p.step = step;
    p.fraction = fraction;
    return p;
}

TEST(ProgressEvents, JsonForm) {
    struct Case {
        Progress progress;
        std::string json;
    };
    // Fractions are expected within 0 to 1 and at three decimals: 0.12345678 gives 0.123, 1.5
    // gives 1.0 and -1 gives 0.0. Whole values keep their ".0", because the text is compared as it
    // stands.
    const std::vector<Case> cases = {
        {report("sharedassets0.assets", 5, 6, Step::applying, 0.73),
         R"({"type":"progress","key":"sharedassets0.assets","number":5,"count":6,"step":"applying","fraction":0.73})"},
        {report("a036", 1, 6, Step::checking, 0.0),
         R"({"type":"progress","key":"a036","number":1,"count":6,"step":"checking","fraction":0.0})"},
        {report("a021", 2, 6, Step::backup, 0.12345678),
         R"({"type":"progress","key":"a021","number":2,"count":6,"step":"backup","fraction":0.123})"},
        {report("a024", 6, 6, Step::verifying, 1.0),
         R"({"type":"progress","key":"a024","number":6,"count":6,"step":"verifying","fraction":1.0})"},
        {report("a038", 4, 6, Step::restoring, 1.5),
         R"({"type":"progress","key":"a038","number":4,"count":6,"step":"restoring","fraction":1.0})"},
        {report("\"ñ\"", 1, 1, Step::restoring, -1),
         R"({"type":"progress","key":"\"ñ\"","number":1,"count":1,"step":"restoring","fraction":0.0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_event_json(c.progress), c.json);
    EXPECT_EQ(close_held_event_json(), R"({"type":"closeHeld"})");
    EXPECT_TRUE(nlohmann::json::parse(close_held_event_json()).is_object());
    // A dropped folder's path travels as it is, quotes and backslashes escaped.
    EXPECT_EQ(dropped_event_json("C:\\Juegos \"100%\"\\ñandú"),
              R"({"type":"dropped","gamePath":"C:\\Juegos \"100%\"\\ñandú"})");
}

// An install's answer for a page loaded again: the record as it is, or the
// rejection text.
TEST(ProgressEvents, AnswerForAReloadedPage) {
    // The request goes in as its own JSON text. Only its cmd comes back, as "command"; the args,
    // with the folder's path, are left out.
    const std::string install = R"({"cmd":"install","args":{"gamePath":"C:\\HM2"}})";
    // The record is embedded as an object, not as a quoted string. On failure an "error" member
    // takes the place of "reply".
    EXPECT_EQ(
        answer_event_json(install, std::string(R"({"ok":true,"message":"Parche instalado."})")),
        R"({"type":"answer","command":"install","reply":{"ok":true,"message":"Parche instalado."}})");
    EXPECT_EQ(answer_event_json(R"({"cmd":"restore"})", platform::fail("sin memoria")),
              R"({"type":"answer","command":"restore","error":"sin memoria"})");
}

// A run's reports at known times (ms from the start), and which of them
// reach the page.
TEST(ProgressThrottle, AtMostOnePerIntervalNeverLosingTheEndOfAStep) {
    struct Report {
        int at_ms;
        std::size_t number;
        Step step;
        double fraction;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<double> sent;  // fractions, in order, after flush()
    };
    // In the 50 ms case 0.10 goes at 0 ms, then 0.11, 0.12 and 0.13 each replace the one held
    // before. At 50 ms 0.14 goes and 0.13 is dropped; 0.15 comes 10 ms later, so it waits for the
    // flush.
    const std::vector<Case> cases = {
        {"the first report goes at once", {{0, 1, Step::checking, 0.0}}, {0.0}},
        {"reports closer than 50 ms are held; the latest goes once 50 ms have passed",
         {{0, 1, Step::backup, 0.10},
          {10, 1, Step::backup, 0.11},
          {20, 1, Step::backup, 0.12},
          {49, 1, Step::backup, 0.13},
          {50, 1, Step::backup, 0.14},
          {60, 1, Step::backup, 0.15}},
         {0.10, 0.14, 0.15}},
        {"a step change sends the held end of the step before, then the new step",
         {{0, 1, Step::backup, 0.10},
          {10, 1, Step::backup, 0.19},
          {20, 1, Step::applying, 0.20},
          {30, 1, Step::applying, 0.21}},
         {0.10, 0.19, 0.20, 0.21}},
        {"a file change does too",
         {{0, 1, Step::verifying, 0.30},
          {5, 1, Step::verifying, 0.39},
          {6, 2, Step::verifying, 0.40}},
         {0.30, 0.39, 0.40}},
        {"nothing held: a step change sends only the new step",
         {{0, 1, Step::checking, 0.0}, {100, 2, Step::checking, 0.1}},
         {0.0, 0.1}},
        {"flush sends the run's last report when it was held",
         {{0, 6, Step::verifying, 0.98}, {1, 6, Step::verifying, 1.0}},
         {0.98, 1.0}},
    };
    for (const auto& c : cases) {
        auto now = ProgressThrottle::Clock::time_point{};
        std::vector<double> sent;
        // Both lambdas capture by reference: the throttle reads the current value of now at each
        // call, so now and sent must outlive it.
        ProgressThrottle throttle([&](const Progress& p) { sent.push_back(p.fraction); }, 50ms,
                                  [&] { return now; });
        for (const auto& r : c.reports) {
            now = ProgressThrottle::Clock::time_point{} + std::chrono::milliseconds(r.at_ms);
            // Key and count stay the same throughout, so a change of file shows only in the
            // number.
            throttle(report("k", r.number, 6, r.step, r.fraction));
        }
        throttle.flush();
        // A flush must empty what is held; otherwise the last fraction would appear twice in sent.
        throttle.flush();  // nothing more
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

}  // namespace
}  // namespace shell
