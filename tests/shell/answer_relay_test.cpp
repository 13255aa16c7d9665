#include "shell/answer_relay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace shell {
namespace {

using Events = std::vector<std::string>;

// Where an install's answer goes, by when the page's process ended.
TEST(AnswerRelay, AnAnswerReachesTheReloadedPageOnce) {
    struct Case {
        const char* what;
        bool reload_before_answer;   // the page died while the install ran
        bool new_page_called_first;  // the new page listened before the answer
        bool old_page_called_after;  // the old page logged the answer (called again)
        bool reload_after_answer;    // the page died after its answer came
        std::optional<std::string> posted_by_worker;
        Events posted_at_call;
    };
    const Case cases[] = {
        {"no crash", false, false, true, false, std::nullopt, {}},
        {"crash, answer before the new page listens",
         true,
         false,
         false,
         false,
         std::nullopt,
         {"A"}},
        {"crash, answer after the new page listens", true, true, false, false, "A", {}},
        {"crash after the answer, before it was logged",
         false,
         false,
         false,
         true,
         std::nullopt,
         {"A"}},
        {"crash after the answer was logged", false, false, true, true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerRelay relay;
        EXPECT_TRUE(relay.page_called().empty());
        const auto page = relay.page();  // the install is queued
        if (c.reload_before_answer) relay.page_reloaded();
        Events at_call;
        if (c.new_page_called_first) at_call = relay.page_called();
        EXPECT_TRUE(at_call.empty());
        EXPECT_EQ(relay.answered(page, "A"), c.posted_by_worker);
        if (c.old_page_called_after) {
            EXPECT_TRUE(relay.page_called().empty());
        }
        if (c.reload_after_answer) relay.page_reloaded();
        EXPECT_EQ(relay.page_called(), c.posted_at_call);
        EXPECT_TRUE(relay.page_called().empty());  // never twice
    }
}

}  // namespace
}  // namespace shell
