#pragma once
// The earlier releases of the translation that the carried release knows:
// the third document, "earlier.json", beside data.json and patched.json.
//
//   {"earlierReleases": [{"version": "1.9.4",
//                         "expectedPatchedMd5": {"a036": "…", …}}, …]}
//
// A game file holding one of these digests is an earlier translation, which
// install updates from the file's backup. Nothing here keeps state; every
// load parses the embedded text again.

#include <string>
#include <string_view>
#include <vector>

#include "patchset/manifest.h"
#include "platform/result.h"

namespace patchset {

struct EarlierRelease {
    std::string version;
    PatchedDigestTable digests;  // target key -> digest of that release's file
};

// Newest first (by `version_newer`).
using EarlierReleases = std::vector<EarlierRelease>;

// The releases in `text`, newest first, or what is wrong with it, with its
// line and column. Unknown members are skipped; a repeated member, a missing
// or ill-typed member, an empty version, or a version that occurs twice
// makes the document malformed.
platform::Result<EarlierReleases> parse_earlier_releases(std::string_view text);

// The embedded list; empty when the document is malformed (the build checks
// it, so only a bypassed check gets here), which leaves the installer as it
// is without earlier releases.
EarlierReleases load_earlier_releases();

// Whether version `a` is later than `b`: dot-separated parts compared in
// turn, as numbers where both are digits only and as text otherwise; a
// version that goes on where the other ends ("1.9.4.1" after "1.9.4") is the
// later one.
bool version_newer(std::string_view a, std::string_view b);

// Gives each target the digests the earlier releases had for its key, newest
// release first.
void add_earlier_digests(std::vector<PatchTarget>& targets, const EarlierReleases& releases);

}  // namespace patchset
