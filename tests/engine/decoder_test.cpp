#include "engine/decoder.h"

#include "patchset/embedded.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

#include <filesystem>

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::FailingSystem;
using testing_support::read_bytes;
using testing_support::ScopedEnv;
using testing_support::write_bytes;

std::string decoder_bytes() {
    const auto d = patchset::decoder_executable();
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

class Decoder : public EngineTest {
protected:
    std::string staged_decoder() const {
        return platform::join_path(staging(), platform::executable_name("xdelta3"));
    }
    FailingSystem system_;
    DeltaDecoder decoder_{system_};
};

TEST_F(Decoder, StagesTheDecoderOnceAndOnlyWithItsOwnContent) {
    const auto path = decoder_.prepare_decoder();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, staged_decoder());
    EXPECT_EQ(read_bytes(*path), decoder_bytes());
    EXPECT_EQ(system_.count(FailingSystem::kWrite), 1);

    // A repeated install does not rewrite an identical decoder.
    ASSERT_TRUE(decoder_.prepare_decoder());
    EXPECT_EQ(system_.count(FailingSystem::kWrite), 1);

    // Another program of the same length is never run: it is rewritten.
    std::string same_length(decoder_bytes().size(), 'M');
    for (const std::string& stale : {same_length, std::string("short")}) {
        write_bytes(*path, stale);
        ASSERT_TRUE(decoder_.prepare_decoder());
        EXPECT_EQ(read_bytes(*path), decoder_bytes());
    }
    EXPECT_EQ(system_.count(FailingSystem::kWrite), 3);
}

TEST_F(Decoder, ReportsAFailedWrite) {
    // A folder where the decoder should be.
    decoder_.staging_dir();
    write_bytes(staged_decoder() + "/inside", "x");
    const auto r = decoder_.prepare_decoder();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo preparar xdelta3: ")) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();

    fresh_folders();
    FailingSystem failing;
    failing.fail_on(FailingSystem::kWrite, 1, "disco lleno (os error 28)");
    EXPECT_EQ(DeltaDecoder(failing).prepare_decoder().error(),
              "No se pudo preparar xdelta3: disco lleno (os error 28)");
}

#ifdef HM2_TEST_POSIX
TEST_F(Decoder, PosixStagingFolderIsPrivate) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(decoder_.prepare_decoder());
    EXPECT_EQ(fs::status(staging()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(staged_decoder()).permissions() & fs::perms::all, fs::perms::owner_all);

    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"open to others", [&] { fs::create_directory(staging()); fs::permissions(staging(), fs::perms::all); },
         "es accesible para otros usuarios"},
        {"a link", [&] { fs::create_directory(root_ / "elsewhere"); fs::create_directory_symlink(root_ / "elsewhere", staging()); },
         "es un enlace"},
        {"a file", [&] { write_bytes(staging(), "x"); }, "no es una carpeta"},
    };
    for (const auto& c : cases) {
        fs::remove_all(staging());
        c.make();
        const auto r = decoder_.prepare_decoder();
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().starts_with("No se pudo preparar xdelta3: " + staging() + " ")) << r.error();
        EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
    }
}
#endif

TEST_F(Decoder, StagesPayloadsOnEveryCall) {
    const std::string dir = decoder_.staging_dir();
    EXPECT_TRUE(platform::is_directory(dir));
    write_bytes(platform::join_path(dir, "a036.xdelta"), "stale");
    const auto path = decoder_.stage_payload(dir, "a036.xdelta");
    ASSERT_TRUE(path) << path.error();
    const auto payload = patchset::find_payload("a036.xdelta");
    EXPECT_EQ(read_bytes(*path), std::string(reinterpret_cast<const char*>(payload->data()), payload->size()));

    EXPECT_EQ(decoder_.stage_payload(dir, "A036.xdelta").error(), "Falta el parche embebido para A036.xdelta.");
    EXPECT_EQ(decoder_.stage_payload(dir, "a099.xdelta").error(), "Falta el parche embebido para a099.xdelta.");
    EXPECT_FALSE(testing_support::file_exists(platform::join_path(dir, "a099.xdelta")));

    system_.fail_on(FailingSystem::kWrite, 2, "sin permiso (os error 13)");
    EXPECT_EQ(decoder_.stage_payload(dir, "a021.xdelta").error(),
              "No se pudo preparar a021.xdelta: sin permiso (os error 13)");
}

class RunDecoder : public Decoder {
protected:
    platform::Result<void> run(const char* child_actions) {
        ScopedEnv env("HM2_TEST_CHILD", child_actions);
        return decoder_.run_decoder("a036", testing_support::child_exe(), root_ / "with space/src",
                                    root_ / "with space/payload", output_);
    }
    std::string output_ = root_ / "with space/out.new";
};

TEST_F(RunDecoder, JudgesTheRunByItsExitCode) {
    struct Case {
        const char* actions;
        bool ok;
        std::string message;
    };
    const std::string failed = "xdelta3 falló al aplicar el parche a a036.\n";
    const std::vector<Case> cases = {
        {"out:ignored exit:0", true, ""},
        {"out:shown-nowhere errhex:78643a206f6e650a78643a2074776f0a exit:1", false, failed + "xd: one\nxd: two\n"},
        {"exit:1", false, failed},
        {"exit:2", false, failed},
        {"errhex:61ff62 exit:1", false, failed + "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.actions);
        EXPECT_EQ(r.has_value(), c.ok) << c.actions;
        if (!r) {
            // A Windows C runtime writes "\r\n" for "\n" on its text-mode
            // standard error; the message keeps whatever the decoder wrote.
            std::string message = r.error();
            std::erase(message, '\r');
            EXPECT_EQ(message, c.message) << c.actions;
        }
    }
}

TEST_F(RunDecoder, PassesTheArgumentsInOrderAndRemovesAStaleOutput) {
    write_bytes(output_, "left by an earlier run");
    const std::string args_file = root_ / "args.txt";
    ASSERT_TRUE(run(("argsto:" + args_file).c_str()));
    EXPECT_FALSE(testing_support::file_exists(output_));
    std::string expected;
    for (const auto& a : {std::string("-d"), std::string("-f"), std::string("-s"), root_ / "with space/src",
                          root_ / "with space/payload", output_})
        expected += a + "\n";
    std::string got = read_bytes(args_file);
    std::erase(got, '\r');
    EXPECT_EQ(got, expected);
}

TEST_F(RunDecoder, ReportsADecoderThatCannotStart) {
    const auto r = decoder_.run_decoder("a036", root_ / "no-decoder", "s", "p", output_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo ejecutar xdelta3 para a036: ")) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
}

TEST_F(RunDecoder, TheCarriedDecoderTurnsAnOriginalIntoItsTranslation) {
    const auto dec = decoder_.prepare_decoder();
    ASSERT_TRUE(dec) << dec.error();
    const auto payload = decoder_.stage_payload(decoder_.staging_dir(), "a021.xdelta");
    ASSERT_TRUE(payload);
    lay("oo");
    ASSERT_TRUE(decoder_.run_decoder("a021", *dec, target(1), *payload, target(1) + ".new"));
    EXPECT_EQ(read_bytes(target(1) + ".new"), read_bytes(translated(1)));

    // The wrong source fails with the decoder's own words.
    const auto wrong = decoder_.run_decoder("a021", *dec, target(0), *payload, target(1) + ".new");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("xdelta3 falló al aplicar el parche a a021.\nxdelta3: ")) << wrong.error();
}

}  // namespace
}  // namespace engine
