// The file services that need nothing of the system beyond what files.h
// already offers; both backends use them.

#include "platform/files_common.h"
#include "platform/files.h"

namespace platform {

std::string join_path(std::string_view base, std::string_view rest) {
    std::string out(base);
    // An empty base gets a separator too, so the result then starts with one; a base ending in
    // either kind of slash gets none added.
    if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += path_separator();
    out += rest;
    return out;
}

std::string short_copy_text(std::uint64_t copied, std::uint64_t size) {
    return "copia incompleta (" + std::to_string(copied) + " de " + std::to_string(size) +
           " bytes): el archivo cambió mientras se copiaba";
}

Result<void> write_file(const std::string& path, std::span<const std::byte> bytes,
                        bool executable) {
    auto file = OutputFile::create(path, executable);
    if (!file) return fail(file.error());
    if (auto r = file->write(bytes); !r) return r;
    // The result of closing is the result of the whole call, so an error met only at that point
    // still reaches the caller.
    return file->close();
}

Result<std::string> read_file(const std::string& path, std::uint64_t max_bytes) {
    auto file = InputFile::open(path);
    if (!file) return fail(file.error());
    const auto too_large = [&] {
        return fail("el archivo pasa de " + std::to_string(max_bytes) + " bytes");
    };
    // Refuses a large file before reading any of it. The file can still grow afterwards, so the
    // loop checks again.
    if (file->size_at_open() > max_bytes) return too_large();
    std::string out;
    std::byte buffer[65536];
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return fail(n.error());
        if (*n == 0) return out;
        // out never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes held, a read of 2 is taken and one of 3 refused.
        if (*n > max_bytes - out.size()) return too_large();
        out.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

}  // namespace platform
