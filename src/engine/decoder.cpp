#include "engine/decoder.h"

#include <cstring>
#include <optional>

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "engine/scratch_file.h"
#include "patchset/embedded.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

// The decoder's source buffer (-B), 16 MiB. The payloads' copies from the
// original run nearly in order, so a buffer this size holds what each
// window reads; xdelta3's default (64 MiB) costs it twice the CPU time on a
// game file of 186 MB (about 0.5 s instead of 0.25 s here, the memory for
// the larger buffer faulted in and filled) and 50 MB more memory. A payload
// that reads its source out of order is decoded all the same, with more
// reads of the source.
constexpr const char* kSourceBuffer = "16777216";

// The most of the decoder's standard error that a message shows: its end,
// where the decoder says what went wrong.
constexpr std::size_t kErrorShown = 64 * 1024;

// True when `path` is a file holding exactly `bytes`, runnable by its owner.
bool is_staged(SystemInterface& system, const std::string& path, std::span<const std::byte> bytes) {
    const auto size = system.file_size(path);
    if (!size || *size != bytes.size() || !platform::is_executable(path)) return false;
    const auto content = platform::read_file(path);
    return content && content->size() == bytes.size() &&
           std::memcmp(content->data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

// The decoder's standard error as a message shows it: valid UTF-8, and only
// its last kErrorShown bytes when it is longer, saying so.
std::string shown_error(const std::string& standard_error) {
    if (standard_error.size() <= kErrorShown) return platform::utf8_lossy(standard_error);
    std::size_t start = standard_error.size() - kErrorShown;
    // Not in the middle of a character: UTF-8 continuation bytes are skipped.
    while (start < standard_error.size() &&
           (static_cast<unsigned char>(standard_error[start]) & 0xC0) == 0x80)
        ++start;
    return "[… salida de error recortada: se muestran sus últimos " +
           std::to_string(standard_error.size() - start) + " de " +
           std::to_string(standard_error.size()) + " bytes]\n" +
           platform::utf8_lossy(std::string_view(standard_error).substr(start));
}

std::string staging_path() {
    return platform::join_path(platform::temp_directory(),
                               platform::per_user_name(layout::kStagingFolder));
}

std::string staged_decoder_path(const std::string& staging) {
    return platform::join_path(staging, platform::executable_name(layout::kDecoderStem));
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
    const std::string path = staged_decoder_path(dir);
    const auto decoder = patchset::decoder_executable();
    // A staged decoder without its execute bit is written again, runnable.
    if (is_staged(system_, path, decoder)) return path;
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
                                              const DecodeProgress& progress,
                                              const std::function<bool()>& stop) {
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
    // Whatever went wrong, the output is not a translated file: it goes,
    // closed first (Windows removes an open file only when it is closed).
    ScratchFile scratch(system_, output);
    const auto drop = [&](std::unexpected<std::string> failure) {
        file.reset();
        scratch.discard();
        return failure;
    };
    const auto id = file->id();
    if (!id) return drop(cannot_write(id.error()));
    // Not pinned, the file is read again once it is in place.
    auto pinned = pin_file(output, *id);

    platform::Md5 md5;
    std::uint64_t fed = 0;
    std::uint64_t written = 0;
    std::optional<std::string> write_error;
    // The decoded file is flushed before it takes the game file's name: its
    // bytes are sent to the disk as they come, so that the flush finds
    // little left to write and the disk works beside the decoder.
    static constexpr std::uint64_t kWritebackEvery = 8u << 20;
    std::uint64_t unsent = 0;
    platform::ProcessStreams streams;
    streams.input = payload;
    bool stopped = false;
    streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
        if (stop && stop()) {
            stopped = true;
            return fail(std::string("stopped"));
        }
        if (auto r = system_.write_output(*file, piece); !r) {
            write_error = r.error();
            return r;
        }
        md5.update(piece);
        written += piece.size();
        unsent += piece.size();
        if (unsent >= kWritebackEvery) {
            file->start_writeback();
            unsent = 0;
        }
        if (progress) progress(fed, written);
        return {};
    };
    streams.on_input = [&](std::uint64_t n) {
        fed = n;
        if (progress) progress(fed, written);
    };
    const auto run =
        system_.run_process(*program, {"-d", "-c", "-B", kSourceBuffer, "-s", *from}, streams);

    if (stopped) return drop(fail("Se detuvo la descodificación de " + target_name + "."));
    if (write_error) return drop(cannot_write(*write_error));
    if (!run) return drop(cannot_run(run.error()));
    if (run->exit_code != 0 || run->signal != 0) {
        std::string message = "xdelta3 falló al aplicar el parche a " + target_name + ".\n" +
                              shown_error(run->standard_error);
        if (run->signal != 0) {
            if (!message.ends_with('\n')) message += '\n';
            message += "xdelta3 terminó por la señal " + std::to_string(run->signal) + ".";
        }
        return drop(fail(message));
    }
    file->start_writeback();
    if (auto r = file->close(); !r) return drop(cannot_write(r.error()));
    const auto digest = md5.finish();
    if (!digest) return drop(cannot_write(digest.error()));
    scratch.keep();
    return DecodedFile{digest_text(*digest), written, *id, std::move(pinned)};
}

}  // namespace engine
