/*
 * Builds Spanish failure texts by joining fixed wording with the caller's strings, keeping no
 * state between calls.
 */
#include "engine/messages.h"

namespace engine {

std::string not_original(const std::string& key) {
    return key + " no coincide con la versión original esperada.";
}

// `error` closes the text exactly as given; no full stop is added after it.
std::string backup_failed(const std::string& key, const std::string& error) {
    return "No se pudo hacer copia de seguridad de " + key + ": " + error;
}

std::string wrong_result(const std::string& key) {
    return key + " quedó con un hash distinto del esperado. No lances el juego.";
}

std::string cannot_write(const std::string& key, const std::string& error) {
    return "No se pudo escribir " + key + ": " + error;
}

// Zero gets no special case: `applied` 0 still adds "Se aplicaron 0 archivo(s)" and the restore
// advice.
std::string with_failure_suffix(const std::string& message, std::size_t applied) {
    return message + "\nSe aplicaron " + std::to_string(applied) +
           " archivo(s) antes del fallo; pulsa «Restaurar original» y vuelve a intentarlo.";
}

}  // namespace engine
