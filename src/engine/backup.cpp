#include "engine/backup.h"

#include <system_error>

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "engine/messages.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr const char* kReplaced =
    "otro programa cambió la copia mientras se hacía (¿hay otro instalador abierto?)";

}  // namespace

bool BackupMethods::links(const std::string& folder) {
    for (const auto& [known, links] : known_)
        if (known == folder) return links;
    const auto probed = system_.makes_links(folder);
    known_.emplace_back(folder, probed && *probed);
    return known_.back().second;
}

Result<bool> link_backup(SystemInterface& system, const patchset::PatchTarget& t,
                         const std::string& game_file, const std::string& backup,
                         const platform::InputFile& original) {
    const auto id = original.id();
    if (!id) return fail(backup_failed(t.key, id.error()));
    const auto is_original = [&](const std::string& path) {
        const auto now = platform::file_id(path);
        return now && *now == *id;
    };
    // A run killed between the link and the rename of the translation left
    // the backup as the original's second name: it is the backup already
    // (and renaming another name of it over it would do nothing).
    if (is_original(backup) && platform::same_file(backup, game_file)) return true;
    const std::string partial = layout::partial_backup_path(game_file);
    static_cast<void>(system.remove_file(partial));
    if (auto linked = system.link_file(game_file, partial); !linked) return false;
    // The name leads to whatever stood at the game file's name when it was
    // given: another program may have put its own file there since the hash.
    // Where the game file is still the original, the disk took the link but
    // gave the new name an identity of its own (CIFS with noserverino, some
    // FUSE file systems): it makes no real links, and the backup is copied.
    if (!is_original(partial)) {
        static_cast<void>(system.remove_file(partial));
        if (is_original(game_file)) return false;
        return fail(backup_failed(t.key, kReplaced));
    }
    if (auto r = system.rename_file(partial, backup); !r) {
        static_cast<void>(system.remove_file(partial));
        return fail(backup_failed(t.key, r.error()));
    }
    if (!is_original(backup)) return fail(backup_failed(t.key, kReplaced));
    // A rename between two names of one file does nothing (POSIX says so):
    // where the backup's name was given to the original meanwhile, the
    // temporary name is still there, and goes.
    if (is_original(partial)) static_cast<void>(system.remove_file(partial));
    return true;
}

Result<void> judge_copy(const patchset::PatchTarget& t, const HashedCopy& copy) {
    Result<void> r = copy.written;
    if (r && !copy.digest) r = fail(copy.digest.error());
    if (r && !digest_matches(*copy.digest, t.original_digest)) return fail(not_original(t.key));
    if (!r) return fail(backup_failed(t.key, r.error()));
    return {};
}

BackupToDisk::BackupToDisk(SystemInterface& system, const patchset::PatchTarget& target,
                           std::string game_file, std::string backup, ScratchFile copy,
                           platform::FileId copy_id)
    : system_(system),
      key_(target.key),
      game_file_(std::move(game_file)),
      backup_(std::move(backup)),
      copy_(std::move(copy)),
      copy_id_(copy_id) {
    try {
        thread_ = std::thread([this] { result_ = run(); });
    } catch (const std::system_error&) {
        result_ = run();
    }
}

BackupToDisk::~BackupToDisk() {
    if (thread_.joinable()) thread_.join();
}

Result<void> BackupToDisk::finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

Result<void> BackupToDisk::run() {
    const std::string partial = copy_.path();
    // The backup keeps what the original allowed (read-only, executable):
    // restore gives its copy the same bits. Best effort: a backup without
    // them still holds the original.
    static_cast<void>(system_.copy_permissions(game_file_, partial));
    Result<void> r = system_.flush_file(partial);
    if (r && !is_copy(partial)) {
        copy_.keep();  // another program's file now: not ours to remove
        return fail(backup_failed(key_, kReplaced));
    }
    if (r) r = system_.rename_file(partial, backup_);
    if (!r) {
        if (!is_copy(partial)) copy_.keep();
        copy_.discard();
        return fail(backup_failed(key_, r.error()));
    }
    const bool ours = is_copy(backup_);
    copy_.keep();
    if (!ours) return fail(backup_failed(key_, kReplaced));
    return {};
}

bool BackupToDisk::is_copy(const std::string& path) const {
    const auto id = platform::file_id(path);
    return copy_.pinned() && id && *id == copy_id_;
}

}  // namespace engine
