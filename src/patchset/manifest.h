#pragma once
// The patch carried in the executable: the manifest data.json, the digests of
// the patched files, and the targets formed from both. Nothing here keeps
// state; every load parses the embedded text again.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace patchset {

struct PatchManifest {
    struct InfoFields {
        std::string PatchVersion;
    };
    struct FilesInfoFields {
        std::vector<std::string> ListOriFiles;
        std::vector<std::string> ListXdeltaFiles;
        std::vector<std::string> ListMd5Files;
    };
    InfoFields Info;
    FilesInfoFields FilesInfo;
};

// Target key -> digest of the patched file.
using PatchedDigestTable = std::unordered_map<std::string, std::string>;

// What an earlier release of the translation made of one game file.
struct EarlierDigest {
    std::string version;
    std::string digest;
};

// One game file that the patch changes.
struct PatchTarget {
    std::string key;            // last component of the relative path
    std::string relative_path;  // as the manifest writes it, '\\' between components
    std::string original_digest;
    std::optional<std::string> patched_digest;
    std::string payload_name;  // last component of the payload path
    // The earlier releases' translations of it, newest first (none when the
    // release lists no earlier one).
    std::vector<EarlierDigest> earlier_digests;
};

// The manifest in `text`, or a description of what is wrong with it, with its
// line and column. Unknown members are skipped; a repeated member, a missing
// or ill-typed required member, or a digest or payload list shorter than the
// file list makes the document malformed.
platform::Result<PatchManifest> parse_manifest(std::string_view text);

// The "expectedPatchedMd5" table in `text`; a key that occurs twice takes the
// later digest.
platform::Result<PatchedDigestTable> parse_patched_digests(std::string_view text);

// The embedded manifest, or what makes it unusable: "embedded data.json
// malformed: " and the reader's description of the fault with its line and
// column. The entry point checks the manifest once, at start-up on the main
// thread, and ends the process there when it is malformed; nothing below it
// ends the process.
platform::Result<PatchManifest> read_embedded_manifest();

// The embedded digest table; empty when the document is malformed.
PatchedDigestTable load_patched_digests();

// One target per entry of ListOriFiles, in order.
std::vector<PatchTarget> patch_targets(const PatchManifest& manifest,
                                       const PatchedDigestTable& digests);

// The last component of a manifest path, '\\' and '/' both separating; the
// whole text when there is no last component (empty, or ending in "..").
std::string target_key(std::string_view path);

}  // namespace patchset
