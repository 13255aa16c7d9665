#include "engine/decoder.h"

#include <cstring>

#include "patchset/embedded.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr const char* kStagingFolder = "hm2_parche_es";

// True when `path` is a file holding exactly `bytes`.
bool holds(const std::string& path, std::span<const std::byte> bytes) {
    const auto size = platform::file_size(path);
    if (!size || *size != bytes.size() || platform::is_directory(path)) return false;
    const auto content = platform::read_file(path);
    return content && content->size() == bytes.size() &&
           std::memcmp(content->data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

std::string DeltaDecoder::staging_dir() {
    const std::string dir = platform::join_path(platform::temp_directory(), kStagingFolder);
    static_cast<void>(platform::ensure_private_directory(dir));
    return dir;
}

Result<std::string> DeltaDecoder::prepare_decoder() {
    const std::string dir = platform::join_path(platform::temp_directory(), kStagingFolder);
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

Result<std::string> DeltaDecoder::stage_payload(const std::string& staging,
                                                const std::string& payload_name) {
    const auto payload = patchset::find_payload(payload_name);
    if (!payload) return fail("Falta el parche embebido para " + payload_name + ".");
    const std::string path = platform::join_path(staging, payload_name);
    if (auto r = system_.write_file(path, *payload, false); !r)
        return fail("No se pudo preparar " + payload_name + ": " + r.error());
    return path;
}

Result<void> DeltaDecoder::run_decoder(const std::string& target_name, const std::string& decoder,
                                       const std::string& source, const std::string& payload,
                                       const std::string& output) {
    static_cast<void>(system_.remove_file(output));
    const auto run = system_.run_process(decoder, {"-d", "-f", "-s", source, payload, output});
    if (!run) return fail("No se pudo ejecutar xdelta3 para " + target_name + ": " + run.error());
    if (run->exit_code == 0) return {};
    return fail("xdelta3 falló al aplicar el parche a " + target_name + ".\n" +
                platform::utf8_lossy(run->standard_error));
}

}  // namespace engine
