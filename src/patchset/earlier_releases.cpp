/*
 * Turns the embedded list of earlier releases into digests attached to the patch targets. Parsing
 * goes entry by entry and stops at the first fault, so a caller gets either the whole list or an
 * error that says where it went wrong. The finished list is sorted with the same version
 * comparison the header offers, and the step that hands digests to targets relies on that order
 * without sorting again. No state is kept between calls.
 */
#include "patchset/earlier_releases.h"

#include <algorithm>
#include <cstddef>
#include <set>

#include "patchset/embedded.h"
#include "patchset/strict_json.h"

namespace patchset {
namespace {

using nlohmann::json;
using platform::fail;
using platform::Result;

constexpr const char* kList = "earlierReleases";

// The test for emptiness matters because all_of is true of an empty range. An empty part, as in
// "1..2", is therefore compared as text and comes before any other part.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1, 0 or 1 as part `a` comes before, with or after part `b`.
int compare_part(std::string_view a, std::string_view b) {
    if (all_digits(a) && all_digits(b)) {
        // Numbers of any length: leading zeros dropped, then the longer one
        // is the larger, then digit by digit.
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        // Without leading zeros, length decides first: "010" against "9" becomes "10" against "9",
        // two digits against one, so 1. Nothing is converted to an integer, so no part can
        // overflow.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    // Reached by text parts and by numbers of equal length, for which text order is also numeric
    // order.
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Cuts the first part off `rest` and moves `rest` past the dot: "1.9.4" yields "1" and leaves
// "9.4". Without a dot `rest` becomes empty, which is what ends the loop in version_newer.
std::string_view next_part(std::string_view& rest) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

// One entry of the list, at `pointer`.
Result<EarlierRelease> release_at(const JsonDocument& doc, const json& entry,
                                  const std::string& pointer, std::size_t index) {
    const std::string which = "entry " + std::to_string(index) + " of \"" + kList + "\"";
    if (!entry.is_object())
        return fail(doc.describe_at_start(pointer, which + " must be an object"));
    EarlierRelease release;
    const auto version = entry.find("version");
    // A missing member has no position of its own, so the error is placed by the entry that should
    // hold it.
    if (version == entry.end())
        return fail(doc.describe_at_end(pointer, which + " lacks \"version\""));
    if (!version->is_string() || version->get<std::string>().empty())
        return fail(doc.describe_at_start(
            pointer + "/version", "\"version\" of " + which + " must be a non-empty string"));
    release.version = version->get<std::string>();
    const auto table = entry.find("expectedPatchedMd5");
    if (table == entry.end())
        return fail(doc.describe_at_end(pointer, which + " lacks \"expectedPatchedMd5\""));
    if (!table->is_object())
        return fail(
            doc.describe_at_start(pointer + "/expectedPatchedMd5",
                                  "\"expectedPatchedMd5\" of " + which + " must be an object"));
    for (const auto& [key, value] : table->items()) {
        if (!value.is_string())
            return fail(doc.describe_at_start(
                pointer + "/expectedPatchedMd5/" + key,
                "the digest of \"" + key + "\" in " + which + " must be a string"));
        release.digests[key] = value.get<std::string>();
    }
    return release;
}

}  // namespace

bool version_newer(std::string_view a, std::string_view b) {
    for (;;) {
        if (a.empty() || b.empty()) return !a.empty() && b.empty();
        const int c = compare_part(next_part(a), next_part(b));
        if (c != 0) return c > 0;
    }
}

Result<EarlierReleases> parse_earlier_releases(std::string_view text) {
    auto doc = read_strict_json(text, [](const std::string&) { return false; });
    if (!doc) return fail(doc.error());
    if (!doc->root.is_object())
        return fail(doc->describe_at_start("", "the document is not an object"));
    const auto list = doc->root.find(kList);
    if (list == doc->root.end())
        return fail(doc->describe_at_end("", std::string("member \"") + kList + "\" is missing"));
    if (!list->is_array())
        return fail(doc->describe_at_start(
            std::string("/") + kList, std::string("member \"") + kList + "\" must be an array"));
    EarlierReleases out;
    std::set<std::string> versions;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string pointer = std::string("/") + kList + "/" + std::to_string(i);
        auto release = release_at(*doc, (*list)[i], pointer, i);
        if (!release) return fail(release.error());
        // Compares the exact text, so "1.9" and "1.09" may both be listed although neither counts
        // as newer.
        if (!versions.insert(release->version).second)
            return fail(doc->describe_at_start(
                pointer + "/version", "version \"" + release->version + "\" is listed twice"));
        out.push_back(std::move(*release));
    }
    // Stable, so versions that tie, such as "1.9" and "1.09", keep their order in the document.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return version_newer(a.version, b.version);
    });
    return out;
}

EarlierReleases load_earlier_releases() {
    const auto bytes = embedded_earlier_json();
    auto releases =
        parse_earlier_releases({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // The error text is dropped here, so a caller cannot tell a malformed list from an empty one.
    return releases ? std::move(*releases) : EarlierReleases{};
}

// Appends in the order of `releases`, so newest first holds only for a sorted list, and a second
// call would add the same digests again. Releases without the target's key add nothing.
void add_earlier_digests(std::vector<PatchTarget>& targets, const EarlierReleases& releases) {
    for (auto& t : targets) {
        for (const auto& r : releases) {
            if (const auto it = r.digests.find(t.key); it != r.digests.end())
                t.earlier_digests.push_back({r.version, it->second});
        }
    }
}

}  // namespace patchset
