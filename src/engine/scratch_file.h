#pragma once
// A file the engine makes under a temporary name beside its final one (a
// backup being written, a decoded file, a restored copy): removed when its
// owner goes, unless it was kept (renamed into place, or found to be another
// program's file, which is not ours to remove).

#include <memory>
#include <string>
#include <utility>

#include "engine/system.h"
#include "platform/files.h"

namespace engine {

class ScratchFile {
public:
    // Owns nothing: for a step that makes no file.
    ScratchFile() = default;
    ScratchFile(SystemInterface& system, std::string path,
                std::shared_ptr<platform::InputFile> pinned = nullptr)
        : system_(&system), path_(std::move(path)), pinned_(std::move(pinned)) {}
    ~ScratchFile() { discard(); }
    ScratchFile(ScratchFile&& other) noexcept
        : system_(other.system_),
          path_(std::exchange(other.path_, {})),
          pinned_(std::move(other.pinned_)) {}
    ScratchFile& operator=(ScratchFile&& other) noexcept {
        if (this != &other) {
            discard();
            system_ = other.system_;
            path_ = std::exchange(other.path_, {});
            pinned_ = std::move(other.pinned_);
        }
        return *this;
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    // The file kept open so that its identity stays its own (nullptr when
    // it could not be).
    const std::shared_ptr<platform::InputFile>& pinned() const { return pinned_; }

    // The file is no longer ours to remove: it took its final name.
    void keep() {
        pinned_.reset();
        path_.clear();
    }
    // Removes it now. Closed first: Windows removes an open file only when
    // it is closed.
    void discard() {
        pinned_.reset();
        if (path_.empty() || system_ == nullptr) return;
        static_cast<void>(system_->remove_file(path_));
        path_.clear();
    }

private:
    SystemInterface* system_ = nullptr;
    std::string path_;
    std::shared_ptr<platform::InputFile> pinned_;
};

}  // namespace engine
