#pragma once
// The backup of a game file ("<file>.gamebak"), made in one of two ways,
// chosen per folder:
// - where the file system takes hard links (ext4, btrfs, xfs, NTFS), a
//   second name of the original, given right before the verified translation
//   is renamed over the game file: nothing is copied, and the original's
//   bytes and permission bits are the backup's because it is the same file;
// - elsewhere (FAT32, exFAT, some network shares) a copy, written under a
//   temporary name, judged by the digest of the very bytes copied, flushed,
//   then renamed into place.
// Either way a kill at any moment leaves one of: the original and no backup;
// the original and a backup that is a second name of it (restore counts it
// as restored, install goes on); the translation and a backup holding the
// original. A game file is never written in place, so a backup that shares
// its file is never changed with it.

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scratch_file.h"
#include "engine/system.h"
#include "patchset/manifest.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

// How backups are made in each folder of one run: true where they are second
// names of the originals (the folder's file system takes hard links, asked
// through a probe once per folder), false where they are copies. A folder
// whose probe fails counts as one without links: copies always work.
class BackupMethods {
public:
    explicit BackupMethods(SystemInterface& system) : system_(system) {}
    bool links(const std::string& folder);

private:
    SystemInterface& system_;
    std::vector<std::pair<std::string, bool>> known_;
};

// Makes `backup` a second name of the game file `game_file`, which was
// hashed as the original while it was the file `original` (kept open, so
// that its identity stays its own): linked at the temporary name
// ("<file>.gamebak.part"), checked to be that file, renamed over whatever
// stood at `backup`, checked again. A backup that already is a second name
// of that file (left by a run killed after this step) is kept as it is.
// True once the backup is in place; false, with nothing left behind, when
// the file system refused the link (the caller then copies); otherwise the
// target's finished message. A file that another program put at a name
// meanwhile is never declared the backup.
platform::Result<bool> link_backup(SystemInterface& system, const patchset::PatchTarget& target,
                                   const std::string& game_file, const std::string& backup,
                                   const platform::InputFile& original);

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
