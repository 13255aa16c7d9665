#include "shell/dialog_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#include "engine/status.h"
#include "shell/operations.h"
#include "support/engine_fixture.h"

#ifdef HM2_TEST_POSIX
#include <sys/stat.h>
#endif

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

// «Verificar en Steam» comes after restore where the page shows it: for
// files only Steam can repair, or right after a restore that left some,
// and only where the folder's Steam app is known. Never suggested.
TEST(DialogMode, VerificationWhereThePageOffersIt) {
    using A = DialogAction;
    const std::string verify = "Verificar en Steam";
    struct Case {
        GameState state;
        bool app_known, after_repair;
        std::vector<DialogAction> actions;
    };
    const std::vector<Case> cases = {
        {GameState::unrecognized,
         true,
         false,
         {A::restore, A::verify, A::detect, A::choose_folder}},
        {GameState::file_missing,
         true,
         false,
         {A::restore, A::verify, A::detect, A::choose_folder}},
        {GameState::unrecognized, false, true, {A::restore, A::detect, A::choose_folder}},
        {GameState::pristine, true, false, {A::install, A::detect, A::choose_folder}},
        {GameState::partially_patched,
         true,
         true,
         {A::install, A::restore, A::verify, A::detect, A::choose_folder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(engine::state_name(c.state)) + (c.app_known ? " app" : "") +
                     (c.after_repair ? " repair" : ""));
        const DialogOffer offer = dialog_offer(c.state, c.app_known, c.after_repair);
        EXPECT_EQ(offer.actions, c.actions);
        const auto at = std::find(offer.actions.begin(), offer.actions.end(), A::verify);
        if (at != offer.actions.end()) {
            const auto i = static_cast<std::size_t>(at - offer.actions.begin());
            EXPECT_EQ(offer.labels[i], verify);
            EXPECT_NE(offer.suggested, std::optional<std::size_t>(i));
        }
    }
    EXPECT_EQ(action_label(A::verify), verify);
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

#ifdef HM2_TEST_POSIX
// The flow runs where the desktop's dialog programs do, on Linux.

// The desktop's dialogs played by a script: each call is logged, and
// answered from its queue; an empty queue answers as a closed dialog.
class ScriptedDialogs final : public platform::DesktopDialogs {
public:
    struct Asked {
        std::string text;
        std::vector<std::string> actions;
        std::optional<std::size_t> suggested;
        std::string close_label;
    };
    struct Told {
        std::string text;
        bool error;
    };

    std::string_view program() const override { return "stand-in"; }

    platform::Result<std::optional<std::size_t>> ask(const std::string& text,
                                                     const std::vector<std::string>& actions,
                                                     std::optional<std::size_t> suggested,
                                                     const std::string& close_label) override {
        asked.push_back({text, actions, suggested, close_label});
        return next(asks, std::optional<std::size_t>());
    }
    platform::Result<bool> tell(const std::string& text, bool error,
                                const std::string& ok_label) override {
        told.push_back({text, error});
        EXPECT_EQ(ok_label, "Aceptar");
        return next(tells, false);
    }
    // A result or an error with «Ver informe» beside its button: scripted
    // like tell() (acknowledged or closed), unless the report is to be
    // viewed first, which the next `views_report` says.
    platform::Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                                  const std::string& ok_label,
                                                  const std::string& extra_label,
                                                  const std::string& close_label) override {
        EXPECT_EQ(extra_label, "Ver informe");
        EXPECT_EQ(close_label, "Cerrar");
        if (!views_report.empty() && views_report.front()) {
            views_report.pop_front();
            told.push_back({text, error});
            return std::optional<bool>(true);
        }
        if (!views_report.empty()) views_report.pop_front();
        ok_labels.push_back(ok_label);
        auto acknowledged = tell(text, error, "Aceptar");
        if (!acknowledged) return platform::fail(acknowledged.error());
        return *acknowledged ? std::optional<bool>(false) : std::optional<bool>();
    }
    platform::Result<void> show_text(const std::string& text, const std::string& ok_label,
                                     const std::string&) override {
        EXPECT_EQ(ok_label, "Aceptar");
        reports.push_back(text);
        return {};
    }
    platform::Result<std::optional<std::string>> choose_folder() override {
        ++folders_asked;
        return next(folders, std::optional<std::string>());
    }
    std::unique_ptr<platform::ProgressDialog> progress(const std::string& text,
                                                       const std::string& close_label) override {
        EXPECT_EQ(close_label, "Cerrar");
        progress_texts.push_back(text);
        return std::make_unique<Progress>(*this);
    }

    // The script.
    std::deque<platform::Result<std::optional<std::size_t>>> asks;
    std::deque<platform::Result<bool>> tells;
    std::deque<platform::Result<std::optional<std::string>>> folders;
    std::deque<bool> views_report;
    // The player closes the progress dialog after this many updates.
    std::size_t progress_closed_after = SIZE_MAX;

    // What was shown.
    std::vector<Asked> asked;
    std::vector<Told> told;
    std::vector<std::string> progress_texts;
    std::vector<std::string> reports;         // texts shown by show_text
    std::vector<std::string> progress_lines;  // updates the dialog took
    std::vector<std::string> ok_labels;       // of the results, in order
    std::size_t updates_dropped = 0;
    int folders_asked = 0;
    int progress_finished = 0;

private:
    class Progress final : public platform::ProgressDialog {
    public:
        explicit Progress(ScriptedDialogs& owner) : owner_(owner) {}
        void update(double, const std::string& text) override {
            if (owner_.progress_lines.size() >= owner_.progress_closed_after) {
                ++owner_.updates_dropped;
                return;
            }
            owner_.progress_lines.push_back(text);
        }
        void finish() override { ++owner_.progress_finished; }

    private:
        ScriptedDialogs& owner_;
    };

    template <typename T>
    static platform::Result<T> next(std::deque<platform::Result<T>>& queue, T closed) {
        if (queue.empty()) return closed;
        auto answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
};

// The flow on a real game folder, with no Steam to detect it from (HOME is
// an empty folder): the folder comes from the chooser.
class DialogFlow : public testing_support::EngineTest {
protected:
    DialogFlow()
        : EngineTest("Juegos & más <a> 'b' \"c\" \\d"), home_("HOME", (root_ / "home").c_str()) {
        platform_create(root_ / "home");
    }

    // Runs the flow; its exit code, and what it wrote on standard error.
    int run(std::string* errors = nullptr, const std::string& notice = {}) {
        ::testing::internal::CaptureStderr();
        const int code = run_dialogs(dialogs_, notice);
        const std::string written = ::testing::internal::GetCapturedStderr();
        if (errors != nullptr) *errors = written;
        return code;
    }

    std::string game() const { return game_; }

    ScriptedDialogs dialogs_;
    testing_support::ScopedEnv home_;
};

// In every state the state dialog shows the folder and the state's message,
// and offers what dialog_offer gives for it, closing being "Cerrar"; closing
// it ends the flow with 0.
TEST_F(DialogFlow, EveryStateIsShownWithItsActions) {
    struct Case {
        std::string layout;  // as EngineTest::lay; "none" for a folder that does not exist
        GameState state;
    };
    const std::vector<Case> cases = {
        {"oooooo", GameState::pristine},          {"tttttt", GameState::patched},
        {"ttoooo", GameState::partially_patched}, {"xooooo", GameState::unrecognized},
        {"-ooooo", GameState::file_missing},      {"dooooo", GameState::unreadable},
        {"pooooo", GameState::outdated_patch},    {"none", GameState::path_not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(engine::state_name(c.state)));
        fresh_folders();
        std::string folder = game();
        if (c.layout == "none")
            folder += " (no existe)";
        else
            lay(c.layout);
        const auto status = engine::get_status(folder);
        ASSERT_EQ(status.state, c.state) << status.message;

        dialogs_ = ScriptedDialogs();
        dialogs_.folders.push_back(std::optional<std::string>(folder));
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(dialogs_.folders_asked, 1);
        ASSERT_EQ(dialogs_.asked.size(), 1u);
        const auto& asked = dialogs_.asked[0];
        EXPECT_EQ(asked.text, "Carpeta del juego: " + folder + "\n\n" + status.message);
        const DialogOffer offer = dialog_offer(c.state);
        EXPECT_EQ(asked.actions, offer.labels);
        EXPECT_EQ(asked.suggested, offer.suggested);
        EXPECT_EQ(asked.close_label, "Cerrar");
        EXPECT_TRUE(dialogs_.told.empty());
    }
}

// Install from the state dialog, the progress dialog closed by the player
// after its first line: the work goes on to its end, its message is told,
// and the state dialog shows the patched game; restore then brings the
// originals back.
TEST_F(DialogFlow, InstallAndRestoreRunToTheirEndWhenTheProgressIsClosed) {
    lay("oooooo");
    const auto install_at = [](GameState state) {
        const auto offer = dialog_offer(state);
        return static_cast<std::size_t>(
            std::find(offer.actions.begin(), offer.actions.end(), DialogAction::install) -
            offer.actions.begin());
    };
    const auto restore_at = [](GameState state) {
        const auto offer = dialog_offer(state);
        return static_cast<std::size_t>(
            std::find(offer.actions.begin(), offer.actions.end(), DialogAction::restore) -
            offer.actions.begin());
    };
    dialogs_.folders.push_back(std::optional<std::string>(game()));
    dialogs_.asks.push_back(std::optional<std::size_t>(install_at(GameState::pristine)));
    dialogs_.tells.push_back(true);
    dialogs_.asks.push_back(std::optional<std::size_t>(restore_at(GameState::patched)));
    dialogs_.tells.push_back(true);
    dialogs_.progress_closed_after = 1;

    std::string errors;
    EXPECT_EQ(run(&errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(dialogs_.progress_texts,
              (std::vector<std::string>{"Instalando… no cierres la ventana.", "Restaurando…"}));
    EXPECT_EQ(dialogs_.progress_finished, 2);
    EXPECT_GT(dialogs_.updates_dropped, 0u);
    ASSERT_EQ(dialogs_.told.size(), 2u);
    EXPECT_FALSE(dialogs_.told[0].error) << dialogs_.told[0].text;
    EXPECT_FALSE(dialogs_.told[1].error) << dialogs_.told[1].text;
    ASSERT_EQ(dialogs_.asked.size(), 3u);
    // Between them the state dialog offered what a patched game allows;
    // after the restore, the original's state again.
    const auto labels = [](GameState state) { return dialog_offer(state).labels; };
    EXPECT_EQ(dialogs_.asked[1].actions, labels(GameState::patched));
    EXPECT_EQ(dialogs_.asked[2].text,
              "Carpeta del juego: " + game() + "\n\n" + engine::get_status(game()).message);
    EXPECT_EQ(engine::get_status(game()).state, GameState::pristine);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(testing_support::same_content(
            target(i),
            testing_support::sample_file("original", testing_support::sample_relative_paths()[i])));
}

// «Ver informe» on the install's result: the report (with the dialogs' own
// log) in a text dialog, then the result again until it is acknowledged.
TEST_F(DialogFlow, TheResultOffersTheReport) {
    lay("oooooo");
    dialogs_.folders.push_back(std::optional<std::string>(game()));
    const auto offer = dialog_offer(GameState::pristine);
    dialogs_.asks.push_back(std::optional<std::size_t>(static_cast<std::size_t>(
        std::find(offer.actions.begin(), offer.actions.end(), DialogAction::install) -
        offer.actions.begin())));
    dialogs_.views_report = {true, false};
    dialogs_.tells.push_back(true);

    EXPECT_EQ(run(), 0);
    ASSERT_EQ(dialogs_.told.size(), 2u);
    EXPECT_EQ(dialogs_.told[0].text, dialogs_.told[1].text);
    ASSERT_EQ(dialogs_.reports.size(), 1u);
    EXPECT_NE(dialogs_.reports[0].find("Estado: Patched"), std::string::npos)
        << dialogs_.reports[0];
    EXPECT_NE(dialogs_.reports[0].find(dialogs_.told[0].text.substr(0, 20)), std::string::npos)
        << "the result is in the report's log";
}

// A game that Steam updated under the translation, in a library with its
// manifest: the state dialog offers Steam's verification; choosing it hands
// Steam the game's address through the desktop's opener, says so, and the
// folder is checked again when the player presses «Comprobar de nuevo».
TEST_F(DialogFlow, VerificationAsksSteamAndChecksAgain) {
    const std::string library = root_ / "Steam «lib»";
    const std::string folder = library + "/steamapps/common/HOLLOWMERE_2";
    testing_support::lay_game(folder, "original");
    testing_support::write_bytes(
        engine::target_path(folder, testing_support::sample_relative_paths()[1]), "newer build");
    testing_support::write_bytes(library + "/steamapps/appmanifest_1451230.acf",
                                 "\"AppState\"\n{\n\t\"appid\"\t\t\"1451230\"\n\t\"installdir\"\t\t"
                                 "\"HOLLOWMERE_2\"\n\t\"StateFlags\"\t\t\"4\"\n}\n");
    const std::string bin = root_ / "bin";
    const std::string record = root_ / "asked";
    testing_support::write_bytes(bin + "/xdg-open",
                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    testing_support::ScopedEnv path("PATH", bin.c_str());

    dialogs_.folders.push_back(std::optional<std::string>(folder));
    const auto status = folder_status(folder);
    ASSERT_EQ(status.state, GameState::unrecognized);
    const auto offer = dialog_offer(status.state, true);
    const auto verify_at = static_cast<std::size_t>(
        std::find(offer.actions.begin(), offer.actions.end(), DialogAction::verify) -
        offer.actions.begin());
    ASSERT_LT(verify_at, offer.actions.size());
    dialogs_.asks.push_back(std::optional<std::size_t>(verify_at));
    dialogs_.tells.push_back(true);

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(testing_support::read_bytes(record), "steam://validate/1451230\n");
    ASSERT_EQ(dialogs_.asked.size(), 2u);
    EXPECT_EQ(dialogs_.asked[0].actions, offer.labels);
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_TRUE(dialogs_.told[0].text.starts_with(
        "Se ha pedido a Steam que verifique los archivos del juego (steam://validate/1451230"))
        << dialogs_.told[0].text;
    EXPECT_FALSE(dialogs_.told[0].error);
    EXPECT_EQ(dialogs_.ok_labels, std::vector<std::string>{"Comprobar de nuevo"});
}

// A dialog program that fails, at any point of the flow, ends it with 101
// and the program's reason on standard error.
TEST_F(DialogFlow, AFailingProgramEndsTheFlowWith101) {
    lay("oooooo");
    struct Case {
        std::string where;
        std::function<void(ScriptedDialogs&)> script;
    };
    const std::vector<Case> cases = {
        {"the folder chooser",
         [](ScriptedDialogs& d) { d.folders.push_back(platform::fail("chooser broke")); }},
        {"the state dialog",
         [this](ScriptedDialogs& d) {
             d.folders.push_back(std::optional<std::string>(game()));
             d.asks.push_back(platform::fail("question broke"));
         }},
        {"the message after detecting",
         [this](ScriptedDialogs& d) {
             d.folders.push_back(std::optional<std::string>(game()));
             const auto offer = dialog_offer(GameState::pristine);
             d.asks.push_back(std::optional<std::size_t>(
                 std::find(offer.actions.begin(), offer.actions.end(), DialogAction::detect) -
                 offer.actions.begin()));
             d.tells.push_back(platform::fail("message broke"));
         }},
        {"the chooser asked again",
         [this](ScriptedDialogs& d) {
             d.folders.push_back(std::optional<std::string>(game()));
             const auto offer = dialog_offer(GameState::pristine);
             d.asks.push_back(
                 std::optional<std::size_t>(std::find(offer.actions.begin(), offer.actions.end(),
                                                      DialogAction::choose_folder) -
                                            offer.actions.begin()));
             d.folders.push_back(platform::fail("chooser broke again"));
         }},
    };
    const std::vector<std::string> reasons = {"chooser broke", "question broke", "message broke",
                                              "chooser broke again"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].where);
        dialogs_ = ScriptedDialogs();
        cases[i].script(dialogs_);
        std::string errors;
        EXPECT_EQ(run(&errors), 101);
        EXPECT_EQ(errors, "running the application failed: stand-in: " + reasons[i] + "\n");
    }
}

// The window's notice (the web view cannot be had) comes first, as an
// error: closed, the flow ends with 0 before anything else is asked;
// acknowledged, it goes on to the folder and its state; a failing program
// ends it with 101 as anywhere else.
TEST_F(DialogFlow, TheWindowsNoticeComesFirst) {
    lay("oooooo");
    const std::string notice = "No se puede abrir la ventana del instalador: falta «x».";
    struct Case {
        const char* name;
        platform::Result<bool> told;
        int code;
        int folders_asked;
        std::size_t asked;
    };
    const Case cases[] = {
        {"closed", false, 0, 0, 0},
        {"acknowledged", true, 0, 1, 1},
        {"failing", platform::fail("notice broke"), 101, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_ = ScriptedDialogs();
        dialogs_.tells.push_back(c.told);
        dialogs_.folders.push_back(std::optional<std::string>(game()));
        std::string errors;
        EXPECT_EQ(run(&errors, notice), c.code);
        ASSERT_FALSE(dialogs_.told.empty());
        EXPECT_EQ(dialogs_.told.front().text, notice);
        EXPECT_TRUE(dialogs_.told.front().error);
        EXPECT_EQ(dialogs_.folders_asked, c.folders_asked);
        EXPECT_EQ(dialogs_.asked.size(), c.asked);
        EXPECT_EQ(errors, c.code == 0 ? std::string()
                                      : "running the application failed: stand-in: notice broke\n");
    }
}

#endif  // HM2_TEST_POSIX

}  // namespace
}  // namespace shell
