/*
 * Gives tests real files to work on, along with a controlled environment and the built programs to
 * run. Paths travel as UTF-8 strings and become filesystem paths only where a standard library
 * call needs one. Sample files flow from the embedded manifest's path list through the path of one
 * variant's file to a copy at the same relative place in a game folder. The scoped types change
 * state that the whole process shares, the environment and the current folder, and put it back in
 * their destructors, so their lifetimes must nest.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "patchset/manifest.h"
#include "platform/files.h"
#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Going through char8_t makes the library read the bytes as UTF-8; a path built from a plain char
// string would be read in the ANSI code page on Windows.
fs::path as_path(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace

TempDir::TempDir() {
    // Counts across the whole program, so two folders made in one test end in different numbers,
    // such as -0 and -1.
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "hm2-test";
    if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
    // Parameterized tests have '/' in their names, which would otherwise turn one folder name into
    // several nested ones.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    // Runs of the same test program at once (two build folders, a rerun)
    // must not share a folder: a random part keeps them apart.
    static const unsigned run = std::random_device{}();
    name += "-" + std::to_string(run % 1000000) + "-" + std::to_string(counter++);
    path_ = platform::join_path(platform::temp_directory(), name);
    std::error_code ec;
    // Clearing may fail quietly, but the creation on the next line throws, so a test doesn't go on
    // without its folder.
    fs::remove_all(as_path(path_), ec);
    fs::create_directories(as_path(path_));
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to this folder, and without them its entries can't
    // be deleted. Only the top folder gets them back. Both calls take an error code because a
    // destructor must not throw.
    fs::permissions(as_path(path_), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(as_path(path_), ec);
}

std::string TempDir::operator/(const std::string& relative) const {
    return platform::join_path(path_, platform::native_relative_path(relative));
}

const std::vector<std::string>& sample_relative_paths() {
    // The tests carry the sample release, whose manifest lists them.
    static const std::vector<std::string> paths =
        patchset::read_embedded_manifest().value().FilesInfo.ListOriFiles;
    // The list is read once, on first use, and lives until the program ends, so callers may keep
    // the reference.
    return paths;
}

std::string sample_file(const std::string& variant, const std::string& relative) {
    return engine::target_path(platform::join_path(HM2_TEST_SAMPLE_GAME, variant), relative);
}

void lay_file(const std::string& game, const std::string& relative, const std::string& variant) {
    const std::string to = engine::target_path(game, relative);
    fs::create_directories(as_path(to).parent_path());
    // Overwriting lets a test lay another variant over a file that is already there. A missing
    // sample throws.
    fs::copy_file(as_path(sample_file(variant, relative)), as_path(to),
                  fs::copy_options::overwrite_existing);
}

void lay_game(const std::string& game, const std::string& variant) {
    for (const auto& relative : sample_relative_paths()) lay_file(game, relative, variant);
}

// A file that can't be opened reads as an empty string, the same as an empty file; same_content
// therefore checks that both exist first.
std::string read_bytes(const std::string& path) {
    std::ifstream in(as_path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes missing parent folders too, so writing "a/inside" is enough to create the folder "a".
void write_bytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(as_path(path).parent_path());
    std::ofstream out(as_path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool same_content(const std::string& a, const std::string& b) {
    return file_exists(a) && file_exists(b) && read_bytes(a) == read_bytes(b);
}

bool file_exists(const std::string& path) {
    return platform::exists(path);
}

void hard_link(const std::string& existing, const std::string& link) {
    fs::create_directories(as_path(link).parent_path());
    fs::create_hard_link(as_path(existing), as_path(link));
}

#ifdef HM2_TEST_POSIX
void symbolic_link(const std::string& target, const std::string& link) {
    fs::create_directories(as_path(link).parent_path());
    fs::create_symlink(as_path(target), as_path(link));
}

void make_fifo(const std::string& path) {
    fs::create_directories(as_path(path).parent_path());
    // A failed assertion marks the test as failed but returns only from this function, not from
    // its caller.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}
#endif

bool separate_regular_file(const std::string& path, const std::string& other) {
    std::error_code ec;
    // The status call doesn't follow a symbolic link, so a link to a regular file gives false. A
    // hard link to `other` is the same file and gives false as well.
    return fs::is_regular_file(fs::symlink_status(as_path(path), ec)) &&
           !fs::equivalent(as_path(path), as_path(other), ec);
}

namespace {

// On Windows an empty value removes the variable, which is how null unsets it there; on POSIX an
// empty value stays set.
void set_env(const std::string& name, const char* value) {
#ifdef _WIN32
    // The wide form, so that a value outside the ANSI code page survives.
    _wputenv_s(platform::win32::to_wide(name).c_str(),
               platform::win32::to_wide(value != nullptr ? value : "").c_str());
#else
    if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
#ifdef _WIN32
    if (const wchar_t* old = _wgetenv(platform::win32::to_wide(name_).c_str())) {
        had_ = true;
        old_ = platform::win32::from_wide(old);
    }
#else
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        // Copied before the variable changes, since the pointer from getenv may not survive a
        // later setenv.
        old_ = old;
    }
#endif
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
    // The flag tells a variable that was empty from one that was not set. Two objects for one name
    // must end in reverse order, or the older value is overwritten by the newer object's saved
    // one.
    set_env(name_, had_ ? old_.c_str() : nullptr);
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
    const auto old = fs::current_path().u8string();
    // Kept as UTF-8 so that as_path can turn it back into the same folder.
    old_.assign(reinterpret_cast<const char*>(old.data()), old.size());
    fs::current_path(as_path(dir));
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(as_path(old_), ec);
}

// The span only views the text, so the string must outlive it.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text));
}

std::string install_failure_suffix(std::size_t applied) {
    return "\nSe aplicaron " + std::to_string(applied) +
           " archivo(s) antes del fallo; pulsa «Restaurar original» y vuelve a intentarlo.";
}

std::string killed_decoder_line() {
#ifdef _WIN32
    return "";
#else
    return "xdelta3 terminó por la señal 9.";
#endif
}

std::string game_under(const std::string& library) {
    const std::string s(1, platform::path_separator());
    return library + s + "steamapps" + s + "common" + s + "HOLLOWMERE_2";
}

const char* temp_variable() {
#ifdef _WIN32
    return "TMP";
#else
    return "TMPDIR";
#endif
}

std::string staging_folder_name() {
    return platform::per_user_name(engine::layout::kStagingFolder);
}

std::string installer_exe() {
    return platform::join_path(HM2_TEST_BUILD_DIR,
                               std::string("hollowmere2-parche") + HM2_TEST_EXE_SUFFIX);
}

std::string child_exe() {
    return platform::join_path(platform::join_path(HM2_TEST_BUILD_DIR, "tests"),
                               std::string("hm2_test_child") + HM2_TEST_EXE_SUFFIX);
}

platform::ProcessResult run_installer(const std::vector<std::string>& arguments) {
    auto run = platform::run_process(installer_exe(), arguments);
    // Wine now and then fails to start a process with ERROR_INTERNAL_ERROR
    // under load, before the program runs at all: started again, it runs.
    for (int again = 0; again < 2 && !run && run.error().ends_with("(os error 1359)"); ++again)
        run = platform::run_process(installer_exe(), arguments);
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
    // The expectation above doesn't stop the test, so a failed start still returns a result, with
    // exit code -1 and empty output.
    return run ? *run : platform::ProcessResult{-1, {}, {}};
}

bool sigpipe_pending_or_blocked() {
#ifdef _WIN32
    return false;
#else
    sigset_t pending, blocked;
    // With a null set the mask is only read, not changed. If either query fails the answer is
    // true, so a test that expects neither state fails instead of passing unnoticed.
    if (::sigpending(&pending) != 0 || ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return true;
    return ::sigismember(&pending, SIGPIPE) != 0 || ::sigismember(&blocked, SIGPIPE) != 0;
#endif
}

}  // namespace testing_support
