#pragma once
// What the engine asks of the operating system: every disk query it makes
// (reads, sizes, free space, probes), every change (copies, renames,
// deletes, writes) and the decoder's run. SystemInterface is that seam;
// production uses RealSystem (real_system()), which forwards to the
// platform services, and a test derives from RealSystem to make one chosen
// call fail or answer otherwise, on real files, to see that the engine
// reports it and loses nothing. Calls may come from two threads at once: the
// flush and rename of a backup run beside the decoding of its target, and
// two files are hashed at once where the disk does not seek slowly.
//
// Existence and kind tests of a path (platform::exists, is_directory,
// is_regular_file, same_file, file_id) stay outside: they decide which
// branch is taken, and a test makes them true or false with real files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_use.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/volume.h"

namespace engine {

// Sees each chunk of a file as it is read.
using ChunkSeen = std::function<void(std::span<const std::byte>)>;

// A copy made while hashing what it copies: `digest` is the MD5 of exactly
// the bytes written to the copy, or the error that stopped reading the
// source. When writing fails, reading and hashing still go on to the end, so
// the digest is known either way; `written` tells whether the copy is whole.
// The copy is a new file (platform::OutputFile::create: what stood at its
// path is removed, a link there never followed). Its bytes are sent to the
// disk as it goes, for the flush that a backup gets next. A source that
// shrinks while it is read gives the digest of what was copied, which is
// then judged like any other. The source is opened before the copy is
// created, so the copy never holds bytes of a file that replaced the source
// after the copy's name was taken. `id` is the copy's file and `pinned`
// keeps it open for reading (when it could be opened and was still the
// copy), so that no other file can take that identity while the caller
// checks the file found at the copy's name later.
struct HashedCopy {
    platform::Result<std::string> digest;
    platform::Result<void> written;
    platform::FileId id;
    std::shared_ptr<platform::InputFile> pinned;
};

class SystemInterface {
public:
    virtual ~SystemInterface() = default;

    // Queries.
    // The MD5 of the whole file (file_md5); `each_chunk`, when given, sees
    // every chunk read, in order.
    virtual platform::Result<std::string> file_md5(const std::string& path,
                                                   const ChunkSeen& each_chunk) = 0;
    virtual platform::Result<std::uint64_t> file_size(const std::string& path) = 0;
    virtual platform::Result<platform::VolumeSpace> volume_space(const std::string& folder) = 0;
    // Whether the folder takes a new file (platform::try_new_file with the
    // installer's probe name).
    virtual platform::Result<void> try_new_file(const std::string& folder) = 0;
    virtual platform::Result<bool> runs_programs(const std::string& folder) = 0;
    // Whether files in the folder can be given a second name (a hard link;
    // platform::makes_links with the installer's probe name). Where not,
    // backups there are copies.
    virtual platform::Result<bool> makes_links(const std::string& folder) = 0;
    // Whether the disk holding the path seeks slowly (platform::seeks_slowly):
    // there files are hashed one at a time.
    virtual platform::Result<bool> seeks_slowly(const std::string& path) = 0;
    // The smallest game file that install decodes beside another one, on a
    // second decoder: for a smaller file, starting the decoder and making
    // room for its source buffer cost about what the overlap would save.
    virtual std::uint64_t decode_beside_from() const { return std::uint64_t{16} << 20; }
    virtual platform::FileUse file_use(const std::string& path) = 0;
    virtual platform::Result<std::vector<std::string>> list_folder(const std::string& folder) = 0;

    // Changes.
    // A whole copy of `from` made as a new file at `to`; one that ends short
    // is a failure and leaves nothing at `to` (platform::copy_file).
    virtual platform::Result<void> copy_file(const std::string& from, const std::string& to) = 0;
    // The same, hashed as it is copied (HashedCopy). `each_chunk`, when
    // given, sees every chunk copied, in order, on the calling thread.
    virtual HashedCopy copy_file_hashed(const std::string& from, const std::string& to,
                                        const ChunkSeen& each_chunk) = 0;
    // A second name `to` for the file at `existing` (platform::link_file).
    virtual platform::Result<void> link_file(const std::string& existing,
                                             const std::string& to) = 0;
    virtual platform::Result<void> rename_file(const std::string& from, const std::string& to) = 0;
    virtual platform::Result<void> remove_file(const std::string& path) = 0;
    virtual platform::Result<void> write_file(const std::string& path,
                                              std::span<const std::byte> bytes,
                                              bool executable) = 0;
    virtual platform::Result<void> flush_file(const std::string& path) = 0;
    // The folder's entries on the disk (platform::flush_folder), once the
    // files renamed into it are: the last step before a run is called done.
    virtual platform::Result<void> flush_folder(const std::string& folder) = 0;
    virtual platform::Result<void> copy_permissions(const std::string& from,
                                                    const std::string& to) = 0;
    // The decoded file: created empty, then written piece by piece as the
    // decoder's output arrives.
    virtual platform::Result<platform::OutputFile> create_output(const std::string& path) = 0;
    virtual platform::Result<void> write_output(platform::OutputFile& file,
                                                std::span<const std::byte> bytes) = 0;
    // The decoder's run, its input fed from memory and its output streamed.
    virtual platform::Result<platform::ProcessResult> run_process(
        const std::string& program, const std::vector<std::string>& arguments,
        const platform::ProcessStreams& streams) = 0;
};

// The operating system itself, through the platform services.
class RealSystem : public SystemInterface {
public:
    platform::Result<std::string> file_md5(const std::string& path,
                                           const ChunkSeen& each_chunk) override;
    platform::Result<std::uint64_t> file_size(const std::string& path) override;
    platform::Result<platform::VolumeSpace> volume_space(const std::string& folder) override;
    platform::Result<void> try_new_file(const std::string& folder) override;
    platform::Result<bool> runs_programs(const std::string& folder) override;
    platform::Result<bool> makes_links(const std::string& folder) override;
    platform::Result<bool> seeks_slowly(const std::string& path) override;
    platform::FileUse file_use(const std::string& path) override;
    platform::Result<std::vector<std::string>> list_folder(const std::string& folder) override;

    platform::Result<void> copy_file(const std::string& from, const std::string& to) override;
    HashedCopy copy_file_hashed(const std::string& from, const std::string& to,
                                const ChunkSeen& each_chunk) override;
    platform::Result<void> link_file(const std::string& existing, const std::string& to) override;
    platform::Result<void> rename_file(const std::string& from, const std::string& to) override;
    platform::Result<void> remove_file(const std::string& path) override;
    platform::Result<void> write_file(const std::string& path, std::span<const std::byte> bytes,
                                      bool executable) override;
    platform::Result<void> flush_file(const std::string& path) override;
    platform::Result<void> flush_folder(const std::string& folder) override;
    platform::Result<void> copy_permissions(const std::string& from,
                                            const std::string& to) override;
    platform::Result<platform::OutputFile> create_output(const std::string& path) override;
    platform::Result<void> write_output(platform::OutputFile& file,
                                        std::span<const std::byte> bytes) override;
    platform::Result<platform::ProcessResult> run_process(
        const std::string& program, const std::vector<std::string>& arguments,
        const platform::ProcessStreams& streams) override;
};

RealSystem& real_system();

// The file at `path` opened for reading when it is still the file `id`, so
// that it keeps that identity while it stays open; nothing otherwise.
std::shared_ptr<platform::InputFile> pin_file(const std::string& path, const platform::FileId& id);

}  // namespace engine
