#include "engine/decoder.h"

#include "patchset/embedded.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

#include <algorithm>
#include <filesystem>
#ifdef HM2_TEST_POSIX
#include <unistd.h>
#endif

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
    std::string staged_decoder() const { return staged_decoder_path(staging()); }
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
TEST_F(Decoder, PosixStagingFolderIsTheUsersOwnAndPrivate) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(decoder_.prepare_decoder());
    EXPECT_EQ(fs::status(staging()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(staged_decoder()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Another user's folder of the name of this user's (a planted one, or one
    // left by an older installer that used one name for everybody) stays
    // theirs; the message says what can be done about each.
    const int other_user = 4242;
    const std::string theirs = "pide a su dueño o al administrador que ";
    const std::string elsewhere = " borre, o elige otra carpeta temporal con la variable TMPDIR.";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"open to others",
         [&] {
             fs::create_directory(staging());
             fs::permissions(staging(), fs::perms::all);
         },
         "es accesible para otros usuarios: bórrala y vuelve a intentarlo."},
        {"a link",
         [&] {
             fs::create_directory(root_ / "elsewhere");
             fs::create_directory_symlink(root_ / "elsewhere", staging());
         },
         "es un enlace, no una carpeta: bórralo y vuelve a intentarlo."},
        {"a file", [&] { write_bytes(staging(), "x"); },
         "no es una carpeta: bórralo y vuelve a intentarlo."},
        {"another user's folder",
         [&] {
             fs::create_directory(staging());
             fs::permissions(staging(), fs::perms::owner_all);
             ASSERT_EQ(::chown(staging().c_str(), other_user, other_user), 0)
                 << "tests run as root";
         },
         "pertenece a otro usuario: " + theirs + "la" + elsewhere},
        {"another user's link",
         [&] {
             fs::create_directory(root_ / "theirs");
             fs::create_directory_symlink(root_ / "theirs", staging());
             ASSERT_EQ(::lchown(staging().c_str(), other_user, other_user), 0)
                 << "tests run as root";
         },
         "es un enlace de otro usuario, no una carpeta: " + theirs + "lo" + elsewhere},
    };
    for (const auto& c : cases) {
        fs::remove_all(staging());
        c.make();
        const auto r = decoder_.prepare_decoder();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "No se pudo preparar xdelta3: " + staging() + " " + c.why) << c.name;
    }
}
#endif

#ifdef HM2_TEST_POSIX
// POSIX: the staging folder is made by the installer in TMPDIR, and the
// staged decoder needs its execute bit; Win32 has neither concern.
// A temporary folder that cannot be made or used is named: it comes from
// TMPDIR, which the player may not know points somewhere unusable.
TEST_F(Decoder, NamesATemporaryFolderThatCannotBeMade) {
    write_bytes(root_ / "a file", "x");
    const std::string tmp = root_ / "a file/tmp";
    testing_support::ScopedEnv env(testing_support::temp_variable(), tmp.c_str());
    const std::string folder = platform::join_path(tmp, testing_support::staging_folder_name());
    const auto r = decoder_.prepare_decoder();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo preparar xdelta3: " + folder + ": "))
        << r.error();
}

// The staged decoder must be runnable: one of the right bytes whose execute
// bit is gone is written again, not run as it is (every decode would fail).
TEST_F(Decoder, PutsRightAStagedDecoderWithoutItsExecuteBit) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(decoder_.prepare_decoder());
    fs::permissions(staged_decoder(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(decoder_.prepare_decoder());
    EXPECT_EQ(system_.count(FailingSystem::kWrite), 2);
    EXPECT_TRUE(platform::is_executable(staged_decoder()));
    EXPECT_EQ(read_bytes(staged_decoder()), decoder_bytes());
}
#endif

TEST_F(Decoder, FindsPayloadsByTheirExactName) {
    const auto payload = DeltaDecoder::find_payload("a036.xdelta");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->data(), patchset::find_payload("a036.xdelta")->data());
    EXPECT_EQ(DeltaDecoder::find_payload("A036.xdelta").error(),
              "Falta el parche embebido para A036.xdelta.");
    EXPECT_EQ(DeltaDecoder::find_payload("a099.xdelta").error(),
              "Falta el parche embebido para a099.xdelta.");
}

using testing_support::bytes_of;

class RunDecoder : public Decoder {
protected:
    // Runs the stand-in child as the decoder, doing `child_actions`.
    platform::Result<DecodedFile> run(const char* child_actions,
                                      const std::string& input = "payload") {
        ScopedEnv env("HM2_TEST_CHILD", child_actions);
        return decoder_.run_decoder("a036", testing_support::child_exe(), source_, bytes_of(input),
                                    output_);
    }
    // The carried decoder, staged, and a real payload.
    std::string real_decoder() {
        const auto dec = decoder_.prepare_decoder();
        EXPECT_TRUE(dec) << dec.error();
        return dec ? *dec : "";
    }
    static std::span<const std::byte> payload(const char* name) {
        return *DeltaDecoder::find_payload(name);
    }

    // Absolute, in the system's own form, so that the decoder sees it as given.
    std::string source_ = platform::join_path(root_ / "with space", "src");
    std::string output_ = root_ / "with space/out.new";
    RunDecoder() { platform_create(root_ / "with space"); }
};

TEST_F(RunDecoder, JudgesTheRunByItsExitCode) {
    struct Case {
        const char* actions;
        bool ok;
        std::string message;
    };
    const std::string failed = "xdelta3 falló al aplicar el parche a a036.\n";
    const std::vector<Case> cases = {
        {"in out:decoded exit:0", true, ""},
        {"in out:shown-nowhere errhex:78643a206f6e650a78643a2074776f0a exit:1", false,
         failed + "xd: one\nxd: two\n"},
        {"exit:1", false, failed},
        {"exit:2", false, failed},
        {"errhex:61ff62 exit:1", false,
         failed + "a\xEF\xBF\xBD"
                  "b"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.actions);
        EXPECT_EQ(r.has_value(), c.ok) << c.actions;
        if (r) {
            EXPECT_EQ(read_bytes(output_), "decoded");
            EXPECT_EQ(r->size, 7u);
            EXPECT_EQ(r->digest, engine::file_md5(output_).value_or(""));
        } else {
            // A Windows C runtime writes "\r\n" for "\n" on its text-mode
            // standard error; the message keeps whatever the decoder wrote.
            std::string message = r.error();
            std::erase(message, '\r');
            EXPECT_EQ(message, c.message) << c.actions;
            // What a failed decoder wrote is no translated file: it goes.
            EXPECT_FALSE(testing_support::file_exists(output_)) << c.actions;
        }
    }
}

// The decoder's standard error goes into the message up to its last
// 64 KiB; a longer one says that it was cut, and never splits a character.
TEST_F(RunDecoder, ShowsTheEndOfALongStandardError) {
    const std::string failed = "xdelta3 falló al aplicar el parche a a036.\n";
    const std::size_t shown = 64 * 1024;
    const auto notice = [](std::size_t kept, std::size_t total) {
        return "[… salida de error recortada: se muestran sus últimos " + std::to_string(kept) +
               " de " + std::to_string(total) + " bytes]\n";
    };
    const std::string end = "xdelta3: target window checksum mismatch\n";
    struct Case {
        const char* what;
        std::string error;
        std::string message;
    };
    const std::string fits = std::string(shown - end.size(), 'e') + end;
    const std::string one_more = "E" + fits;
    const std::string flood = std::string(20u << 20, 'e') + end;
    // "ñ" (2 bytes) straddles the cut: its second byte is the first kept.
    const std::string split = "ñ" + std::string(shown - 1, 'e');
    const std::vector<Case> cases = {
        {"exactly 64 KiB", fits, failed + fits},
        {"one byte more", one_more, failed + notice(shown, shown + 1) + fits},
        {"20 MB", flood, failed + notice(shown, flood.size()) + flood.substr(flood.size() - shown)},
        {"a character at the cut", split,
         failed + notice(shown - 1, split.size()) + std::string(shown - 1, 'e')},
    };
    for (const auto& c : cases) {
        FailingSystem system;
        system.answer_run(1, {1, "", c.error});
        const auto dec = DeltaDecoder(system).prepare_decoder();
        ASSERT_TRUE(dec) << dec.error();
        const auto r =
            DeltaDecoder(system).run_decoder("a036", *dec, target(0), bytes_of("payload"), output_);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().size(), c.message.size()) << c.what;
        EXPECT_TRUE(r.error() == c.message) << c.what;
    }
}

TEST_F(RunDecoder, PassesAbsolutePathsAndRemovesAStaleOutput) {
    write_bytes(output_, "left by an earlier run");
    const std::string args_file = root_ / "args.txt";
    ASSERT_TRUE(run(("argsto:" + args_file).c_str()));
    EXPECT_EQ(read_bytes(output_), "");
    const auto expect_args = [&](const std::string& source) {
        std::string got = read_bytes(args_file);
        std::erase(got, '\r');
        EXPECT_EQ(got, "-d\n-c\n-B\n16777216\n-s\n" + source + "\n");
    };
    expect_args(source_);

    // A relative game folder whose name begins with '-' reaches the decoder
    // as an absolute path, never as an option; so does the decoder itself.
    ScopedEnv env("HM2_TEST_CHILD", ("argsto:" + args_file).c_str());
    const std::string child = testing_support::child_exe();
    const std::size_t slash = child.find_last_of("/\\");
    testing_support::ScopedCurrentDir here(child.substr(0, slash));
    const std::string relative_child =
        platform::join_path("..", "tests") + platform::path_separator() + child.substr(slash + 1);
    write_bytes(args_file, "");
    const auto r = decoder_.run_decoder("a036", relative_child, platform::join_path("-dash", "src"),
                                        bytes_of(""), output_);
    ASSERT_TRUE(r) << r.error();
    const auto dash = platform::absolute_path(platform::join_path("-dash", "src"));
    ASSERT_TRUE(dash);
    EXPECT_TRUE(dash->find(platform::path_separator() + std::string("-dash")) != std::string::npos)
        << *dash;
    expect_args(*dash);
}

TEST_F(RunDecoder, ReportsADecoderThatCannotStart) {
    const auto r = decoder_.run_decoder("a036", root_ / "no-decoder", "s", bytes_of("p"), output_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo ejecutar xdelta3 para a036: ")) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
    EXPECT_FALSE(testing_support::file_exists(output_));
}

TEST_F(RunDecoder, ReportsAnOutputThatCannotBeCreated) {
    write_bytes(output_ + "/inside", "a folder where the decoded file goes");
    const auto r = run("in out:decoded exit:0");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo escribir a036: ")) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST_F(RunDecoder, TheCarriedDecoderTurnsAnOriginalIntoItsTranslation) {
    const std::string dec = real_decoder();
    lay("oo");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    // The result holds the decoded file open while it lives.
    auto r = decoder_.run_decoder(
        "a021", dec, target(1), payload("a021.xdelta"), target(1) + ".new",
        [&](std::uint64_t fed, std::uint64_t written) { seen.emplace_back(fed, written); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_bytes(target(1) + ".new"), read_bytes(translated(1)));
    EXPECT_EQ(r->digest, engine::file_md5(translated(1)).value_or(""));
    EXPECT_EQ(r->size, read_bytes(translated(1)).size());
    EXPECT_EQ(r->id, platform::file_id(target(1) + ".new").value_or(platform::FileId{}));
    // Progress: both counts only grow, and end at the whole payload and the
    // whole output.
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1].first, seen[i].first);
        EXPECT_LE(seen[i - 1].second, seen[i].second);
    }
    EXPECT_EQ(seen.back().first, payload("a021.xdelta").size());
    EXPECT_EQ(seen.back().second, r->size);
    r = platform::fail(std::string());

    // The wrong source fails with the decoder's own words, and leaves no output.
    const auto wrong =
        decoder_.run_decoder("a021", dec, target(0), payload("a021.xdelta"), target(1) + ".new");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("xdelta3 falló al aplicar el parche a a021.\nxdelta3: "))
        << wrong.error();
    EXPECT_FALSE(testing_support::file_exists(target(1) + ".new"));
}

// A decoder that ends half-way, one that refuses its input at once, and an
// output that cannot be written half-way: each ends with its message, no
// decoded file, and the source as it was.
TEST_F(RunDecoder, AStreamCutShortLeavesNothing) {
    const std::string dec = real_decoder();
    lay("oooooo");
    const std::string failed = "xdelta3 falló al aplicar el parche a a036.\n";
    // Far more input than a pipe holds, so the installer is still feeding
    // when the decoder goes away.
    const std::string flood(8u << 20, 'z');
    struct Case {
        const char* name;
        std::function<platform::Result<DecodedFile>()> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"killed after part of its output", [&] { return run("in:1000 outn:300000 kill", flood); },
         failed + testing_support::killed_decoder_line()},
        {"exits non-zero after part of its output",
         [&] { return run("in:1000 outn:300000 errhex:78643a20626164 exit:1", flood); },
         failed + "xd: bad"},
        {"rejects the payload at its first bytes",
         [&] { return decoder_.run_decoder("a036", dec, target(0), bytes_of(flood), output_); },
         ""},
        // Eight pieces at least (none is larger than 1 MiB); the third fails
        // and the decoder, still writing, is ended.
        {"output write fails part-way",
         [&] {
             FailingSystem failing;
             failing.fail_on(FailingSystem::kOutput, 3, "disco lleno (os error 28)");
             ScopedEnv env("HM2_TEST_CHILD", "in outn:8000000 exit:0");
             return DeltaDecoder(failing).run_decoder("a036", testing_support::child_exe(), "src",
                                                      bytes_of("payload"), output_);
         },
         "No se pudo escribir a036: disco lleno (os error 28)"},
    };
    for (const auto& c : cases) {
        const auto r = c.run();
        ASSERT_FALSE(r) << c.name;
        std::string message = r.error();
        std::erase(message, '\r');
        if (c.message.empty()) {
            EXPECT_TRUE(message.starts_with(failed + "xdelta3: ")) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
        EXPECT_FALSE(testing_support::file_exists(output_)) << c.name;
    }
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(testing_support::same_content(target(i), original(i)));
}

}  // namespace
}  // namespace engine
