#include "shell/dialog_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace shell {
namespace {

using engine::GameState;
using engine::Progress;
using engine::Step;

// The state dialog offers what the page's buttons offer in that state (the
// one table of shell/state_actions.h), under the same labels, and Enter
// runs the action the state suggests; "Detectar" and the folder chooser are
// always there (the page's button and field). Restore is offered wherever
// the page offers it, also in a folder install cannot take (its backups may
// be all that is left of a cut-short install), but suggested nowhere.
TEST(DialogMode, OfferFollowsThePage) {
    using A = DialogAction;
    const std::string install = "Instalar parche", update = "Actualizar parche",
                      restore = "Restaurar original", detect = "Detectar",
                      folder = "Carpeta del juego…";
    struct Case {
        GameState state;
        std::vector<DialogAction> actions;
        std::vector<std::string> labels;
        std::optional<std::size_t> suggested;
    };
    const std::vector<Case> cases = {
        {GameState::pristine,
         {A::install, A::detect, A::choose_folder},
         {install, detect, folder},
         0},
        {GameState::partially_patched,
         {A::install, A::restore, A::detect, A::choose_folder},
         {install, restore, detect, folder},
         0},
        {GameState::outdated_patch,
         {A::install, A::restore, A::detect, A::choose_folder},
         {update, restore, detect, folder},
         0},
        {GameState::patched,
         {A::restore, A::detect, A::choose_folder},
         {restore, detect, folder},
         std::nullopt},
        {GameState::unrecognized,
         {A::restore, A::detect, A::choose_folder},
         {restore, detect, folder},
         std::nullopt},
        {GameState::file_missing,
         {A::restore, A::detect, A::choose_folder},
         {restore, detect, folder},
         std::nullopt},
        {GameState::unreadable, {A::detect, A::choose_folder}, {detect, folder}, std::nullopt},
        {GameState::path_not_found, {A::detect, A::choose_folder}, {detect, folder}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(engine::state_name(c.state)));
        const DialogOffer offer = dialog_offer(c.state);
        EXPECT_EQ(offer.actions, c.actions);
        EXPECT_EQ(offer.labels, c.labels);
        EXPECT_EQ(offer.suggested, c.suggested);
    }
}

TEST(DialogMode, ButtonsCarryThePageTexts) {
    EXPECT_EQ(action_label(DialogAction::install), "Instalar parche");
    EXPECT_EQ(action_label(DialogAction::restore), "Restaurar original");
    EXPECT_EQ(action_label(DialogAction::detect), "Detectar");
}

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

// The percentage never reads 100 before the end (it is rounded down), a
// fraction out of range or not a number shows as its bound or 0, and the
// step and file read as on the page.
TEST(DialogMode, ProgressLine) {
    struct Case {
        Progress progress;
        std::string line;
    };
    const std::vector<Case> cases = {
        {report("a036", 1, 6, Step::checking, 0.0), "0 % · Comprobando a036 (1 de 6)"},
        {report("a021", 2, 6, Step::backup, 0.183), "18 % · Guardando copia de a021 (2 de 6)"},
        {report("a021", 2, 6, Step::applying, 0.999), "99 % · Aplicando a021 (2 de 6)"},
        {report("a024", 6, 6, Step::verifying, 1.0), "100 % · Verificando a024 (6 de 6)"},
        {report("a038", 4, 6, Step::restoring, 1.5), "100 % · Restaurando a038 (4 de 6)"},
        {report("a038", 4, 6, Step::restoring, -0.5), "0 % · Restaurando a038 (4 de 6)"},
        {report("a038", 4, 6, Step::restoring, std::numeric_limits<double>::quiet_NaN()),
         "0 % · Restaurando a038 (4 de 6)"},
        {report("", 0, 0, Step::checking, 0.5), "50 % · Comprobando"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_line(c.progress), c.line);
}

}  // namespace
}  // namespace shell
