#pragma once
// Earlier releases of the translation in a game folder: which earlier
// release a game file comes from, the state's message, and the check that
// install can update such files from their backups.

#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"
#include "engine/system.h"
#include "patchset/manifest.h"
#include "platform/result.h"

namespace engine {

// The versions of the earlier releases whose translation of `target` has
// `digest` (compared as digest_matches does), newest first; empty when the
// file is no earlier translation. Several releases may share a file they
// did not change.
std::vector<std::string> earlier_versions(const patchset::PatchTarget& target,
                                          std::string_view digest);

// The one earlier release each file of a folder is taken to come from,
// given each file's candidates (earlier_versions; empty for a file that is
// no earlier translation, which gets an empty answer). A folder holds one
// earlier release far more often than a mix, so the answer names the
// fewest releases that explain every file (among as few, the newer ones),
// and each file the newest of those that explains it: files matching
// {3, 2} and {2, 1} both come from 2.
std::vector<std::string> attribute_earlier_versions(
    const std::vector<std::vector<std::string>>& candidates);

// "Está instalada una versión anterior del parche (v1.9.4, v1.9.3). Pulsa
// «Actualizar parche» para actualizarla a la v{current}.": the versions
// found, each once, newest first.
std::string outdated_message(const std::vector<std::string>& versions, const std::string& current);

// Before install writes anything in a folder found "OutdatedPatch": every
// earlier-translated file of `scan` is decoded from its backup, which must
// be there and hold the original. A missing one (or one that is no file of
// its own): "{key} tiene la versión {v} del parche y no queda copia del
// original: verifica …"; one that is not the original: "La copia de
// seguridad de {key} no es el original: verifica …"; one that cannot be
// read: "No se pudo leer la copia de seguridad de {key}: {error}".
platform::Result<void> check_earlier_backups(SystemInterface& system, const std::string& game_path,
                                             const FolderScan& scan);

}  // namespace engine
