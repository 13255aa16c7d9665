#include "location/app_manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/keyvalues.h"

namespace location {

namespace {

// Far above any manifest Steam writes (a few KiB, even with many depots),
// and small enough to read whole.
constexpr std::uint64_t kManifestLimit = 1u << 20;

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// A numeric member: nothing when absent, else its number, or the error when
// it is a block or not a decimal that fits `limit`.
platform::Result<std::optional<std::uint64_t>> number_member(
    const platform::KeyValues& state, std::string_view key,
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    const platform::KeyValues* member = state.find(key);
    if (member == nullptr) return std::nullopt;
    const auto n = member->value ? decimal(*member->value) : std::nullopt;
    if (!n || *n > limit) return platform::fail(std::string(key) + " is not a decimal number");
    return n;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Two names as the file system compares them.
bool same_name(std::string_view a, std::string_view b) {
    if (!platform::paths_ignore_case()) return a == b;
    return std::ranges::equal(a, b,
                              [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool is_separator(char c) {
    return c == '/' || c == platform::path_separator();
}

// `path` split at its last separator: the folder before it (separators at its
// end dropped) and the last component. A path with no separator has no
// folder.
struct Split {
    std::string_view folder;
    std::string_view name;
};
std::optional<Split> split_last(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    const auto separator = std::find_if(path.rbegin(), path.rend(), is_separator);
    if (separator == path.rend()) return std::nullopt;
    const std::size_t cut = static_cast<std::size_t>(path.rend() - separator) - 1;
    std::string_view folder = path.substr(0, cut);
    const std::string_view name = path.substr(cut + 1);
    while (folder.size() > 1 && is_separator(folder.back())) folder.remove_suffix(1);
    return Split{folder, name};
}

// The digits of a name "appmanifest_<digits>.acf", or nothing.
std::optional<std::string_view> manifest_digits(std::string_view name) {
    constexpr std::string_view prefix = "appmanifest_", suffix = ".acf";
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!same_name(name.substr(0, prefix.size()), prefix) ||
        !same_name(name.substr(name.size() - suffix.size()), suffix))
        return std::nullopt;
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 || !all_digits(digits)) return std::nullopt;
    return digits;
}

bool names_a_build(const std::string& target, const std::string& buildid) {
    return !target.empty() && target != "0" && target != buildid;
}

}  // namespace

platform::Result<AppManifest> parse_app_manifest(std::string_view text) {
    auto parsed = platform::parse_keyvalues(text);
    if (!parsed) return platform::fail(std::move(parsed.error()));
    const platform::KeyValues* state = parsed->find("AppState");
    if (state == nullptr || state->value) return platform::fail("no AppState block");

    AppManifest manifest;
    const auto appid = state->text("appid");
    if (!appid || appid->size() > 10 || !all_digits(*appid))
        return platform::fail("appid missing or not 1 to 10 digits");
    manifest.appid = *appid;
    const auto installdir = state->text("installdir");
    if (!installdir || installdir->empty()) return platform::fail("installdir missing or empty");
    manifest.installdir = *installdir;

    // Each member read as a number, and where it goes; the build ids are
    // kept as text, which is how they are compared and shown.
    std::string* const as_text[] = {&manifest.buildid, &manifest.target_build_id};
    std::uint64_t* const as_number[] = {&manifest.state_flags, &manifest.bytes_to_download,
                                        &manifest.bytes_downloaded, &manifest.bytes_to_stage,
                                        &manifest.bytes_staged};
    constexpr std::array<std::string_view, 2> text_keys = {"buildid", "TargetBuildID"};
    constexpr std::array<std::string_view, 5> number_keys = {
        "StateFlags", "BytesToDownload", "BytesDownloaded", "BytesToStage", "BytesStaged"};
    for (std::size_t i = 0; i < text_keys.size(); ++i) {
        auto n = number_member(*state, text_keys[i]);
        if (!n) return platform::fail(std::move(n.error()));
        if (*n) *as_text[i] = *state->text(text_keys[i]);
    }
    for (std::size_t i = 0; i < number_keys.size(); ++i) {
        auto n = number_member(*state, number_keys[i]);
        if (!n) return platform::fail(std::move(n.error()));
        *as_number[i] = n->value_or(0);
    }
    auto updated = number_member(*state, "LastUpdated", std::numeric_limits<std::int64_t>::max());
    if (!updated) return platform::fail(std::move(updated.error()));
    if (*updated) manifest.last_updated = static_cast<std::int64_t>(**updated);
    return manifest;
}

std::optional<AppManifest> find_app_manifest(const std::string& game_path) {
    const auto game = split_last(game_path);
    if (!game || game->name.empty()) return std::nullopt;
    const auto common = split_last(game->folder);
    if (!common || !same_name(common->name, "common")) return std::nullopt;
    const auto steamapps = split_last(common->folder);
    if (!steamapps || !same_name(steamapps->name, "steamapps")) return std::nullopt;
    // The library's steamapps folder as the caller wrote it, up to its name.
    const std::string folder(common->folder);

    const auto names = platform::list_folder(folder);
    if (!names) return std::nullopt;
    std::vector<AppManifest> kept;
    for (const std::string& name : *names) {
        const auto digits = manifest_digits(name);
        if (!digits) continue;
        const std::string path = platform::join_path(folder, name);
        // Checked before opening: a link is not followed, and a FIFO or a
        // device at a manifest's name is never opened.
        if (!platform::is_regular_file(path)) continue;
        const auto bytes = platform::read_file(path, kManifestLimit);
        if (!bytes) continue;
        auto manifest = parse_app_manifest(*bytes);
        if (!manifest || manifest->appid != *digits || !same_name(manifest->installdir, game->name))
            continue;
        manifest->path = path;
        kept.push_back(std::move(*manifest));
    }
    if (kept.size() != 1) return std::nullopt;
    return std::move(kept.front());
}

SteamUpdate update_state(const AppManifest& manifest) {
    constexpr std::uint64_t kUnderWay = 1024 | 2097152 | 4194304;
    const bool new_build = names_a_build(manifest.target_build_id, manifest.buildid);
    if ((manifest.state_flags & kUnderWay) != 0) return SteamUpdate::under_way;
    if (new_build && (manifest.bytes_to_download > manifest.bytes_downloaded ||
                      manifest.bytes_to_stage > manifest.bytes_staged))
        return SteamUpdate::under_way;
    if ((manifest.state_flags & 2) != 0 || new_build) return SteamUpdate::pending;
    return SteamUpdate::none;
}

std::string state_flags_words(std::uint64_t flags) {
    if (flags == 0) return "ninguno";
    std::string words;
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t value = std::uint64_t{1} << bit;
        if ((flags & value) == 0) continue;
        if (!words.empty()) words += ", ";
        switch (value) {
            case 2:
                words += "actualización pendiente";
                break;
            case 4:
                words += "instalado";
                break;
            case 1024:
                words += "actualización iniciada";
                break;
            case 2097152:
                words += "preparando archivos";
                break;
            case 4194304:
                words += "aplicando archivos";
                break;
            default:
                words += "bit " + std::to_string(value);
                break;
        }
    }
    return words;
}

std::string spanish_date(std::int64_t unix_time) {
    static constexpr std::array<const char*, 12> kMonths = {
        "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
        "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    // Days since 1970-01-01, rounded down, then the proleptic Gregorian date
    // by eras of 400 years (146097 days), counted from 0000-03-01 so that
    // the leap day ends each year. 64-bit throughout: the calendar types of
    // <chrono> count days in a long, 32 bits on Windows, too few for the
    // whole range of a 64-bit time.
    std::int64_t days = unix_time / 86400;
    if (unix_time % 86400 < 0) --days;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return std::to_string(day) + " de " + kMonths[static_cast<std::size_t>(month - 1)] + " de " +
           std::to_string(year);
}

}  // namespace location
