#include "shell/state_actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/earlier.h"
#include "shell/commands.h"

namespace shell {
namespace {

using engine::GameState;

// The page reads the table through the command table: one row per state,
// named as the records name the state, each the dialogs' row too.
TEST(StateActions, ThePageGetsTheWholeTable) {
    const auto reply = dispatch_command("state_actions", "");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, state_actions_json());
    EXPECT_EQ(dispatch_command("state_actions", R"({"gamePath":"x"})").value_or(""), *reply);
    const auto table = nlohmann::json::parse(*reply).at("states");
    const GameState states[] = {GameState::pristine,       GameState::partially_patched,
                                GameState::outdated_patch, GameState::patched,
                                GameState::unrecognized,   GameState::file_missing,
                                GameState::unreadable,     GameState::path_not_found};
    ASSERT_EQ(table.size(), std::size(states));
    for (const GameState state : states) {
        const std::string name(engine::state_name(state));
        SCOPED_TRACE(name);
        ASSERT_TRUE(table.contains(name));
        const auto& row = table.at(name);
        const StateActions a = state_actions(state);
        EXPECT_EQ(row.at("tone"), std::string(a.tone));
        EXPECT_EQ(row.at("install"), a.install);
        EXPECT_EQ(row.at("restore"), a.restore);
        EXPECT_EQ(row.at("installLabel"), std::string(a.install_label));
        EXPECT_EQ(row.at("restoreLabel"), std::string(a.restore_label));
        EXPECT_EQ(row.at("verify"), a.verify);
        if (a.suggested)
            EXPECT_EQ(row.at("suggested"),
                      *a.suggested == StateAction::install ? "install" : "restore");
        else
            EXPECT_TRUE(row.at("suggested").is_null());
    }
    EXPECT_EQ(table.at("OutdatedPatch").dump(),
              R"({"install":true,"installLabel":"Actualizar parche","restore":true,)"
              R"("restoreLabel":"Restaurar original","suggested":"install","tone":"ready",)"
              R"("verify":false})");
    EXPECT_EQ(nlohmann::json::parse(*reply).at("verifyLabel"), "Verificar en Steam");
}

// What each state allows: work to do is "ready" with install suggested; a
// translated folder offers restore alone, unsuggested; a folder install
// cannot take offers restore (its backups may be all that is left of a
// cut-short install) and Steam's verification (a newer build or a file gone
// is Steam's to repair); without a folder or a readable file nothing is
// safe.
TEST(StateActions, EachStateAllowsWhatIsSafe) {
    struct Case {
        GameState state;
        const char* tone;
        bool install, restore;
        std::optional<StateAction> suggested;
        const char* install_label;
        bool verify = false;
    };
    const Case cases[] = {
        {GameState::pristine, "ready", true, false, StateAction::install, "Instalar parche"},
        {GameState::partially_patched, "ready", true, true, StateAction::install,
         "Instalar parche"},
        {GameState::outdated_patch, "ready", true, true, StateAction::install, "Actualizar parche"},
        {GameState::patched, "ok", false, true, std::nullopt, "Instalar parche"},
        {GameState::unrecognized, "error", false, true, std::nullopt, "Instalar parche", true},
        {GameState::file_missing, "error", false, true, std::nullopt, "Instalar parche", true},
        {GameState::unreadable, "error", false, false, std::nullopt, "Instalar parche"},
        {GameState::path_not_found, "error", false, false, std::nullopt, "Instalar parche"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(engine::state_name(c.state)));
        const StateActions a = state_actions(c.state);
        EXPECT_EQ(a.tone, c.tone);
        EXPECT_EQ(a.install, c.install);
        EXPECT_EQ(a.restore, c.restore);
        EXPECT_EQ(a.suggested, c.suggested);
        EXPECT_EQ(a.install_label, c.install_label);
        EXPECT_EQ(a.restore_label, "Restaurar original");
        EXPECT_EQ(a.verify, c.verify);
    }
}

// The message of a folder holding an earlier release names the button the
// player sees in that state.
TEST(StateActions, TheUpdateMessageNamesTheButtonThePlayerSees) {
    const std::string label(state_actions(GameState::outdated_patch).install_label);
    EXPECT_NE(engine::outdated_message({"1.9.4"}, "1.9.5").find("«" + label + "»"),
              std::string::npos);
}

}  // namespace
}  // namespace shell
