#include "engine/install.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "engine/backup.h"
#include "engine/decoder.h"
#include "engine/earlier.h"
#include "engine/file_helpers.h"
#include "engine/hashing.h"
#include "engine/layout.h"
#include "engine/messages.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "engine/scratch_file.h"
#include "engine/status.h"
#include "engine/vcdiff.h"
#include "engine/work_ahead.h"
#include "patchset/embedded.h"
#include "patchset/manifest.h"
#include "platform/files.h"

namespace engine {
namespace {

using platform::fail;
using platform::Result;

constexpr const char* kDecodedReplaced =
    "otro programa puso otro archivo en lugar del traducido mientras se hacía (¿hay otro "
    "instalador abierto?)";

bool has_digest(SystemInterface& system, const std::string& path, const std::string& digest,
                const ChunkSeen& each_chunk = nullptr) {
    const auto actual = system.file_md5(path, each_chunk);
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
ProgressMeter plan_progress(SystemInterface& system, const ProgressSink& progress,
                            const std::string& game_path,
                            const std::vector<patchset::PatchTarget>& targets) {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> decodes;
    for (const auto& t : targets) {
        keys.push_back(t.key);
        const auto size = progress ? system.file_size(target_path(game_path, t.relative_path))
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

struct Walk {
    std::size_t applied = 0;
    std::size_t already = 0;
};

// How a target's first step reads it, decided from what lies on disk when
// its turn comes (or, for a read ahead, while an earlier target is decoded:
// that one's work touches none of this target's names).
struct FirstStep {
    std::string path;
    // Where backups are second names (the folder takes hard links) the
    // target is hashed alone, and the file hashed is kept open so that the
    // name given to it later can be checked to be that very file. A target
    // that is itself a link is copied: a second name of the link would not
    // be a backup.
    bool linking = false;
    // Elsewhere, where the status check found the original and no backup
    // holds it yet (a first install), the target is hashed while it is
    // copied beside the backup: one read gives its digest and, when it is
    // still the original, the backup, made of the very bytes that were
    // hashed. Everywhere else (a translated target, or one already backed
    // up) it is hashed alone, so nothing is written for a file that needs no
    // backup.
    bool backed_up = false;
    bool copying = false;
};

FirstStep first_step(BackupMethods& methods, const std::string& game_path,
                     const patchset::PatchTarget& t, Verdict expected) {
    FirstStep step;
    step.path = target_path(game_path, t.relative_path);
    step.linking = methods.links(parent_folder(step.path)) && platform::is_regular_file(step.path);
    step.backed_up = own_backup(layout::backup_path(step.path), step.path);
    step.copying = !step.linking && !step.backed_up && expected == Verdict::original;
    return step;
}

// What a cut-short run left at a target's side files' names, removed before
// the target is hashed: while the hashed file is held open, Windows would
// not remove a leftover that is a second name of it.
void remove_side_files(SystemInterface& system, const std::string& path) {
    static_cast<void>(system.remove_file(layout::partial_backup_path(path)));
    static_cast<void>(system.remove_file(layout::new_path(path)));
}

// The target's MD5, read alone; where its backup will be a link, `hashed`
// then holds the file that was hashed (when it is still the file found
// before, so that no other file can pass for it).
Result<std::string> hash_alone(SystemInterface& system, const FirstStep& step,
                               const ChunkSeen& each_chunk,
                               std::shared_ptr<platform::InputFile>& hashed) {
    const auto before = platform::file_id(step.path);
    auto digest = system.file_md5(step.path, each_chunk);
    if (step.linking && before) hashed = pin_file(step.path, *before);
    return digest;
}

// Decodes target `t` from `source` into the side file beside its game file
// at `path`, which `file` then owns; `handled` is told the payload's bytes
// fed plus the result's bytes written, as they grow.
Result<DecodedFile> decode_target(SystemInterface& system, DeltaDecoder& decoder,
                                  const patchset::PatchTarget& t, const std::string& decoder_path,
                                  const std::string& source, const std::string& path,
                                  const std::function<void(std::uint64_t)>& handled,
                                  ScratchFile& file, const std::function<bool()>& stop = {}) {
    const auto payload = DeltaDecoder::find_payload(t.payload_name);
    if (!payload) return fail(payload.error());
    const std::string output = layout::new_path(path);
    auto result = decoder.run_decoder(
        t.key, decoder_path, source, *payload, output,
        [&](std::uint64_t fed, std::uint64_t written) { handled(fed + written); }, stop);
    if (result) file = ScratchFile(system, output, std::move(result->pinned));
    return result;
}

// The later targets' work that can be done beside the decodes, on a second
// thread from the moment the first decode starts (WorkAhead: a job the
// calling thread wants before the second thread got to it is done on the
// calling thread).
//
// - The hashes of the targets that are read alone (their backups will be
//   links, or are there already): the decoder keeps one core busy and the
//   installer's hashing of its output part of the other, and the hashes wait
//   for no decode. The game files were all read by the status check a
//   moment ago, so even on a disk that seeks slowly they are read from
//   memory. A hash only reads (what a cut-short run left at the side files'
//   names is removed before it, on the calling thread), and its digest is
//   judged then, as if it had been taken at that moment: a file that
//   changes after it is hashed is caught where it always was, by the link's
//   check that its backup is the file hashed and by the decoded result's
//   digest.
// - First of all, the decode of the largest of those targets whose backup
//   will be a link and that the status check found to be the original, when
//   it is at least SystemInterface::decode_beside_from(): on two cores that
//   file's decode is the longest stretch of the walk, and started now it
//   runs beside the other files' work instead of after it. Its source is the
//   game file, the source at its turn whenever its hash then still says it
//   is the original; otherwise, or when the walk stops before its turn, the
//   decoded file is removed before anything else is written at its name.
//   Where backups are links the room asked for holds every translated file,
//   so two decoded files at once need no more.
//
// Nothing is read ahead for a target whose first read is also its
// backup's copy: that would write beside more game files before the one
// being decoded is done, and the room asked for assumes one at a time.
class ReadAhead {
public:
    ReadAhead(SystemInterface& system, DeltaDecoder& decoder, BackupMethods& methods,
              const std::string& game_path, const FolderScan& scan)
        : system_(system),
          decoder_(decoder),
          methods_(methods),
          game_path_(game_path),
          scan_(scan) {}
    // A walk that stops before the decode ahead was taken (an earlier
    // target failed) ends that decoder at once instead of waiting out a
    // decode whose result nobody takes; its file goes with it.
    ~ReadAhead() { stopping_ = true; }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the work of the targets after `index`, unless it is started
    // already.
    void start_after(std::size_t index, const std::string& decoder_path) {
        if (queue_) return;
        const auto& targets = scan_.targets;
        alone_.resize(targets.size());
        std::optional<std::size_t> largest;
        std::uint64_t largest_size = 0;
        for (std::size_t k = index + 1; k < targets.size(); ++k) {
            FirstStep step = first_step(methods_, game_path_, targets[k], scan_.verdicts[k]);
            if (step.copying) continue;
            remove_side_files(system_, step.path);
            if (step.linking && scan_.verdicts[k] == Verdict::original) {
                const auto size = system_.file_size(step.path);
                if (size && *size >= system_.decode_beside_from() && *size > largest_size) {
                    largest = k;
                    largest_size = *size;
                }
            }
            alone_[k] = std::make_unique<Alone>();
            alone_[k]->step = std::move(step);
        }
        std::vector<WorkAhead::Job> jobs;
        if (largest) {
            Alone& held = *alone_[*largest];
            held.decode_job = jobs.size();
            jobs.push_back([this, &held, &t = targets[*largest],
                            decoder_path](const WorkAhead::Advanced& advanced) {
                std::uint64_t told = 0;
                held.decoded = decode_target(
                    system_, decoder_, t, decoder_path, held.step.path, held.step.path,
                    [&](std::uint64_t handled) {
                        advanced(handled - std::exchange(told, handled));
                    },
                    held.decoded_file, [this] { return stopping_.load(); });
            });
        }
        for (auto& alone : alone_) {
            if (!alone) continue;
            alone->hash_job = jobs.size();
            jobs.push_back([&system = system_,
                            &held = *alone](const WorkAhead::Advanced& advanced) {
                held.digest = hash_alone(
                    system, held.step,
                    [&](std::span<const std::byte> chunk) { advanced(chunk.size()); }, held.hashed);
            });
        }
        queue_.emplace(std::move(jobs));
    }

    // Target `index`'s first step, when it was decided ahead.
    const FirstStep* step(std::size_t index) const {
        return index < alone_.size() && alone_[index] ? &alone_[index]->step : nullptr;
    }

    // Target `index`'s hash, told as it goes, and the file hashed.
    Result<std::string> take(std::size_t index, const std::function<void(std::uint64_t)>& seen,
                             std::shared_ptr<platform::InputFile>& hashed) {
        Alone& held = *alone_[index];
        queue_->take(held.hash_job, seen);
        hashed = std::move(held.hashed);
        return std::move(held.digest);
    }

    // Target `index`'s decode from `source`, when it was decoded ahead from
    // that file, told as it goes; `file` then owns the decoded file. A decode
    // ahead from another file is waited for and removed: the decode at the
    // target's turn writes at the same name.
    std::optional<Result<DecodedFile>> take_decoded(std::size_t index, const std::string& source,
                                                    const std::function<void(std::uint64_t)>& seen,
                                                    ScratchFile& file) {
        if (index >= alone_.size() || !alone_[index] || !alone_[index]->decode_job)
            return std::nullopt;
        Alone& held = *alone_[index];
        const bool wanted = source == held.step.path;
        queue_->take(*held.decode_job, wanted ? seen : nullptr);
        held.decode_job.reset();
        if (!wanted) {
            held.decoded_file.discard();
            return std::nullopt;
        }
        file = std::move(held.decoded_file);
        return std::move(held.decoded);
    }

private:
    SystemInterface& system_;
    DeltaDecoder& decoder_;
    BackupMethods& methods_;
    const std::string& game_path_;
    const FolderScan& scan_;
    struct Alone {
        FirstStep step;
        Result<std::string> digest = fail(std::string("no se leyó"));
        std::shared_ptr<platform::InputFile> hashed;
        std::size_t hash_job = 0;
        std::optional<std::size_t> decode_job;
        Result<DecodedFile> decoded = fail(std::string("no se decodificó"));
        ScratchFile decoded_file;
    };
    std::vector<std::unique_ptr<Alone>> alone_;
    std::atomic<bool> stopping_{false};
    // Declared after what its jobs write to: it stops and is waited for
    // first.
    std::optional<WorkAhead> queue_;
};

// Whether the game file's disk holds a copy of `path` now (with the margin
// every room check keeps); a size or a room that cannot be read is left to
// the copy itself to find out.
Result<void> room_for_copy(SystemInterface& system, const std::string& path) {
    const auto size = system.file_size(path);
    const auto space = system.volume_space(parent_folder(path));
    if (!size || !space) return {};
    return check_room(true, *size, space->available);
}

// One target: nothing when it is already translated, else backup, decode,
// check the result, put it in place. `expected` is what the status check
// found the target to be. `ahead` holds the hashes of targets read ahead,
// started as the first decode starts. The error is the target's finished
// message.
Result<void> install_target(SystemInterface& system, DeltaDecoder& decoder,
                            const std::string& game_path, const patchset::PatchTarget& t,
                            std::size_t index, Verdict expected, const std::string& decoder_path,
                            BackupMethods& methods, ReadAhead& ahead, Walk& walk,
                            ProgressMeter& meter) {
    const FirstStep* const early = ahead.step(index);
    const FirstStep step = early ? *early : first_step(methods, game_path, t, expected);
    const std::string& path = step.path;
    const std::string backup = layout::backup_path(path);
    const std::string partial = layout::partial_backup_path(path);
    const std::string decoded = layout::new_path(path);
    const bool linking = step.linking;
    const bool backed_up = step.backed_up;
    const bool copying = step.copying;
    meter.report(index, Step::backup, 0);
    ScratchFile copy_file;
    std::shared_ptr<platform::InputFile> hashed;
    HashedCopy copy = [&] {
        if (!copying) {
            // The step was planned as a copy, read and written: where a link
            // will stand for the copy, the read counts for both.
            const auto tell = [&](std::uint64_t seen) {
                meter.report(index, Step::backup, linking ? 2 * seen : seen);
            };
            if (early) return HashedCopy{ahead.take(index, tell, hashed), {}, {}, {}};
            remove_side_files(system, path);
            std::uint64_t seen = 0;
            auto digest = hash_alone(
                system, step, [&](std::span<const std::byte> chunk) { tell(seen += chunk.size()); },
                hashed);
            return HashedCopy{std::move(digest), {}, {}, {}};
        }
        // The step was planned as the original read and written: each chunk
        // counts twice.
        std::uint64_t seen = 0;
        auto made = system.copy_file_hashed(path, partial, [&](std::span<const std::byte> chunk) {
            seen += chunk.size();
            meter.report(index, Step::backup, 2 * seen);
        });
        copy_file = ScratchFile(system, partial, std::move(made.pinned));
        return made;
    }();
    const auto& digest = copy.digest;
    if (!digest) return fail("No se pudo leer " + t.key + ": " + digest.error());
    if (t.patched_digest && digest_matches(*digest, *t.patched_digest)) {
        ++walk.already;
        meter.finish(index, Step::verifying);  // its digest is the check
        return {};
    }

    std::string source;
    std::optional<BackupToDisk> backing_up;
    // Copies the original beside the backup, on a thread of its own.
    const auto copy_backup = [&]() -> Result<void> {
        HashedCopy fresh = system.copy_file_hashed(path, partial, {});
        ScratchFile fresh_file(system, partial, std::move(fresh.pinned));
        if (auto r = judge_copy(t, fresh); !r) return r;
        backing_up.emplace(system, t, path, backup, std::move(fresh_file), fresh.id);
        return {};
    };
    // A backup to be made as a second name of the original, right before
    // the translation takes its place.
    bool to_link = false;
    if (digest_matches(*digest, t.original_digest)) {
        source = path;
        if (copying) {
            if (auto r = judge_copy(t, copy); !r) return r;
            backing_up.emplace(system, t, path, backup, std::move(copy_file), copy.id);
        } else if (!backed_up || !has_digest(system, backup, t.original_digest)) {
            // No backup although the target was not the original at the
            // status check (it changed since), or a backup that does not
            // hold the original (left by another tool, or from an older game
            // version), which would later be restored over a good file: a
            // fresh one is made, a link where the folder takes them and the
            // hashed file could be held (else a copy).
            if (linking && hashed) {
                to_link = true;
            } else if (auto r = copy_backup(); !r) {
                return r;
            }
        }
    } else {
        copy_file.discard();
        if (!backed_up || !has_digest(system, backup, t.original_digest))
            return fail(not_original(t.key));
        source = backup;
    }

    meter.finish(index, Step::backup);

    // The payload goes from the executable's image to the decoder, and the
    // decoded file is hashed as it is written, while the backup (if new)
    // goes to the disk. The decode reports the payload's bytes fed and the
    // result's bytes written.
    meter.report(index, Step::applying, 0);
    ahead.start_after(index, decoder_path);
    ScratchFile decoded_file;
    const auto applying = [&](std::uint64_t handled) {
        meter.report(index, Step::applying, handled);
    };
    auto result = [&]() -> Result<DecodedFile> {
        if (auto early_result = ahead.take_decoded(index, source, applying, decoded_file))
            return std::move(*early_result);
        return decode_target(system, decoder, t, decoder_path, source, path, applying,
                             decoded_file);
    }();
    // The backup's own failure comes first: it is the earlier step.
    if (backing_up) {
        if (auto r = backing_up->finish(); !r) return r;
    }
    if (!result) return fail(result.error());
    // The result is judged by the digest of the bytes written before it
    // replaces anything: a wrong one goes, and the target stays as it was.
    if (t.patched_digest && !digest_matches(result->digest, *t.patched_digest))
        return fail(wrong_result(t.key));
    // The translated file keeps what the game file allowed (read-only,
    // executable). Best effort: without them it is still the translation.
    static_cast<void>(system.copy_permissions(path, decoded));
    // On the disk before it takes the game file's name: after a power cut
    // the game file then holds either the original or the whole
    // translation, never a file of zeros that install called done. Its
    // bytes went to the disk as they were written, so little is left here.
    // Only the file decoded here is flushed and renamed: a second installer
    // on the same folder may have put its own, unfinished, at that name
    // meanwhile, which must never take the game file's place.
    const auto still_ours = [&] {
        const auto now = platform::file_id(decoded);
        return now && *now == result->id;
    };
    if (!still_ours()) return fail(cannot_write(t.key, kDecodedReplaced));
    if (auto flushed = system.flush_file(decoded); !flushed)
        return fail(cannot_write(t.key, flushed.error()));

    // The backup as a second name of the original, now that the
    // translation is known to be right. Where the file system refuses this
    // link after all (a share that takes some links and not others), the
    // original is copied instead, as where links are not taken at all.
    if (to_link) {
        const auto linked = link_backup(system, t, path, backup, *hashed);
        if (!linked) return fail(linked.error());
        if (!*linked) {
            // The room asked for before the run counted a link here, not a
            // copy: the copy is made only where the disk holds it now.
            if (auto r = room_for_copy(system, path); !r) return r;
            if (auto r = copy_backup(); !r) return r;
            if (auto r = backing_up->finish(); !r) return r;
        }
    }
    // Nothing of the original is held open while its name is taken over
    // (Windows replaces an open file only where it was opened for deletion).
    hashed.reset();
    if (!still_ours()) return fail(cannot_write(t.key, kDecodedReplaced));

    // The digest of the bytes written stands for the file in place when the
    // rename put that very file there; anything else is read again.
    bool is_written_file = false;
    if (auto renamed = system.rename_file(decoded, path); !renamed) {
        if (!system.copy_file(decoded, path)) {
            decoded_file.keep();  // the translation's one copy now: left for the player
            return fail(cannot_write(t.key, renamed.error()));
        }
    } else {
        const auto now = platform::file_id(path);
        is_written_file = decoded_file.pinned() && now && *now == result->id;
        decoded_file.keep();
    }
    decoded_file.discard();

    meter.finish(index, Step::applying);

    if (t.patched_digest && !is_written_file &&
        !has_digest(system, path, *t.patched_digest, counting(meter, index, Step::verifying)))
        return fail(wrong_result(t.key));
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
            if (!meter) meter.emplace(plan_progress(system, progress, gamePath, targets));
            meter->report(index, Step::checking, bytes);
        };
    const FolderScan scan = scan_folder(gamePath, load_targets, watch, system);
    const auto& status = scan.status;
    if (status.state == GameState::patched) return {true, "Ya estaba instalado."};
    if (status.state != GameState::pristine && status.state != GameState::partially_patched &&
        status.state != GameState::outdated_patch)
        return {false, status.message};

    const auto& targets = scan.targets;
    // An earlier release's file is decoded from its backup, the original:
    // one that is gone or holds something else stops the run before
    // anything is written.
    if (status.state == GameState::outdated_patch) {
        if (auto backed = check_earlier_backups(system, gamePath, scan); !backed)
            return {false, backed.error()};
    }
    // What would stop the walk half-way for a reason known now (a file in use,
    // a folder that takes no file, a disk without room, a temporary folder
    // that runs no program) is refused before anything is written, the
    // staging folder included.
    BackupMethods methods(system);
    if (auto ready = check_install(system, gamePath, status.state, targets, methods, scan.verdicts);
        !ready)
        return {false, ready.error()};
    if (!meter) meter.emplace(plan_progress(system, progress, gamePath, targets));
    DeltaDecoder decoder(system);
    const auto decoder_path = decoder.prepare_decoder();
    if (!decoder_path) return {false, decoder_path.error()};

    Walk walk;
    ReadAhead ahead(system, decoder, methods, gamePath, scan);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (auto r = install_target(system, decoder, gamePath, targets[i], i, scan.verdicts[i],
                                    *decoder_path, methods, ahead, walk, *meter);
            !r)
            return {false, with_failure_suffix(r.error(), walk.applied)};
    }
    // The renames themselves on the disk before the run is called done.
    std::vector<std::string> paths;
    for (const auto& t : targets)
        if (walk.applied > 0) paths.push_back(target_path(gamePath, t.relative_path));
    if (auto r = flush_folders(system, paths); !r)
        return {false, with_failure_suffix(r.error(), walk.applied)};
    if (walk.already == 0)
        return {true, "Parche instalado correctamente (" + std::to_string(walk.applied) +
                          " archivos). ¡Ya puedes lanzar el juego en español!"};
    return {true, "Parche instalado correctamente (" + std::to_string(walk.applied) +
                      " archivo(s) aplicados, " + std::to_string(walk.already) +
                      " ya lo estaban)."};
}

}  // namespace engine
