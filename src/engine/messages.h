#pragma once
// The install's messages that more than one step gives.

#include <cstddef>
#include <string>

namespace engine {

// "{key} no coincide con la versión original esperada."
std::string not_original(const std::string& key);
// "No se pudo hacer copia de seguridad de {key}: {error}"
std::string backup_failed(const std::string& key, const std::string& error);
// "{key} quedó con un hash distinto del esperado. No lances el juego."
std::string wrong_result(const std::string& key);
// "No se pudo escribir {key}: {error}"
std::string cannot_write(const std::string& key, const std::string& error);
// A failure met while the targets are walked, with the count of files
// applied before it: "{message}\nSe aplicaron {applied} archivo(s) antes del
// fallo; pulsa «Restaurar original» y vuelve a intentarlo."
std::string with_failure_suffix(const std::string& message, std::size_t applied);

}  // namespace engine
