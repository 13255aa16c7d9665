#pragma once
// What the system says about itself, for the report a player pastes when
// asking for help: read only, never cached, never sent anywhere.
//
// POSIX: the distribution from "/etc/os-release" (PRETTY_NAME, else NAME and
// VERSION), the kernel from uname(2), SteamOS from its ID, a Steam Deck from
// the board's DMI vendor and product ("Valve", "Jupiter" or "Galileo"), the
// language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG; the window is
// WebKitGTK as the window would load it (loading it once, as the window
// does), else the desktop's dialog program, with the version each gives.
// Win32: the version from RtlGetVersion, which the compatibility layer does
// not bend, and the edition, release and update from the registry key
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion"; Wine noted when ntdll
// exports wine_get_version; the user's interface and format languages; the
// window is the WebView2 runtime the window would load, with its version
// ("pv") and where it is installed.

#include <string>
#include <vector>

namespace platform {

struct SystemFacts {
    // "Windows" or "Linux": the executable's own kind.
    std::string executable;
    // "Windows 11 Pro 23H2, compilación 22631.4460" or "Debian GNU/Linux 12
    // (bookworm)"; "desconocido" when the system does not say.
    std::string system;
    // POSIX: "Linux 6.1.0-18-amd64 x86_64". Win32: empty.
    std::string kernel;
    // "SteamOS", "Steam Deck (Jupiter)", "Wine 8.0", each when it is so.
    std::vector<std::string> notes;
    // "LANG=es_ES.UTF-8, LC_MESSAGES=es_ES.UTF-8" or "interfaz es-ES,
    // formato es-ES".
    std::string language;
    // "WebKitGTK 4.1 2.50.1", "WebView2 131.0.2903.146 (estable, por
    // máquina)", "zenity 3.44.0 (sin WebKitGTK: ...)".
    std::string window;
    // The user's home folder ($HOME; %USERPROFILE%) and, where links lead
    // to it from elsewhere (POSIX), its real path too; empty when unset.
    // The report writes paths under it from "~" or "%USERPROFILE%".
    std::vector<std::string> homes;
    // POSIX: the user's login name, which desktops put in the mount points
    // of removable disks (/media/<login>, /run/media/<login>); the report
    // writes it there as "<usuario>". Win32: empty (the profile's long and
    // short 8.3 forms are among `homes`).
    std::string login;
};

SystemFacts system_facts();

}  // namespace platform
