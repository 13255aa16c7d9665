#pragma once
// The checks that install and restore make before they write anything, so
// that what would stop half-way is refused up front: a file another program
// is using, a folder that takes no new file, a disk without room, a
// temporary folder that runs no program. Each refusal is the whole message
// for the player; nothing is written by the checks beyond a probe file that
// is removed at once (and the probes a killed run left, which go).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/backup.h"
#include "engine/results.h"
#include "engine/status.h"
#include "engine/system.h"
#include "patchset/manifest.h"
#include "platform/result.h"

namespace engine {

// Install's checks, for a folder that get_status found in `state`
// (pristine, partially patched or outdated), in this order:
// 1. every target install will replace is free (Win32: not open in another
//    program; named through the Restart Manager where it can);
// 2. every folder that receives a backup or a decoded file accepts a new
//    file (a probe; stale probes of killed runs are removed first);
// 3. programs can be run from the temporary folder (POSIX: it is not on a
//    file system mounted noexec), since the decoder is staged there; the
//    message names the folder and says to point TMPDIR elsewhere;
// 4. every volume written to has room: each target counts on the volume of
//    its own folder (links followed). Where backups there are second names
//    of the originals (`methods`), the decoded files: the originals stay as
//    the backups. Where they are copies, every backup still to be made
//    there (a backup of the original's size that does not hold the original
//    is replaced, and counts) plus the largest decoded file (or, where it is
//    more, the most the walk ever holds there at once). The temporary
//    folder's volume: the decoder staged there. 1 % more than that, every
//    file rounded up to whole blocks; a volume holding both sums both. The
//    message names the figure asked for.
// In a partially patched folder the targets already translated are left
// out; a target is hashed for that only when its size is that of the file
// its payload decodes to. In an outdated folder the status check's
// `verdicts` tell: the translated targets are left out, and an earlier
// release's file, decoded from the backup it has, needs no backup made.
platform::Result<void> check_install(SystemInterface& system, const std::string& game_path,
                                     GameState state,
                                     const std::vector<patchset::PatchTarget>& targets,
                                     BackupMethods& methods,
                                     const std::vector<Verdict>& verdicts = {});

// One copy restore will make: a backup put back over its game file.
struct RestoreCopy {
    std::string key;
    std::string game_file;
    std::string backup;
};

// Restore's checks for the copies it will make (and only those): no game
// file is in use by another program, and the volume of each game file's
// folder has room for the largest copy made there (1 % more), since each is
// written beside the game file before it takes its place.
platform::Result<void> check_restore(SystemInterface& system,
                                     const std::vector<RestoreCopy>& copies);

// Removes the probes (".hm2_parche_es-*.probe") that a run killed while it
// probed `folder` left there.
void remove_stale_probes(SystemInterface& system, const std::string& folder);

// Whether `available` bytes hold `needed` bytes and the 1 % margin; if not,
// "No hay espacio suficiente en el disco del juego: hacen falta {N} MB y
// quedan {M} MB libres." (or "en la carpeta temporal"), N the need with its
// margin and M the room, in MB of 1,000,000 bytes, N rounded up and M down.
platform::Result<void> check_room(bool game_disk, std::uint64_t needed, std::uint64_t available);

// "Cierra {programa} antes de instalar el parche: tiene abierto {clave}.",
// or without a name "Cierra el juego antes de instalar el parche: {clave}
// está en uso."; for restore the same with "restaurar el original". Several
// programs are named joined with ", ".
std::string in_use_message(const std::string& key, const std::vector<std::string>& programs,
                           bool restoring);

}  // namespace engine
