#include "engine/preflight.h"

#include <algorithm>

#include "engine/backup.h"
#include "engine/decoder.h"
#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "engine/vcdiff.h"
#include "patchset/embedded.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr std::uint64_t kMegabyte = 1000000;

std::uint64_t whole_blocks(std::uint64_t bytes, std::uint64_t block) {
    return (bytes + block - 1) / block * block;
}

std::uint64_t size_or_zero(SystemInterface& system, const std::string& path) {
    const auto size = system.file_size(path);
    return size ? *size : 0;
}

// `path` or the nearest folder above it that exists; empty when none does.
std::string existing_folder(std::string path) {
    while (!path.empty() && !platform::is_directory(path)) {
        const auto cut = path.find_last_of("/\\");
        if (cut == std::string::npos || cut == 0) return {};
        path.resize(cut);
    }
    return path;
}

// One target that install will decode and put in place.
struct PlannedWrite {
    const patchset::PatchTarget* target;
    std::string path;
    std::uint64_t current;  // the file there now, which the decoded one replaces
    std::uint64_t decoded;
    bool backup_to_make;
    bool linked;  // its backup a second name of the original: no room taken
};

std::uint64_t decoded_size(const patchset::PatchTarget& t, std::uint64_t current) {
    if (const auto payload = patchset::find_payload(t.payload_name)) {
        if (const auto length = vcdiff_target_length(*payload)) return *length;
    }
    // The payload's headers cannot be read (or there is no payload): the
    // decoded file is taken to be as large as the file it replaces, which a
    // translation changes by little. The decode itself then says what is
    // wrong with the payload.
    return current;
}

std::vector<PlannedWrite> plan_writes(SystemInterface& system, const std::string& game_path,
                                      GameState state,
                                      const std::vector<patchset::PatchTarget>& targets,
                                      BackupMethods& methods,
                                      const std::vector<Verdict>& verdicts) {
    std::vector<PlannedWrite> plan;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        const std::string path = target_path(game_path, t.relative_path);
        const std::uint64_t current = size_or_zero(system, path);
        const std::uint64_t decoded = decoded_size(t, current);
        if (state == GameState::outdated_patch && i < verdicts.size()) {
            if (verdicts[i] == Verdict::patched) continue;
            if (verdicts[i] == Verdict::earlier) {
                plan.push_back({&t, path, current, decoded, false, false});
                continue;
            }
        }
        // In a partly translated folder install skips the translated files;
        // a file of another size than the decoded one cannot be one of them.
        if (state == GameState::partially_patched && t.patched_digest && current == decoded) {
            const auto digest = system.file_md5(path, nullptr);
            if (digest && digest_matches(*digest, *t.patched_digest)) continue;
        }
        // Where the folder takes hard links, install makes a backup as a
        // second name of the original (a target that is itself a link
        // excepted, as install copies it).
        const bool linked = methods.links(parent_folder(path)) && platform::is_regular_file(path);
        // Install keeps an existing backup only when it is a file of its own
        // holding the original, which has the size of the original in place
        // now; one of that size is hashed to tell (where a copy would
        // replace it).
        const std::string backup = layout::backup_path(path);
        bool backup_to_make = !own_backup(backup, path) || size_or_zero(system, backup) != current;
        if (!backup_to_make && !linked) {
            const auto digest = system.file_md5(backup, nullptr);
            backup_to_make = !digest || !digest_matches(*digest, t.original_digest);
        }
        plan.push_back({&t, path, current, decoded, backup_to_make, linked});
    }
    return plan;
}

// The most the walk adds to the game's volume. Where backups are second
// names, every original stays on the disk as its backup beside the
// translated file that replaces its name: the translated files' sum. Where
// they are copies: every backup still to be made plus the largest decoded
// file, or, where translated files are larger than the ones they replace,
// the most it holds at any moment (a target's backup and decoded file both
// beside it, the targets before it already replaced). A volume holding
// folders of both kinds needs both.
std::uint64_t game_space_needed(const std::vector<const PlannedWrite*>& plan, std::uint64_t block) {
    std::uint64_t linked = 0;
    std::uint64_t backups = 0, largest = 0;
    std::int64_t growth = 0, peak = 0;
    for (const auto* p : plan) {
        if (p->linked) {
            linked += whole_blocks(p->decoded, block);
            continue;
        }
        const auto backup = p->backup_to_make ? whole_blocks(p->current, block) : 0;
        const auto decoded = whole_blocks(p->decoded, block);
        backups += backup;
        largest = std::max(largest, decoded);
        growth += static_cast<std::int64_t>(backup + decoded);
        peak = std::max(peak, growth);
        growth -= static_cast<std::int64_t>(whole_blocks(p->current, block));
    }
    return linked + std::max(backups + largest, static_cast<std::uint64_t>(peak));
}

// The bytes install writes into the staging folder: the decoder when it is
// not staged yet. The payloads go from the executable to the decoder
// through a pipe and take no room there.
std::uint64_t size_to_stage(SystemInterface& system, const std::string& staging) {
    const auto decoder = patchset::decoder_executable();
    const std::string staged = staged_decoder_path(staging);
    if (!platform::exists(staged) || size_or_zero(system, staged) != decoder.size())
        return decoder.size();
    return 0;
}

Result<void> check_free(SystemInterface& system, const std::vector<std::string>& paths,
                        const std::vector<std::string>& keys, bool restoring) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto use = system.file_use(paths[i]);
        if (use.in_use) return fail(in_use_message(keys[i], use.programs, restoring));
    }
    return {};
}

// One volume that a run writes to, and what it needs there.
struct Disk {
    platform::VolumeSpace space;
    std::uint64_t need = 0;
    bool game = false;  // holds game files (else only the staging folder)
};

Disk& disk_of(std::vector<Disk>& disks, const platform::VolumeSpace& space) {
    for (auto& d : disks)
        if (d.space.volume == space.volume) return d;
    disks.push_back({space, 0, false});
    return disks.back();
}

Result<void> check_disks(const std::vector<Disk>& disks) {
    for (const auto& d : disks) {
        if (!d.game || d.need == 0) continue;
        if (auto r = check_room(true, d.need, d.space.available); !r) return r;
    }
    for (const auto& d : disks) {
        if (d.game || d.need == 0) continue;
        if (auto r = check_room(false, d.need, d.space.available); !r) return r;
    }
    return {};
}

}  // namespace

Result<void> check_room(bool game_disk, std::uint64_t needed, std::uint64_t available) {
    const std::uint64_t with_margin = needed + (needed + 99) / 100;
    if (available >= with_margin) return {};
    return fail(std::string("No hay espacio suficiente ") +
                (game_disk ? "en el disco del juego" : "en la carpeta temporal") +
                ": hacen falta " + std::to_string((with_margin + kMegabyte - 1) / kMegabyte) +
                " MB y quedan " + std::to_string(available / kMegabyte) + " MB libres.");
}

std::string in_use_message(const std::string& key, const std::vector<std::string>& programs,
                           bool restoring) {
    const std::string before =
        restoring ? " antes de restaurar el original: " : " antes de instalar el parche: ";
    if (programs.empty()) return "Cierra el juego" + before + key + " está en uso.";
    return "Cierra " + platform::joined(programs) + before + "tiene abierto " + key + ".";
}

void remove_stale_probes(SystemInterface& system, const std::string& folder) {
    const auto names = system.list_folder(folder);
    if (!names) return;
    for (const auto& name : *names) {
        if (name.size() > layout::kProbePrefix.size() + layout::kProbeSuffix.size() &&
            name.starts_with(layout::kProbePrefix) && name.ends_with(layout::kProbeSuffix))
            static_cast<void>(system.remove_file(platform::join_path(folder, name)));
    }
}

Result<void> check_install(SystemInterface& system, const std::string& game_path, GameState state,
                           const std::vector<patchset::PatchTarget>& targets,
                           BackupMethods& methods, const std::vector<Verdict>& verdicts) {
    const auto plan = plan_writes(system, game_path, state, targets, methods, verdicts);

    std::vector<std::string> paths;
    std::vector<std::string> keys;
    for (const auto& p : plan) {
        paths.push_back(p.path);
        keys.push_back(p.target->key);
    }
    if (auto r = check_free(system, paths, keys, false); !r) return r;

    std::vector<std::string> folders;
    for (const auto& p : plan) {
        const std::string folder = parent_folder(p.path);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        remove_stale_probes(system, folder);
        if (auto r = system.try_new_file(folder); !r)
            return fail("No se puede escribir en la carpeta del juego (" + folder +
                        "): " + r.error() + ". Comprueba sus permisos.");
    }

    // The decoder is run from the staging folder: a temporary folder on a
    // file system mounted noexec (a common hardening of /tmp) would fail
    // every decode after every backup was made.
    const std::string staging = staging_path();
    const std::string temp_folder = existing_folder(staging);
    if (!temp_folder.empty()) {
        if (const auto runs = system.runs_programs(temp_folder); runs && !*runs)
            return fail("No se puede ejecutar xdelta3 desde la carpeta temporal (" + temp_folder +
                        "): no permite ejecutar programas. Elige otra carpeta temporal con la "
                        "variable TMPDIR y vuelve a intentarlo.");
    }

    // Room, per volume: each target's backup and decoded file go into its
    // own folder, which may be on another disk than the game folder (a
    // data folder that is a link elsewhere); the volume is that of the
    // folder with links followed, as the writes follow them. A volume whose
    // room cannot be read is not checked: the install then meets a full
    // disk, if it is full, where it used to.
    std::vector<Disk> disks;
    std::vector<std::vector<const PlannedWrite*>> on_disk;
    for (const auto& p : plan) {
        const auto space = system.volume_space(parent_folder(p.path));
        if (!space) continue;
        Disk& d = disk_of(disks, *space);
        d.game = true;
        const auto at = static_cast<std::size_t>(&d - disks.data());
        if (on_disk.size() <= at) on_disk.resize(at + 1);
        on_disk[at].push_back(&p);
    }
    for (std::size_t i = 0; i < on_disk.size(); ++i)
        disks[i].need = game_space_needed(on_disk[i], disks[i].space.block);
    if (!temp_folder.empty()) {
        if (const auto temp = system.volume_space(temp_folder)) {
            Disk& d = disk_of(disks, *temp);
            d.need += whole_blocks(size_to_stage(system, staging), d.space.block);
        }
    }
    return check_disks(disks);
}

Result<void> check_restore(SystemInterface& system, const std::vector<RestoreCopy>& copies) {
    std::vector<std::string> present;
    std::vector<std::string> keys;
    for (const auto& c : copies) {
        if (!platform::exists(c.game_file)) continue;
        present.push_back(c.game_file);
        keys.push_back(c.key);
    }
    if (auto r = check_free(system, present, keys, true); !r) return r;

    // Each copy is written beside its game file before it takes its place,
    // one after another: a disk needs room for the largest copy made there.
    std::vector<Disk> disks;
    for (const auto& c : copies) {
        const auto space = system.volume_space(parent_folder(c.game_file));
        if (!space) continue;
        Disk& d = disk_of(disks, *space);
        d.game = true;
        d.need = std::max(d.need, whole_blocks(size_or_zero(system, c.backup), d.space.block));
    }
    return check_disks(disks);
}

}  // namespace engine
