#pragma once
// The backup of a game file: a copy of the original beside it
// ("<file>.gamebak"), written under a temporary name, judged by the digest
// of the very bytes copied, flushed, then renamed into place, so that a
// crash at any moment leaves the original in place or a whole backup of it.

#include <string>
#include <thread>

#include "engine/scratch_file.h"
#include "engine/system.h"
#include "patchset/manifest.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

// Judges a copy of the target made by copy_file_hashed at the backup's
// temporary name: it may become the backup only when its digest shows that
// it is the original. The digest is that of the very bytes copied, so a
// file that changed after it was first hashed (a second installer putting
// its translated file there, Steam updating the game) never stands as the
// backup. The error is the target's finished message; the caller's
// ScratchFile removes the copy.
platform::Result<void> judge_copy(const patchset::PatchTarget& target, const HashedCopy& copy);

// Puts a judged copy in place as the backup once it is on disk: given the
// game file's permission bits, flushed, then renamed. That runs on a thread
// of its own beside the decoding of the target, which needs a core while the
// flush mostly waits for the disk; the decoded file replaces the target only
// after finish(). Where no thread can be started the work is done at once.
// A failed step leaves no backup and no temporary file of its own behind.
//
// A second installer working on the same folder uses the same names: its
// copy may take the temporary name before the rename, or its rename may move
// this copy away. The file at each name is checked to be this copy, so a
// backup is never declared on disk on the strength of another program's
// file, whatever it holds and however far it got; another's file is never
// removed.
class BackupToDisk {
public:
    BackupToDisk(SystemInterface& system, const patchset::PatchTarget& target,
                 std::string game_file, std::string backup, ScratchFile copy,
                 platform::FileId copy_id);
    ~BackupToDisk();
    BackupToDisk(const BackupToDisk&) = delete;
    BackupToDisk& operator=(const BackupToDisk&) = delete;

    // Waits for the backup; the error is the target's finished message.
    platform::Result<void> finish();

private:
    platform::Result<void> run();
    // Only while the copy is pinned open does its identity stay its own.
    bool is_copy(const std::string& path) const;

    SystemInterface& system_;
    std::string key_;
    std::string game_file_;
    std::string backup_;
    ScratchFile copy_;
    platform::FileId copy_id_;
    platform::Result<void> result_;
    std::thread thread_;
};

}  // namespace engine
