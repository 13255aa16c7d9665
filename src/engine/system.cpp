#include "engine/system.h"

#include "platform/files.h"

namespace engine {

using platform::Result;

Result<void> RealSystem::copy_file(const std::string& from, const std::string& to) {
    return platform::copy_file(from, to);
}
Result<void> RealSystem::rename_file(const std::string& from, const std::string& to) {
    return platform::rename_file(from, to);
}
Result<void> RealSystem::remove_file(const std::string& path) { return platform::remove_file(path); }
Result<void> RealSystem::write_file(const std::string& path, std::span<const std::byte> bytes,
                                    bool executable) {
    return platform::write_file(path, bytes, executable);
}
Result<void> RealSystem::flush_file(const std::string& path) { return platform::flush_file(path); }
Result<platform::ProcessResult> RealSystem::run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments) {
    return platform::run_process(program, arguments);
}

RealSystem& real_system() {
    static RealSystem system;
    return system;
}

}  // namespace engine
