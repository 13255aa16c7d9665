#pragma once
// The checks that install and restore make before they write anything, so
// that what would stop half-way is refused up front: a file another program
// holds, a folder that takes no new file, a disk without room. Each refusal
// is the whole message for the player; nothing is written by the checks
// beyond a probe file that is removed at once.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/results.h"
#include "patchset/manifest.h"
#include "platform/result.h"

namespace engine {

// Install's checks, for a folder that get_status found in `state`
// (pristine or partially patched), in this order:
// 1. every target install will replace is free (Win32: not held open by
//    another program; named through the Restart Manager where it can);
// 2. every folder that receives a backup or a decoded file accepts a new file;
// 3. the game's volume has room for every backup still to be made plus the
//    largest decoded file (or, where it is more, for the most the walk ever
//    holds at once), and the temporary folder's volume for the files staged
//    there; 1 % more than that, every file rounded up to whole blocks. When
//    both folders are on one volume, the game's disk must hold both.
// In a partially patched folder the targets already translated are left
// out; a target is hashed for that only when its size is that of the file
// its payload decodes to.
platform::Result<void> check_install(const std::string& game_path, GameState state,
                                     const std::vector<patchset::PatchTarget>& targets);

// Restore's checks for the copies it will make, one per target that has a
// backup: the game file is not held by another program, and the game's
// volume has room for the largest backup (1 % more), since each is written
// beside the game file before it takes its place.
platform::Result<void> check_restore(const std::string& game_path,
                                     const std::vector<patchset::PatchTarget>& targets);

// Whether `available` bytes hold `needed` bytes and the 1 % margin; if not,
// "No hay espacio suficiente en el disco del juego: hacen falta {N} MB y
// quedan {M} MB libres." (or "en la carpeta temporal"), N the need with its
// margin and M the room, in MB of 1,000,000 bytes, N rounded up and M down.
platform::Result<void> check_room(bool game_disk, std::uint64_t needed, std::uint64_t available);

// "Cierra {programa} antes de instalar el parche: tiene abierto {clave}.",
// or without a name "Cierra el juego antes de instalar el parche: {clave}
// está en uso."; for restore the same with "restaurar el original". Several
// programs are named joined with ", ".
std::string held_message(const std::string& key, const std::vector<std::string>& programs,
                         bool restoring);

}  // namespace engine
