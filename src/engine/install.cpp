#include "engine/install.h"

#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "engine/decoder.h"
#include "engine/file_helpers.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "engine/status.h"
#include "engine/vcdiff.h"
#include "patchset/embedded.h"
#include "patchset/manifest.h"
#include "platform/files.h"

namespace engine {
namespace {

using platform::fail;
using platform::Result;

bool holds_digest(const std::string& path, const std::string& digest,
                  const ChunkSeen& also = nullptr) {
    const auto actual = file_md5(path, also);
    return actual && digest_matches(*actual, digest);
}

// The run's steps in the order install takes them, each with the bytes it
// reads and writes: every file hashed by the status check, then per file
// its backup (read and written) and its decode (the payload fed to the
// decoder and the result written, hashed as it is written). The check of
// the result is that hash: it reads nothing more, unless the decoded file
// had to be copied into place, which is then not counted. A file that
// cannot be sized counts as empty; a result whose length the payload does
// not tell counts as long as its original.
ProgressMeter plan_install(const ProgressSink& progress, const std::string& game_path,
                           const std::vector<patchset::PatchTarget>& targets) {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> decodes;
    for (const auto& t : targets) {
        keys.push_back(t.key);
        const auto size = progress ? platform::file_size(target_path(game_path, t.relative_path))
                                   : platform::Result<std::uint64_t>(0);
        sizes.push_back(size ? *size : 0);
        std::uint64_t decode = sizes.back();
        if (progress) {
            if (const auto payload = patchset::find_payload(t.payload_name)) {
                const auto length = vcdiff_target_length(*payload);
                decode = payload->size() + (length ? *length : sizes.back());
            }
        }
        decodes.push_back(decode);
    }
    ProgressMeter meter(progress, std::move(keys));
    for (std::size_t i = 0; i < sizes.size(); ++i) meter.plan(i, Step::checking, sizes[i]);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        meter.plan(i, Step::backup, 2 * sizes[i]);
        meter.plan(i, Step::applying, decodes[i]);
        meter.plan(i, Step::verifying, 0);
    }
    return meter;
}

// A file_md5 observer that reports the bytes read so far in one step.
ChunkSeen counting(ProgressMeter& meter, std::size_t index, Step step) {
    meter.report(index, step, 0);
    return
        [&meter, index, step, seen = std::uint64_t{0}](std::span<const std::byte> chunk) mutable {
            seen += chunk.size();
            meter.report(index, step, seen);
        };
}

// Judges a copy of the target made by copy_file_hashed beside the backup:
// it may become the backup only when its digest shows that it is the
// original. The digest is that of the very bytes copied, so a file that
// changed after it was first hashed (a second installer putting its
// translated file there, Steam updating the game) never stands as the
// backup. A copy that fails here is removed; the error is the target's
// finished message.
Result<void> check_copy(SystemInterface& system, const patchset::PatchTarget& t, HashedCopy& copy,
                        const std::string& partial) {
    Result<void> r = copy.written;
    if (r && !copy.digest) r = fail(copy.digest.error());
    if (r && !digest_matches(*copy.digest, t.original_digest)) {
        copy.held.reset();
        static_cast<void>(system.remove_file(partial));
        return fail(t.key + " no coincide con la versión original esperada.");
    }
    if (!r) {
        copy.held.reset();
        static_cast<void>(system.remove_file(partial));
        return fail("No se pudo hacer copia de seguridad de " + t.key + ": " + r.error());
    }
    return {};
}

// Puts a judged copy in place as the backup once it is on disk: flushed,
// then renamed. That runs on a thread of its own beside the decoding of the
// target, which needs a core while the flush mostly waits for the disk; the
// decoded file replaces the target only after finish(), so a crash at any
// moment leaves the original in place or a backup of it on disk. Where no
// thread can be started the work is done at once. A failed step leaves no
// backup and no temporary file of its own behind.
//
// A second installer working on the same folder uses the same names: its
// copy may take the temporary name before the rename, or its rename may move
// this copy away. The file at each name is checked to be this copy, so a
// backup is never declared on disk on the strength of another program's
// file, whatever it holds and however far it got.
class BackupToDisk {
public:
    BackupToDisk(SystemInterface& system, const patchset::PatchTarget& t, std::string partial,
                 std::string backup, HashedCopy& copy)
        : system_(system),
          key_(t.key),
          partial_(std::move(partial)),
          backup_(std::move(backup)),
          copy_(copy.id),
          held_(std::move(copy.held)) {
        try {
            thread_ = std::thread([this] { result_ = run(); });
        } catch (const std::system_error&) {
            result_ = run();
        }
    }
    ~BackupToDisk() {
        if (thread_.joinable()) thread_.join();
    }
    BackupToDisk(const BackupToDisk&) = delete;
    BackupToDisk& operator=(const BackupToDisk&) = delete;

    // Waits for the backup; the error is the target's finished message.
    Result<void> finish() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    Result<void> run() {
        const auto failed = [&](const std::string& error) {
            return fail("No se pudo hacer copia de seguridad de " + key_ + ": " + error);
        };
        Result<void> r = system_.flush_file(partial_);
        if (r && !is_copy(partial_)) {
            held_.reset();
            return failed(kReplaced);
        }
        if (r) r = system_.rename_file(partial_, backup_);
        if (!r) {
            // Closed first: Windows removes an open file only when it is closed.
            const bool ours = is_copy(partial_);
            held_.reset();
            if (ours) static_cast<void>(system_.remove_file(partial_));
            return failed(r.error());
        }
        const bool ours = is_copy(backup_);
        held_.reset();
        if (!ours) return failed(kReplaced);
        return {};
    }
    // Only while the copy is held open does its identity stay its own.
    bool is_copy(const std::string& path) const {
        const auto id = platform::file_id(path);
        return held_ && id && *id == copy_;
    }

    static constexpr const char* kReplaced =
        "otro programa cambió la copia mientras se hacía (¿hay otro instalador abierto?)";

    SystemInterface& system_;
    std::string key_;
    std::string partial_;
    std::string backup_;
    platform::FileId copy_;
    std::shared_ptr<platform::InputFile> held_;
    Result<void> result_;
    std::thread thread_;
};

struct Walk {
    std::size_t applied = 0;
    std::size_t already = 0;
};

// One target: nothing when it is already translated, else backup, decode,
// put in place and verify. `expected` is what the status check found the
// target to be. The error is the target's finished message.
Result<void> install_target(SystemInterface& system, DeltaDecoder& decoder,
                            const std::string& game_path, const patchset::PatchTarget& t,
                            std::size_t index, Verdict expected, const std::string& decoder_path,
                            Walk& walk, ProgressMeter& meter) {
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
    HashedCopy copy = [&] {
        if (!copying)
            return HashedCopy{file_md5(path, counting(meter, index, Step::backup)), {}, {}, {}};
        // The step was planned as the original read and written: each chunk
        // counts twice.
        std::uint64_t seen = 0;
        return system.copy_file_hashed(path, partial, [&](std::span<const std::byte> chunk) {
            seen += chunk.size();
            meter.report(index, Step::backup, 2 * seen);
        });
    }();
    const auto drop_copy = [&] {
        copy.held.reset();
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
    std::optional<BackupToDisk> backing_up;
    if (digest_matches(*digest, t.original_digest)) {
        source = path;
        if (copying) {
            if (auto r = check_copy(system, t, copy, partial); !r) return r;
            backing_up.emplace(system, t, partial, backup, copy);
        } else if (!backed_up || !holds_digest(backup, t.original_digest)) {
            // No backup although the target was not the original at the
            // status check (it changed since), or a backup that does not
            // hold the original (left by another tool, or from an older game
            // version), which would later be restored over a good file: a
            // fresh copy of the original is made.
            HashedCopy fresh = system.copy_file_hashed(path, partial, {});
            if (auto r = check_copy(system, t, fresh, partial); !r) return r;
            backing_up.emplace(system, t, partial, backup, fresh);
        }
    } else {
        drop_copy();
        const std::string mismatch = t.key + " no coincide con la versión original esperada.";
        if (!backed_up || !holds_digest(backup, t.original_digest)) return fail(mismatch);
        source = backup;
    }

    meter.finish(index, Step::backup);

    // The payload goes from the executable's image to the decoder, and the
    // decoded file is hashed as it is written, while the backup (if new)
    // goes to the disk. The decode reports the payload's bytes fed and the
    // result's bytes written.
    meter.report(index, Step::applying, 0);
    const std::string decoded = path + ".new";
    const auto decode = [&]() -> Result<DecodedFile> {
        const auto payload = DeltaDecoder::find_payload(t.payload_name);
        if (!payload) return fail(payload.error());
        return decoder.run_decoder(t.key, decoder_path, source, *payload, decoded,
                                   [&](std::uint64_t fed, std::uint64_t written) {
                                       meter.report(index, Step::applying, fed + written);
                                   });
    };
    auto result = decode();
    // Closed first: Windows removes an open file only when it is closed.
    const auto drop_decoded = [&] {
        result->held.reset();
        static_cast<void>(system.remove_file(decoded));
    };
    if (backing_up) {
        // The backup's own failure comes first: it is the earlier step.
        if (auto r = backing_up->finish(); !r) {
            if (result) drop_decoded();
            return r;
        }
    }
    if (!result) return fail(result.error());

    // The digest of the bytes written stands for the file in place when the
    // rename put that very file there; anything else is read again.
    bool is_written_file = false;
    if (auto renamed = system.rename_file(decoded, path); !renamed) {
        if (!system.copy_file(decoded, path))
            return fail("No se pudo escribir " + t.key + ": " + renamed.error());
        drop_decoded();
    } else {
        const auto now = platform::file_id(path);
        is_written_file = result->held && now && *now == result->id;
    }

    meter.finish(index, Step::applying);

    if (t.patched_digest &&
        !(is_written_file
              ? digest_matches(result->digest, *t.patched_digest)
              : holds_digest(path, *t.patched_digest, counting(meter, index, Step::verifying))))
        return fail(t.key + " quedó con un hash distinto del esperado. No lances el juego.");
    meter.finish(index, Step::verifying);
    ++walk.applied;
    return {};
}

}  // namespace

ActionResult install(const std::string& gamePath, SystemInterface& system,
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
    if (status.state == GameState::patched) return {true, "Ya estaba instalado."};
    if (status.state != GameState::pristine && status.state != GameState::partially_patched)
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

    Walk walk;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (auto r = install_target(system, decoder, gamePath, targets[i], i, scan.verdicts[i],
                                    *decoder_path, walk, *meter);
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
