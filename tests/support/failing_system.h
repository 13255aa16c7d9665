#pragma once
// The engine's system calls with one chosen call made to fail: the Nth call
// of one kind (copy, rename, remove, write, flush, run, or a piece of a
// decoded file written, link, hash) answers with an error, every other call goes to the
// real system. Calls may come from two threads (a backup's flush, a hash or
// a decode runs beside the decoding); they are counted one at a time.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_helpers.h"
#include "engine/system.h"

namespace testing_support {

class FailingSystem : public engine::RealSystem {
public:
    enum Call { kCopy, kRename, kRemove, kWrite, kFlush, kRun, kOutput, kLink, kHash };

    // Call number `nth` (1-based) of `call` fails with `error`.
    void fail_on(Call call, int nth, std::string error = "fallo simulado (os error 99)") {
        failures_[call] = {nth, std::move(error)};
    }
    // Instead of the real decoder, call number `nth` of run_process answers
    // with `result` without starting anything (its standard output is
    // handed over as the decoder's output).
    void answer_run(int nth, platform::ProcessResult result) { answers_[nth] = std::move(result); }
    // Call number `nth` of run_process starts `program` instead of the
    // decoder, with the same arguments and streams.
    void run_instead(int nth, std::string program) { programs_[nth] = std::move(program); }
    // Call number `nth` of run_process feeds `input` to the decoder instead
    // of the payload.
    void feed_instead(int nth, std::string input) { inputs_[nth] = std::move(input); }
    // Call number `nth` of copy_file copies for real, then leaves only the
    // first `bytes` bytes of the copy and fails with `error`, as a copy does
    // that meets a full disk or a file-size limit part-way.
    void cut_copy(int nth, std::size_t bytes, std::string error = "File too large (os error 27)") {
        cuts_[nth] = {bytes, std::move(error)};
    }
    // Every volume reports `bytes` free (the rest of its answer real).
    void report_room(std::uint64_t bytes) { room_ = bytes; }
    // Every folder answers that it runs no program, as on a noexec mount.
    void refuse_programs() { runs_programs_ = false; }
    // Every folder answers that it takes no hard link and every link is
    // refused, as on FAT32 or exFAT.
    void refuse_links() { links_ = false; }
    // Every disk answers that it seeks slowly (true) or not (false).
    void report_disk(bool seeks_slowly) { seeks_slowly_ = seeks_slowly; }
    // Install decodes files from `bytes` on beside another one.
    void decode_beside_from(std::uint64_t bytes) { decode_beside_from_ = bytes; }
    // The decode whose source path ends with `source` answers with `result`
    // without starting anything, whichever call it is.
    void answer_run_for(std::string source, platform::ProcessResult result) {
        source_answers_.emplace_back(std::move(source), std::move(result));
    }
    // Runs before call number `nth` of `call`.
    void before(Call call, int nth, std::function<void()> action) {
        actions_[{call, nth}] = std::move(action);
    }

    int count(Call call) const {
        const std::lock_guard lock(mutex_);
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
    engine::HashedCopy copy_file_hashed(const std::string& from, const std::string& to,
                                        const engine::ChunkSeen& each_chunk) override {
        if (auto e = step(kCopy)) return {engine::file_md5(from), platform::fail(*e), {}, {}};
        auto made = RealSystem::copy_file_hashed(from, to, each_chunk);
        if (const auto cut = cuts_.find(count(kCopy)); made.written && cut != cuts_.end()) {
            made.pinned.reset();
            std::filesystem::resize_file(
                std::filesystem::path(
                    std::u8string(reinterpret_cast<const char8_t*>(to.data()), to.size())),
                cut->second.first);
            made.written = platform::fail(cut->second.second);
        }
        return made;
    }
    platform::Result<platform::VolumeSpace> volume_space(const std::string& folder) override {
        auto space = RealSystem::volume_space(folder);
        if (space && room_) space->available = *room_;
        return space;
    }
    platform::Result<bool> runs_programs(const std::string& folder) override {
        if (!runs_programs_) return false;
        return RealSystem::runs_programs(folder);
    }
    platform::Result<bool> makes_links(const std::string& folder) override {
        if (!links_) return false;
        return RealSystem::makes_links(folder);
    }
    platform::Result<std::string> file_md5(const std::string& path,
                                           const engine::ChunkSeen& each_chunk) override {
        const int now = ++hashing_;
        for (int most = most_hashing_.load(); now > most;)
            if (most_hashing_.compare_exchange_weak(most, now)) break;
        auto r = [&]() -> platform::Result<std::string> {
            if (auto e = step(kHash)) return platform::fail(*e);
            return RealSystem::file_md5(path, each_chunk);
        }();
        --hashing_;
        return r;
    }
    // The most files hashed at once so far.
    int most_hashed_at_once() const { return most_hashing_.load(); }
    // The most programs run at once so far (counted from the call, before
    // any action that runs before it).
    int most_run_at_once() const { return most_running_.load(); }
    platform::Result<bool> seeks_slowly(const std::string& path) override {
        if (seeks_slowly_) return *seeks_slowly_;
        return RealSystem::seeks_slowly(path);
    }
    std::uint64_t decode_beside_from() const override {
        return decode_beside_from_ ? *decode_beside_from_ : RealSystem::decode_beside_from();
    }
    platform::Result<void> link_file(const std::string& existing, const std::string& to) override {
        if (auto e = step(kLink)) return platform::fail(*e);
        if (!links_) return platform::fail("Operation not permitted (os error 1)");
        return RealSystem::link_file(existing, to);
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
    platform::Result<platform::OutputFile> create_output(const std::string& path) override {
        return RealSystem::create_output(path);
    }
    platform::Result<void> write_output(platform::OutputFile& file,
                                        std::span<const std::byte> bytes) override {
        if (auto e = step(kOutput)) return platform::fail(*e);
        return RealSystem::write_output(file, bytes);
    }
    platform::Result<platform::ProcessResult> run_process(
        const std::string& program, const std::vector<std::string>& arguments,
        const platform::ProcessStreams& streams) override {
        struct InFlight {
            std::atomic<int>& now;
            explicit InFlight(FailingSystem& s) : now(s.running_) {
                const int running = ++now;
                for (int most = s.most_running_.load(); running > most;)
                    if (s.most_running_.compare_exchange_weak(most, running)) break;
            }
            ~InFlight() { --now; }
        } in_flight(*this);
        const auto answer = [&](const platform::ProcessResult& result)
            -> platform::Result<platform::ProcessResult> {
            const auto& out = result.standard_output;
            if (auto r = streams.on_output(std::as_bytes(std::span(out))); !r)
                return platform::fail(r.error());
            return platform::ProcessResult{result.exit_code, "", result.standard_error};
        };
        if (auto e = step(kRun)) return platform::fail(*e);
        const int n = count(kRun);
        if (const auto it = answers_.find(n); it != answers_.end()) return answer(it->second);
        for (const auto& [source, result] : source_answers_)
            if (!arguments.empty() && arguments.back().ends_with(source)) return answer(result);
        platform::ProcessStreams fed = streams;
        if (const auto it = inputs_.find(n); it != inputs_.end())
            fed.input = std::as_bytes(std::span(it->second));
        if (const auto it = programs_.find(n); it != programs_.end())
            return RealSystem::run_process(it->second, arguments, fed);
        return RealSystem::run_process(program, arguments, fed);
    }

private:
    std::optional<std::string> step(Call call) {
        std::function<void()> action;
        std::optional<std::string> failure;
        {
            const std::lock_guard lock(mutex_);
            const int n = ++counts_[call];
            if (const auto a = actions_.find({call, n}); a != actions_.end()) action = a->second;
            const auto it = failures_.find(call);
            if (it != failures_.end() && it->second.first == n) failure = it->second.second;
        }
        if (action) action();
        return failure;
    }

    std::map<Call, int> counts_;
    std::map<Call, std::pair<int, std::string>> failures_;
    std::map<int, platform::ProcessResult> answers_;
    std::map<int, std::string> programs_;
    std::map<int, std::string> inputs_;
    mutable std::mutex mutex_;
    std::map<int, std::pair<std::size_t, std::string>> cuts_;
    std::map<std::pair<Call, int>, std::function<void()>> actions_;
    std::optional<std::uint64_t> room_;
    bool runs_programs_ = true;
    bool links_ = true;
    std::optional<bool> seeks_slowly_;
    std::atomic<int> hashing_{0};
    std::atomic<int> most_hashing_{0};
    std::optional<std::uint64_t> decode_beside_from_;
    std::vector<std::pair<std::string, platform::ProcessResult>> source_answers_;
    std::atomic<int> running_{0};
    std::atomic<int> most_running_{0};
};

}  // namespace testing_support
