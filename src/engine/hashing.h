#pragma once
// The MD5 of several files, two at a time where the disk allows it.

#include <cstddef>
#include <cstdint>
#include <functional>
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

}  // namespace engine
