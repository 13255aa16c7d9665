#pragma once
// Runs the carried xdelta3 to turn one original file and one payload into the
// translated file. The decoder is written into a staging folder in the user's
// temporary folder ("hm2_parche_es", on POSIX followed by "-" and the user's
// id), which outlives the process and is shared by every install the user
// runs. Payloads never touch the disk: each is fed to the decoder's standard
// input straight from the executable's image, and the decoder's standard
// output is written to the decoded file by the installer, hashed as it goes.
//
// The staged decoder is run only when its content is the carried decoder: a
// file of the same length but other bytes, or one its owner may not run, is
// rewritten first. On POSIX the
// staging folder must be private to the user (mode 0700, a real folder of the
// user's own), since the program staged there is then run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/system.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

// What a decode wrote: the MD5 of exactly the bytes written, their count,
// and which file they went to, pinned open (when it could be) so that the file
// found at a path later can be told to be that one.
struct DecodedFile {
    std::string digest;
    std::uint64_t size = 0;
    platform::FileId id;
    std::shared_ptr<platform::InputFile> pinned;
};

// Called as a decode goes, on the decoding thread: the payload's bytes fed
// to the decoder so far and the bytes of output written so far. Both only
// grow.
using DecodeProgress = std::function<void(std::uint64_t payload_fed, std::uint64_t output_written)>;

// The staging folder's path in the user's temporary folder; nothing is
// created.
std::string staging_path();
// The staged decoder's path in the staging folder `staging`.
std::string staged_decoder_path(const std::string& staging);

class DeltaDecoder {
public:
    explicit DeltaDecoder(SystemInterface& system = real_system()) : system_(system) {}

    // The staging folder's path, created if missing. A failure to create it
    // is not reported here; it shows as a failed write into it.
    std::string staging_dir();

    // The staged decoder's full path, or "No se pudo preparar xdelta3: {}".
    platform::Result<std::string> prepare_decoder();

    // The bytes of the payload `payload_name` as carried, or
    // "Falta el parche embebido para {}.".
    static platform::Result<std::span<const std::byte>> find_payload(
        const std::string& payload_name);

    // Deletes a stale `output`, runs `decoder -d -c -B 16777216 -s SOURCE`
    // (both paths made absolute) with `payload` on its standard input and writes its
    // standard output to `output`, a file created afresh. Succeeds when the
    // decoder exits with 0 and every byte was written. Otherwise
    // "No se pudo ejecutar xdelta3 para {}: {}",
    // "xdelta3 falló al aplicar el parche a {}.\n{}" with the decoder's
    // standard error (invalid UTF-8 shown as U+FFFD; of a longer one only its
    // last 64 KiB, after a line saying it was cut) and, for a decoder ended
    // by a signal, a line naming the signal; or, when the output
    // cannot be written, "No se pudo escribir {}: {}" (the decoder is then
    // ended at once); a failed run leaves no output file behind. `stop`,
    // when given, is asked as output comes: true ends the decoder at once,
    // and the run fails with "Se detuvo la descodificación de {}.".
    platform::Result<DecodedFile> run_decoder(const std::string& target_name,
                                              const std::string& decoder, const std::string& source,
                                              std::span<const std::byte> payload,
                                              const std::string& output,
                                              const DecodeProgress& progress = {},
                                              const std::function<bool()>& stop = {});

private:
    SystemInterface& system_;
};

}  // namespace engine
