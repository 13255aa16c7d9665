#pragma once
// The MD5 of several files, two at a time where the disk allows it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/system.h"
#include "platform/result.h"

namespace engine {

// Told on the calling thread how far the hashing has got: the file at
// `index` has `bytes` hashed (0 as it starts). Files are told in order, each
// until it is done, so that the reports only go forwards: the file hashed
// beside it is told once its turn comes.
using HashSeen = std::function<void(std::size_t index, std::uint64_t bytes)>;

// The MD5 of each of `paths` (SystemInterface::file_md5), in order of the
// paths. Where the disk holding `disk_path` does not seek slowly, two files
// are hashed at once, one on the calling thread and one on a second thread,
// since hashing one file keeps one core busy and such a disk serves two
// readers as fast as one; on a disk that seeks slowly, or one that cannot be
// told, or where no thread can be started, one after another. A file that
// cannot be read gets its error; the others are hashed all the same.
// Memory: one 64 KiB buffer per file being hashed.
std::vector<platform::Result<std::string>> hash_files(SystemInterface& system,
                                                      const std::string& disk_path,
                                                      const std::vector<std::string>& paths,
                                                      const HashSeen& seen = {});

// Work that reads files from start to end (their MD5, perhaps more), done in
// order on a second thread while the calling thread does something else,
// each job told on the calling thread once it is wanted. Where no thread can
// be started, a job is done when it is taken, on the calling thread.
class HashAhead {
public:
    // A job tells every chunk it reads to the ChunkSeen it is given.
    using Job = std::function<platform::Result<std::string>(const ChunkSeen&)>;

    explicit HashAhead(std::vector<Job> jobs);
    // Starts no job after the one under way, and waits for that one.
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // Job `index`'s result, once it is done; meanwhile `seen` is told on
    // the calling thread how many bytes it has read, going forwards only (0
    // first, the whole at the end). Each job is taken once.
    platform::Result<std::string> take(std::size_t index,
                                       const std::function<void(std::uint64_t)>& seen);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace engine
