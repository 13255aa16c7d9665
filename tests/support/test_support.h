#pragma once
// Helpers for tests on real files: a fresh folder per test, the sample game,
// and running the built programs.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"

namespace testing_support {

// A new empty folder under the system's temporary folder, removed with all
// it holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // `relative` joined under this folder ('/' or '\\' accepted).
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

// The six manifest paths of the sample game, in manifest order (read from
// the manifest the tests carry).
const std::vector<std::string>& sample_relative_paths();
// The sample game's file at a manifest path: "original" or "translated".
std::string sample_file(const std::string& variant, const std::string& relative);
// Copies the sample game's six files in `variant` form into `game`.
void lay_game(const std::string& game, const std::string& variant);
// Copies one sample file into `game` at its manifest path.
void lay_file(const std::string& game, const std::string& relative, const std::string& variant);

// Links and special files, made for real. A hard link works on both
// systems (CreateHardLinkW under Wine); the others are POSIX only, where
// Wine has no equivalent (its CreateSymbolicLinkW makes nothing).
void hard_link(const std::string& existing, const std::string& link);
#ifdef HM2_TEST_POSIX
void symbolic_link(const std::string& target, const std::string& link);
void make_fifo(const std::string& path);
#endif
// True when the path itself is a regular file (not a link) and not the same
// file as `other` (std::filesystem's own judgement, not the installer's).
bool separate_regular_file(const std::string& path, const std::string& other);

// POSIX: whether SIGPIPE is pending or blocked in this thread, which a
// write into a closed pipe must leave as it found it (neither). Win32:
// false, there is no such signal.
bool sigpipe_pending_or_blocked();

// The bytes of a text, for the calls that take a byte span.
std::span<const std::byte> bytes_of(const std::string& text);

// What an install's message adds after a failure met while it walks the
// targets, `applied` of them done: "\nSe aplicaron N archivo(s) antes del
// fallo; ...".
std::string install_failure_suffix(std::size_t applied);

// What a decoder message adds for a decoder that the test child's "kill"
// ended: POSIX, the line naming SIGKILL; Windows, where the child ends with
// _Exit and no signal, nothing.
std::string killed_decoder_line();

// The game's folder in the Steam library `library`, spelled out rather than
// joined, so that a fault in the joins shows.
std::string game_under(const std::string& library);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
bool same_content(const std::string& a, const std::string& b);
bool file_exists(const std::string& path);

// Sets an environment variable for the life of the object (nullptr unsets),
// then puts back what was there. The engine's staging folder follows the
// temporary folder (TMPDIR on POSIX, TMP on Windows), so a test can give it
// a fresh one.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Makes `dir` the current folder for the life of the object, then puts back
// the one before.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::string old_;
};

// The name of the variable that sets the user's temporary folder.
const char* temp_variable();

// The staging folder's name in the temporary folder: "hm2_parche_es", on
// POSIX followed by "-" and the user's id.
std::string staging_folder_name();

// The product executable and the stand-in child program.
std::string installer_exe();
std::string child_exe();

// Runs the installer with `arguments` after argument 0.
platform::ProcessResult run_installer(const std::vector<std::string>& arguments);

}  // namespace testing_support
