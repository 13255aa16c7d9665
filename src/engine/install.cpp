#include "engine/install.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "engine/decoder.h"
#include "engine/file_helpers.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "engine/status.h"
#include "patchset/manifest.h"
#include "platform/files.h"

namespace engine {
namespace {

using platform::fail;
using platform::Result;

using ChunkSeen = std::function<void(std::span<const std::byte>)>;

bool holds_digest(const std::string& path, const std::string& digest,
                  const ChunkSeen& also = nullptr) {
    const auto actual = file_md5(path, also);
    return actual && digest_matches(*actual, digest);
}

// The run's steps in the order install takes them, each with the bytes it
// reads and writes: every file hashed by the status check, then per file
// its backup (read and written), its decode (the source read and the result
// written, the result taken as long as the original) and the check of the
// result (read). A file that cannot be sized counts as empty.
ProgressMeter plan_install(const ProgressSink& progress, const std::string& game_path,
                           const std::vector<patchset::PatchTarget>& targets) {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> sizes;
    for (const auto& t : targets) {
        keys.push_back(t.key);
        const auto size = progress ? platform::file_size(target_path(game_path, t.relative_path))
                                   : platform::Result<std::uint64_t>(0);
        sizes.push_back(size ? *size : 0);
    }
    ProgressMeter meter(progress, std::move(keys));
    for (std::size_t i = 0; i < sizes.size(); ++i) meter.plan(i, Step::checking, sizes[i]);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        meter.plan(i, Step::backup, 2 * sizes[i]);
        meter.plan(i, Step::applying, 2 * sizes[i]);
        meter.plan(i, Step::verifying, sizes[i]);
    }
    return meter;
}

// A file_md5 observer that reports the bytes read so far in one step.
ChunkSeen counting(ProgressMeter& meter, std::size_t index, Step step) {
    meter.report(index, step, 0);
    return [&meter, index, step, seen = std::uint64_t{0}](std::span<const std::byte> chunk) mutable {
        seen += chunk.size();
        meter.report(index, step, seen);
    };
}

// Puts a copy of the target, made by copy_file_hashed beside the backup,
// in place as the backup: only when its digest shows that the copy is the
// original, and only once it is on disk. The digest is that of the very
// bytes copied, so a file that changed after it was first hashed (a second
// installer putting its translated file there, Steam updating the game)
// never stands as the backup, and neither does a copy cut short by a crash.
// A failed step leaves no backup and no temporary file behind; the error is
// the target's finished message.
Result<void> keep_backup(RealSystem& system, const patchset::PatchTarget& t, const HashedCopy& copy,
                         const std::string& partial, const std::string& backup) {
    Result<void> r = copy.written;
    if (r && !copy.digest) r = fail(copy.digest.error());
    if (r && !digest_matches(*copy.digest, t.original_digest)) {
        static_cast<void>(system.remove_file(partial));
        return fail(t.key + " no coincide con la versión original esperada.");
    }
    if (r) r = system.flush_file(partial);
    if (r) r = system.rename_file(partial, backup);
    if (!r) {
        static_cast<void>(system.remove_file(partial));
        return fail("No se pudo hacer copia de seguridad de " + t.key + ": " + r.error());
    }
    return {};
}

// Reports a step's progress from the size the file it writes has reached,
// looked at every 100 ms on a thread of its own, until the object goes: a
// backup's copy or a decode, while the operation's thread waits for it. The
// file grows to about the original's length, and both steps were planned as
// twice that (read and written), so the size counts twice.
class OutputWatch {
public:
    OutputWatch(ProgressMeter& meter, std::size_t index, Step step, std::string output) {
        if (!meter.active()) return;
        thread_ = std::thread([this, &meter, index, step, output = std::move(output)] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                if (wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; }))
                    break;
                if (const auto size = platform::file_size(output))
                    meter.report(index, step, 2 * *size);
            }
        });
    }
    ~OutputWatch() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

struct Walk {
    std::size_t applied = 0;
    std::size_t already = 0;
};

// One target: nothing when it is already translated, else backup, decode,
// put in place and verify. `expected` is what the status check found the
// target to be. The error is the target's finished message.
Result<void> install_target(RealSystem& system, DeltaDecoder& decoder, const std::string& game_path,
                            const patchset::PatchTarget& t, std::size_t index, Verdict expected,
                            const std::string& decoder_path, const std::string& staging, Walk& walk,
                            ProgressMeter& meter) {
    const std::string path = target_path(game_path, t.relative_path);
    const std::string backup = path + ".gamebak";
    const std::string partial = backup + ".part";

    // Where the status check found the original and no backup holds it yet
    // (a first install), the target is hashed while it is copied beside the
    // backup: one read gives its digest and, when it is still the original,
    // the backup, made of the very bytes that were hashed. Everywhere else
    // (a translated target, or one already backed up) it is hashed alone, so
    // nothing is written for a file that needs no backup.
    const bool backed_up = own_backup(backup, path);
    const bool copying = !backed_up && expected == Verdict::original;
    meter.report(index, Step::backup, 0);
    const HashedCopy copy = [&] {
        if (!copying) return HashedCopy{file_md5(path, counting(meter, index, Step::backup)), {}};
        OutputWatch watch(meter, index, Step::backup, partial);
        return system.copy_file_hashed(path, partial);
    }();
    const auto drop_copy = [&] {
        if (copying) static_cast<void>(system.remove_file(partial));
    };
    const auto& digest = copy.digest;
    if (!digest) {
        drop_copy();
        return fail("No se pudo leer " + t.key + ": " + digest.error());
    }
    if (t.patched_digest && digest_matches(*digest, *t.patched_digest)) {
        drop_copy();
        ++walk.already;
        meter.finish(index, Step::verifying);  // its digest is the check
        return {};
    }

    std::string source;
    if (digest_matches(*digest, t.original_digest)) {
        source = path;
        if (copying) {
            if (auto r = keep_backup(system, t, copy, partial, backup); !r) return r;
        } else if (!backed_up || !holds_digest(backup, t.original_digest)) {
            // No backup although the target was not the original at the
            // status check (it changed since), or a backup that does not
            // hold the original (left by another tool, or from an older game
            // version), which would later be restored over a good file: a
            // fresh copy of the original is made.
            const HashedCopy fresh = system.copy_file_hashed(path, partial);
            if (auto r = keep_backup(system, t, fresh, partial, backup); !r) return r;
        }
    } else {
        drop_copy();
        const std::string mismatch = t.key + " no coincide con la versión original esperada.";
        if (!backed_up || !holds_digest(backup, t.original_digest)) return fail(mismatch);
        source = backup;
    }

    meter.finish(index, Step::backup);

    meter.report(index, Step::applying, 0);
    const auto payload = decoder.stage_payload(staging, t.payload_name);
    if (!payload) return fail(payload.error());
    const std::string decoded = path + ".new";
    Result<void> decoded_ok;
    {
        // While the decoder runs, this thread only waits for it, so the
        // watcher is the meter's only user until it is stopped.
        OutputWatch watch(meter, index, Step::applying, decoded);
        decoded_ok = decoder.run_decoder(t.key, decoder_path, source, *payload, decoded);
    }
    if (!decoded_ok) return fail(decoded_ok.error());

    if (auto renamed = system.rename_file(decoded, path); !renamed) {
        if (!system.copy_file(decoded, path))
            return fail("No se pudo escribir " + t.key + ": " + renamed.error());
        static_cast<void>(system.remove_file(decoded));
    }

    meter.finish(index, Step::applying);

    if (t.patched_digest &&
        !holds_digest(path, *t.patched_digest, counting(meter, index, Step::verifying)))
        return fail(t.key + " quedó con un hash distinto del esperado. No lances el juego.");
    meter.finish(index, Step::verifying);
    ++walk.applied;
    return {};
}

}  // namespace

shell::ActionResult install(const std::string& gamePath, RealSystem& system,
                            const TargetSource& load_targets, const ProgressSink& progress) {
    // The run is planned when the status check starts on the first file,
    // from the sizes of the files as they are then.
    std::optional<ProgressMeter> meter;
    HashWatch watch;
    if (progress)
        watch = [&](const std::vector<patchset::PatchTarget>& targets, std::size_t index,
                    std::uint64_t bytes) {
            if (!meter) meter.emplace(plan_install(progress, gamePath, targets));
            meter->report(index, Step::checking, bytes);
        };
    const FolderScan scan = scan_folder(gamePath, load_targets, watch);
    const auto& status = scan.status;
    if (status.state == "Patched") return {true, "Ya estaba instalado."};
    if (status.state != "Pristine" && status.state != "PartiallyPatched")
        return {false, status.message};

    const auto& targets = scan.targets;
    // What would stop the walk half-way for a reason known now (a held file,
    // a folder that takes no file, a disk without room) is refused before
    // anything is written, the staging folder included.
    if (auto ready = check_install(gamePath, status.state, targets); !ready)
        return {false, ready.error()};
    if (!meter) meter.emplace(plan_install(progress, gamePath, targets));
    DeltaDecoder decoder(system);
    const auto decoder_path = decoder.prepare_decoder();
    if (!decoder_path) return {false, decoder_path.error()};
    const std::string staging = decoder.staging_dir();

    Walk walk;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (auto r = install_target(system, decoder, gamePath, targets[i], i, scan.verdicts[i],
                                    *decoder_path, staging, walk, *meter);
            !r)
            return {false, r.error() + "\nSe aplicaron " + std::to_string(walk.applied) +
                               " archivo(s) antes del fallo; pulsa «Restaurar original» y vuelve "
                               "a intentarlo."};
    }
    if (walk.already == 0)
        return {true, "Parche instalado correctamente (" + std::to_string(walk.applied) +
                          " archivos). ¡Ya puedes lanzar el juego en español!"};
    return {true, "Parche instalado correctamente (" + std::to_string(walk.applied) +
                      " archivo(s) aplicados, " + std::to_string(walk.already) +
                      " ya lo estaban)."};
}

}  // namespace engine
