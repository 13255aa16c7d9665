#pragma once
// Runs the carried xdelta3 to turn one original file and one payload into the
// translated file. The decoder and the payloads are written into a staging
// folder in the user's temporary folder, "hm2_parche_es", which outlives the
// process and is shared by every install the user runs.
//
// The staged decoder is run only when its content is the carried decoder: a
// file of the same length but other bytes is rewritten first. On POSIX the
// staging folder must be private to the user (mode 0700, a real folder of the
// user's own), since the program staged there is then run.

#include <string>

#include "engine/system.h"
#include "platform/result.h"

namespace engine {

class DeltaDecoder {
public:
    explicit DeltaDecoder(RealSystem& system = real_system()) : system_(system) {}

    // The staging folder's path, created if missing. A failure to create it
    // is not reported here; it shows as a failed write into it.
    std::string staging_dir();

    // The staged decoder's full path, or "No se pudo preparar xdelta3: {}".
    platform::Result<std::string> prepare_decoder();

    // Writes the payload `payload_name` into `staging` (on every call) and
    // returns its path, or "Falta el parche embebido para {}." /
    // "No se pudo preparar {}: {}".
    platform::Result<std::string> stage_payload(const std::string& staging,
                                                const std::string& payload_name);

    // Deletes a stale `output`, runs `decoder -d -f -s source payload output`
    // and succeeds when it exits with 0. Otherwise
    // "No se pudo ejecutar xdelta3 para {}: {}" or
    // "xdelta3 falló al aplicar el parche a {}.\n{}" with the decoder's whole
    // standard error (invalid UTF-8 shown as U+FFFD).
    platform::Result<void> run_decoder(const std::string& target_name, const std::string& decoder,
                                       const std::string& source, const std::string& payload,
                                       const std::string& output);

private:
    RealSystem& system_;
};

}  // namespace engine
