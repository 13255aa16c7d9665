#include "engine/decoder.h"

#include <cstring>
#include <optional>

#include "engine/file_helpers.h"
#include "patchset/embedded.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr const char* kStagingFolder = "hm2_parche_es";

// The decoder's source buffer (-B), 16 MiB. The payloads' copies from the
// original run nearly in order, so a buffer this size holds what each
// window reads; xdelta3's default (64 MiB) costs it twice the CPU time on a
// game file of 186 MB (about 0.5 s instead of 0.25 s here, the memory for
// the larger buffer faulted in and filled) and 50 MB more memory. A payload
// that reads its source out of order is decoded all the same, with more
// reads of the source.
constexpr const char* kSourceBuffer = "16777216";

// True when `path` is a file holding exactly `bytes`.
bool holds(const std::string& path, std::span<const std::byte> bytes) {
    const auto size = platform::file_size(path);
    if (!size || *size != bytes.size() || platform::is_directory(path)) return false;
    const auto content = platform::read_file(path);
    return content && content->size() == bytes.size() &&
           std::memcmp(content->data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

std::string staging_path() {
    return platform::join_path(platform::temp_directory(), platform::per_user_name(kStagingFolder));
}

std::string DeltaDecoder::staging_dir() {
    const std::string dir = staging_path();
    static_cast<void>(platform::ensure_private_directory(dir));
    return dir;
}

Result<std::string> DeltaDecoder::prepare_decoder() {
    const std::string dir = staging_path();
    // The decoder staged here is run next, so on POSIX the folder must be
    // one that no other user can put a program into.
    if (auto r = platform::ensure_private_directory(dir); !r)
        return fail("No se pudo preparar xdelta3: " + r.error());
    const std::string path = platform::join_path(dir, platform::executable_name("xdelta3"));
    const auto decoder = patchset::decoder_executable();
    if (holds(path, decoder)) return path;
    if (auto r = system_.write_file(path, decoder, true); !r)
        return fail("No se pudo preparar xdelta3: " + r.error());
    return path;
}

Result<std::span<const std::byte>> DeltaDecoder::find_payload(const std::string& payload_name) {
    const auto payload = patchset::find_payload(payload_name);
    if (!payload) return fail("Falta el parche embebido para " + payload_name + ".");
    return *payload;
}

Result<DecodedFile> DeltaDecoder::run_decoder(const std::string& target_name,
                                              const std::string& decoder, const std::string& source,
                                              std::span<const std::byte> payload,
                                              const std::string& output,
                                              const DecodeProgress& progress) {
    const auto cannot_run = [&](const std::string& error) {
        return fail("No se pudo ejecutar xdelta3 para " + target_name + ": " + error);
    };
    const auto cannot_write = [&](const std::string& error) {
        return fail("No se pudo escribir " + target_name + ": " + error);
    };
    // Absolute paths, so that a game folder or a temporary folder whose
    // name begins with '-' is never read as an option.
    const auto program = platform::absolute_path(decoder);
    if (!program) return cannot_run(program.error());
    const auto from = platform::absolute_path(source);
    if (!from) return cannot_run(from.error());

    static_cast<void>(system_.remove_file(output));
    auto created = system_.create_output(output);
    if (!created) return cannot_write(created.error());
    std::optional<platform::OutputFile> file(std::move(*created));
    std::shared_ptr<platform::InputFile> held;
    // Whatever went wrong, the output is not a translated file: it goes,
    // closed first (Windows removes an open file only when it is closed).
    const auto drop = [&](std::unexpected<std::string> failure) {
        held.reset();
        file.reset();
        static_cast<void>(system_.remove_file(output));
        return failure;
    };
    const auto id = file->id();
    if (!id) return drop(cannot_write(id.error()));
    // Not held, the file is read again once it is in place.
    held = hold(output, *id);

    platform::Md5 md5;
    std::uint64_t fed = 0;
    std::uint64_t written = 0;
    std::optional<std::string> write_error;
    platform::ProcessStreams streams;
    streams.input = payload;
    streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
        if (auto r = system_.write_output(*file, piece); !r) {
            write_error = r.error();
            return r;
        }
        md5.update(piece);
        written += piece.size();
        if (progress) progress(fed, written);
        return {};
    };
    streams.on_input = [&](std::uint64_t n) {
        fed = n;
        if (progress) progress(fed, written);
    };
    const auto run =
        system_.run_process(*program, {"-d", "-c", "-B", kSourceBuffer, "-s", *from}, streams);

    if (write_error) return drop(cannot_write(*write_error));
    if (!run) return drop(cannot_run(run.error()));
    if (run->exit_code != 0)
        return drop(fail("xdelta3 falló al aplicar el parche a " + target_name + ".\n" +
                         platform::utf8_lossy(run->standard_error)));
    if (auto r = file->close(); !r) return drop(cannot_write(r.error()));
    return DecodedFile{digest_text(md5.finish()), written, *id, std::move(held)};
}

}  // namespace engine
