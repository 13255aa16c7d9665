#include "engine/hashing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/file_helpers.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::FailingSystem;

class HashFiles : public EngineTest {};

// Two files are hashed at once only where the disk does not seek slowly:
// the first hash waits (up to two seconds) for a second one to start, which
// happens only when two run at once. Either way every digest is the file's,
// in the order of the paths, and the reports go forwards file by file, each
// file told from 0 to its whole size.
TEST_F(HashFiles, TwoAtATimeWhereTheDiskDoesNotSeekSlowly) {
    lay("otxtoo");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 6; ++i) paths.push_back(target(i));
    struct Case {
        const char* what;
        std::optional<bool> seeks_slowly;  // nothing: the disk cannot be told
        int at_once;
    };
    const std::vector<Case> cases = {
        {"solid-state disk", false, 2},
        {"spinning disk", true, 1},
        {"a disk that cannot be told", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        class System : public FailingSystem {
        public:
            explicit System(std::optional<bool> slow) : slow_(slow) {}
            platform::Result<bool> seeks_slowly(const std::string&) override {
                if (!slow_) return platform::fail(std::string("No such device (os error 19)"));
                return *slow_;
            }

        private:
            std::optional<bool> slow_;
        } system(c.seeks_slowly);
        system.before(FailingSystem::kHash, 1, [&system] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (system.count(FailingSystem::kHash) < 2 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        std::vector<std::pair<std::size_t, std::uint64_t>> heard;
        const auto caller = std::this_thread::get_id();
        const auto digests =
            hash_files(system, game_, paths, [&](std::size_t index, std::uint64_t bytes) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                heard.emplace_back(index, bytes);
            });
        EXPECT_EQ(system.most_hashed_at_once(), c.at_once);
        ASSERT_EQ(digests.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(digests[i].value(), file_md5(paths[i]).value()) << i;
        ASSERT_FALSE(heard.empty());
        for (std::size_t k = 1; k < heard.size(); ++k)
            EXPECT_TRUE(
                heard[k - 1].first < heard[k].first ||
                (heard[k - 1].first == heard[k].first && heard[k - 1].second < heard[k].second))
                << k;
        for (std::size_t i = 0; i < 6; ++i) {
            std::uint64_t first = UINT64_MAX, last = 0;
            for (const auto& [index, bytes] : heard) {
                if (index != i) continue;
                first = std::min(first, bytes);
                last = bytes;
            }
            EXPECT_EQ(first, 0u) << i;
            EXPECT_EQ(last, std::filesystem::file_size(std::filesystem::u8path(paths[i]))) << i;
        }
    }
}

// A file that cannot be read gets its error; the files beside it are hashed
// all the same, on either kind of disk.
TEST_F(HashFiles, AFileThatCannotBeReadGetsItsErrorAlone) {
    lay("oooooo");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 6; ++i) paths.push_back(target(i));
    paths[2] = target(2) + ".absent";
    for (const bool slow : {false, true}) {
        FailingSystem system;
        system.report_disk(slow);
        const auto digests = hash_files(system, game_, paths);
        ASSERT_EQ(digests.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(static_cast<bool>(digests[i]), i != 2) << i;
            if (i != 2) {
                EXPECT_EQ(*digests[i], file_md5(paths[i]).value()) << i;
            }
        }
        EXPECT_NE(digests[2].error().find("(os error "), std::string::npos);
    }
}

}  // namespace
}  // namespace engine
