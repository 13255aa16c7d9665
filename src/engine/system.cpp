#include "engine/system.h"

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "platform/files.h"

namespace engine {

using platform::Result;

std::shared_ptr<platform::InputFile> pin_file(const std::string& path, const platform::FileId& id) {
    auto file = platform::InputFile::open(path);
    if (!file) return nullptr;
    const auto now = file->id();
    if (!now || *now != id) return nullptr;
    return std::make_shared<platform::InputFile>(std::move(*file));
}

Result<std::string> RealSystem::file_md5(const std::string& path, const ChunkSeen& each_chunk) {
    return engine::file_md5(path, each_chunk);
}
Result<std::uint64_t> RealSystem::file_size(const std::string& path) {
    return platform::file_size(path);
}
Result<platform::VolumeSpace> RealSystem::volume_space(const std::string& folder) {
    return platform::volume_space(folder);
}
Result<void> RealSystem::try_new_file(const std::string& folder) {
    return platform::try_new_file(folder, layout::kProbePrefix, layout::kProbeSuffix);
}
Result<bool> RealSystem::runs_programs(const std::string& folder) {
    return platform::runs_programs(folder);
}
Result<bool> RealSystem::makes_links(const std::string& folder) {
    return platform::makes_links(folder, layout::kProbePrefix, layout::kProbeSuffix);
}
Result<bool> RealSystem::seeks_slowly(const std::string& path) {
    return platform::seeks_slowly(path);
}
platform::FileUse RealSystem::file_use(const std::string& path) {
    return platform::file_use(path);
}
Result<std::vector<std::string>> RealSystem::list_folder(const std::string& folder) {
    return platform::list_folder(folder);
}

Result<void> RealSystem::copy_file(const std::string& from, const std::string& to) {
    return platform::copy_file(from, to);
}
HashedCopy RealSystem::copy_file_hashed(const std::string& from, const std::string& to,
                                        const ChunkSeen& each_chunk) {
    // A leftover at the copy's name goes before the source is opened: where
    // it is a hard link to the source, Windows keeps the name of an open
    // file's link until the file is closed, and the copy could not be
    // created there. (create removes whatever stands there again.)
    static_cast<void>(platform::remove_file(to));
    auto in = platform::InputFile::open(from);
    if (!in) return {platform::fail(in.error()), platform::fail(in.error()), {}, {}};
    auto out = platform::OutputFile::create(to);
    Result<void> written = out ? Result<void>{} : platform::fail(out.error());
    platform::FileId id;
    std::shared_ptr<platform::InputFile> pinned;
    if (written) {
        if (auto i = out->id()) {
            id = *i;
            // Not held (another program took the name meanwhile), the copy
            // is still made whole: the file it went into may be another's
            // now, which must not be left cut short. It cannot be vouched
            // for, and the caller sees that from `pinned`.
            pinned = pin_file(to, id);
        } else {
            written = platform::fail(i.error());
        }
    }
    // The copy is flushed next (it is a backup): its bytes go to the disk
    // while the rest is still being read and hashed.
    static constexpr std::size_t kWritebackEvery = 8u << 20;
    std::size_t unsent = 0;
    auto digest = engine::file_md5(*in, [&](std::span<const std::byte> chunk) {
        if (written) written = out->write(chunk);
        unsent += chunk.size();
        if (written && unsent >= kWritebackEvery) {
            out->start_writeback();
            unsent = 0;
        }
        if (each_chunk) each_chunk(chunk);
    });
    if (written) written = out->close();
    return {std::move(digest), std::move(written), id, std::move(pinned)};
}
Result<void> RealSystem::link_file(const std::string& existing, const std::string& to) {
    return platform::link_file(existing, to);
}
Result<void> RealSystem::rename_file(const std::string& from, const std::string& to) {
    return platform::rename_file(from, to);
}
Result<void> RealSystem::remove_file(const std::string& path) {
    return platform::remove_file(path);
}
Result<void> RealSystem::write_file(const std::string& path, std::span<const std::byte> bytes,
                                    bool executable) {
    return platform::write_file(path, bytes, executable);
}
Result<void> RealSystem::flush_file(const std::string& path) {
    return platform::flush_file(path);
}
Result<void> RealSystem::flush_folder(const std::string& folder) {
    return platform::flush_folder(folder);
}
Result<void> RealSystem::copy_permissions(const std::string& from, const std::string& to) {
    return platform::copy_permissions(from, to);
}
Result<platform::OutputFile> RealSystem::create_output(const std::string& path) {
    return platform::OutputFile::create(path);
}
Result<void> RealSystem::write_output(platform::OutputFile& file,
                                      std::span<const std::byte> bytes) {
    return file.write(bytes);
}
Result<platform::ProcessResult> RealSystem::run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const platform::ProcessStreams& streams) {
    return platform::run_process(program, arguments, streams);
}

RealSystem& real_system() {
    static RealSystem system;
    return system;
}

}  // namespace engine
