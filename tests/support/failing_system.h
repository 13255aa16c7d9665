#pragma once
// The engine's system calls with one chosen call made to fail: the Nth call
// of one kind (copy, rename, remove, write, flush, run) answers with an
// error, every other call goes to the real system.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/file_helpers.h"
#include "engine/system.h"

namespace testing_support {

class FailingSystem : public engine::RealSystem {
public:
    enum Call { kCopy, kRename, kRemove, kWrite, kFlush, kRun };

    // Call number `nth` (1-based) of `call` fails with `error`.
    void fail_on(Call call, int nth, std::string error = "fallo simulado (os error 99)") {
        failures_[call] = {nth, std::move(error)};
    }
    // Instead of the real decoder, call number `nth` of run_process answers
    // with `result` without starting anything.
    void answer_run(int nth, platform::ProcessResult result) { answers_[nth] = std::move(result); }
    // Call number `nth` of copy_file copies for real, then leaves only the
    // first `bytes` bytes of the copy and fails with `error`, as a copy does
    // that meets a full disk or a file-size limit part-way.
    void cut_copy(int nth, std::size_t bytes, std::string error = "File too large (os error 27)") {
        cuts_[nth] = {bytes, std::move(error)};
    }
    // Runs before call number `nth` of `call`.
    void before(Call call, int nth, std::function<void()> action) {
        actions_[{call, nth}] = std::move(action);
    }

    int count(Call call) const {
        const auto it = counts_.find(call);
        return it == counts_.end() ? 0 : it->second;
    }

    platform::Result<void> copy_file(const std::string& from, const std::string& to) override {
        if (auto e = step(kCopy)) return platform::fail(*e);
        auto r = RealSystem::copy_file(from, to);
        if (const auto cut = cuts_.find(count(kCopy)); r && cut != cuts_.end()) {
            std::filesystem::resize_file(
                std::filesystem::path(
                    std::u8string(reinterpret_cast<const char8_t*>(to.data()), to.size())),
                cut->second.first);
            return platform::fail(cut->second.second);
        }
        return r;
    }
    // Counts as a copy; when it fails, the source is still hashed, as the
    // real one goes on reading after a failed write.
    engine::HashedCopy copy_file_hashed(const std::string& from, const std::string& to) override {
        if (auto e = step(kCopy)) return {engine::file_md5(from), platform::fail(*e)};
        return RealSystem::copy_file_hashed(from, to);
    }
    platform::Result<void> rename_file(const std::string& from, const std::string& to) override {
        if (auto e = step(kRename)) return platform::fail(*e);
        return RealSystem::rename_file(from, to);
    }
    platform::Result<void> remove_file(const std::string& path) override {
        if (auto e = step(kRemove)) return platform::fail(*e);
        return RealSystem::remove_file(path);
    }
    platform::Result<void> write_file(const std::string& path, std::span<const std::byte> bytes,
                                      bool executable) override {
        if (auto e = step(kWrite)) return platform::fail(*e);
        return RealSystem::write_file(path, bytes, executable);
    }
    platform::Result<void> flush_file(const std::string& path) override {
        if (auto e = step(kFlush)) return platform::fail(*e);
        return RealSystem::flush_file(path);
    }
    platform::Result<platform::ProcessResult> run_process(
        const std::string& program, const std::vector<std::string>& arguments) override {
        if (auto e = step(kRun)) return platform::fail(*e);
        if (const auto it = answers_.find(count(kRun)); it != answers_.end()) return it->second;
        return RealSystem::run_process(program, arguments);
    }

private:
    std::optional<std::string> step(Call call) {
        const int n = ++counts_[call];
        if (const auto a = actions_.find({call, n}); a != actions_.end()) a->second();
        const auto it = failures_.find(call);
        if (it != failures_.end() && it->second.first == n) return it->second.second;
        return std::nullopt;
    }

    std::map<Call, int> counts_;
    std::map<Call, std::pair<int, std::string>> failures_;
    std::map<int, platform::ProcessResult> answers_;
    std::map<int, std::pair<std::size_t, std::string>> cuts_;
    std::map<std::pair<Call, int>, std::function<void()>> actions_;
};

}  // namespace testing_support
