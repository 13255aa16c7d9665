#include "shell/close_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// What the window does, step by step, in the orders the player and the
// worker can bring: each step is one of
//   "start"  an install or restore is queued
//   "end"    it has ended (its answer is about to leave the worker)
//   "close"  the player asks to close: expects "closes" or "held"
//   "call"   the page calls: expects "closes" (a held close is due) or "runs"
TEST(CloseHold, ClosesAtOnceUnlessAnInstallOrRestoreIsUnderWay) {
    struct Step {
        std::string what;
        std::string expected;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing runs", {{"close", "closes"}}},
        {"a status check or a detection counts for nothing",
         {{"call", "runs"}, {"close", "closes"}}},
        {"held during an install, carried out at the page's next call",
         {{"start", ""}, {"close", "held"}, {"end", ""}, {"call", "closes"}}},
        {"asked twice, held twice",
         {{"start", ""}, {"close", "held"}, {"close", "held"}, {"end", ""}, {"call", "closes"}}},
        {"a call while it runs is queued, not a sign that it ended",
         {{"start", ""}, {"close", "held"}, {"call", "runs"}, {"end", ""}, {"call", "closes"}}},
        {"without a close, calls after it run",
         {{"start", ""}, {"end", ""}, {"call", "runs"}, {"call", "runs"}}},
        {"a close after it has ended closes at once",
         {{"start", ""}, {"end", ""}, {"close", "closes"}}},
        {"two queued: held until both have ended",
         {{"start", ""},
          {"start", ""},
          {"close", "held"},
          {"end", ""},
          {"call", "runs"},
          {"end", ""},
          {"call", "closes"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseHold hold;
        for (const auto& step : c.steps) {
            if (step.what == "start") {
                hold.change_started();
            } else if (step.what == "end") {
                hold.change_ended();
            } else if (step.what == "close") {
                EXPECT_EQ(hold.close_asked() ? "closes" : "held", step.expected);
            } else {
                EXPECT_EQ(hold.close_due() ? "closes" : "runs", step.expected);
            }
        }
    }
}

}  // namespace
}  // namespace shell
