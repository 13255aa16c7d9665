#include "engine/backup.h"

#include <system_error>

#include "engine/file_helpers.h"
#include "engine/messages.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr const char* kReplaced =
    "otro programa cambió la copia mientras se hacía (¿hay otro instalador abierto?)";

}  // namespace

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
