#pragma once
// A game folder and a private temporary folder for one engine test, and ways
// to lay the sample game's files in any mix of states.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/file_helpers.h"
#include "engine/system.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace testing_support {

class EngineTest : public ::testing::Test {
protected:
    // `game_name` lets a test put spaces or other letters into the folder.
    explicit EngineTest(const std::string& game_name = "HOLLOWMERE 2",
                        const std::string& temp_name = "temp")
        : game_(root_ / game_name), temp_(root_ / temp_name) {
        platform_create(game_);
        platform_create(temp_);
        temp_env_ = std::make_unique<ScopedEnv>(temp_variable(), temp_.c_str());
    }

    // A new empty game folder and temporary folder, for a table of cases
    // that must not see each other's files.
    void fresh_folders() {
        static int round = 0;
        ++round;
        game_ = root_ / ("game " + std::to_string(round));
        temp_ = root_ / ("temp " + std::to_string(round));
        platform_create(game_);
        platform_create(temp_);
        temp_env_.reset();
        temp_env_ = std::make_unique<ScopedEnv>(temp_variable(), temp_.c_str());
    }

    // One letter per target in manifest order: 'o' original, 't' translated,
    // 'p' as the sample's earlier release (1.9.4) translated it (the same as
    // 't' but in a036 and a038), 'x' other content, 'e' empty file, 'd' a folder in its place, '-'
    // none; POSIX only: 'f' a FIFO, 'z' a symbolic link to /dev/zero.
    void lay(const std::string& states) {
        const auto& paths = sample_relative_paths();
        for (std::size_t i = 0; i < states.size(); ++i) {
            const std::string path = target(i);
            switch (states[i]) {
                case 'o':
                    lay_file(game_, paths[i], "original");
                    break;
                case 't':
                    lay_file(game_, paths[i], "translated");
                    break;
                case 'p':
                    lay_file(game_, paths[i], "earlier");
                    break;
                case 'x':
                    write_bytes(path, "not a game file " + std::to_string(i));
                    break;
                case 'e':
                    write_bytes(path, "");
                    break;
                case 'd':
                    write_bytes(path + "/inside", "x");
                    break;
#ifdef HM2_TEST_POSIX
                case 'f':
                    make_fifo(path);
                    break;
                case 'z':
                    symbolic_link("/dev/zero", path);
                    break;
#endif
                default:
                    break;
            }
        }
    }

    std::string target(std::size_t i) const {
        return engine::target_path(game_, sample_relative_paths()[i]);
    }
    std::string original(std::size_t i) const {
        return sample_file("original", sample_relative_paths()[i]);
    }
    std::string translated(std::size_t i) const {
        return sample_file("translated", sample_relative_paths()[i]);
    }
    std::string earlier(std::size_t i) const {
        return sample_file("earlier", sample_relative_paths()[i]);
    }
    std::string staging() const {
        return platform::join_path(temp_, staging_folder_name());
    }

    static void platform_create(const std::string& path) {
        write_bytes(path + "/.keep", "");
    }

    TempDir root_;
    std::string game_;
    std::string temp_;
    std::unique_ptr<ScopedEnv> temp_env_;
};

}  // namespace testing_support
