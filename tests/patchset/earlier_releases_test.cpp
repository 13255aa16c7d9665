/*
 * Checks the reading of the earlier-releases document, the comparison of version strings, and the
 * copy of the document that the build carries. Literal JSON goes through parse_earlier_releases,
 * which gives either a list or a description of the fault, and version_newer is called directly on
 * pairs. The last test takes the carried document through load_earlier_releases and
 * add_earlier_digests onto the targets made from the manifest. The tests share no state and need
 * no order.
 */
#include "patchset/earlier_releases.h"

#include <gtest/gtest.h>

#include "engine/file_helpers.h"
#include "patchset/embedded.h"
#include "support/test_support.h"

namespace patchset {
namespace {

// The text lists 1.9.3, 1.10.0, 1.9.4 and the result must read 1.10.0, 1.9.4, 1.9.3, so document
// order is not kept. Comparing as plain text would put 1.10.0 last. The unknown members "Notes"
// and "Other" are passed over, and a release without digests is accepted.
TEST(ParseEarlierReleases, ReadsEachReleaseNewestFirst) {
    const auto r = parse_earlier_releases(
        "{\r\n\"earlierReleases\": [\r\n"
        R"({"version": "1.9.3", "expectedPatchedMd5": {"a036": "33", "a021": "31"}},)"
        R"({"version": "1.10.0", "expectedPatchedMd5": {}, "Notes": [1, {"x": 2}]},)"
        R"({"version": "1.9.4", "expectedPatchedMd5": {"a036": "44"}})"
        "\r\n], \"Other\": null}\r\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].version, "1.10.0");
    EXPECT_EQ((*r)[1].version, "1.9.4");
    EXPECT_EQ((*r)[2].version, "1.9.3");
    EXPECT_EQ((*r)[2].digests, (PatchedDigestTable{{"a036", "33"}, {"a021", "31"}}));
    // An empty array is a valid document with no releases, unlike a missing member, which is
    // refused below.
    const auto none = parse_earlier_releases(R"({"earlierReleases": []})");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST(ParseEarlierReleases, RefusesWhatIsNotTheDocument) {
    struct Case {
        const char* text;
        const char* error;  // the start of the description
    };
    // The faults go from the outermost value inwards, and entries are counted from 0. An empty
    // version and a numeric one share a single description.
    const Case cases[] = {
        {"[]", "the document is not an object at line 1, column 1"},
        {"{}", "member \"earlierReleases\" is missing at line 1, column 2"},
        {R"({"earlierReleases": {}})", "member \"earlierReleases\" must be an array"},
        {R"({"earlierReleases": ["1.9.4"]})", "entry 0 of \"earlierReleases\" must be an object"},
        {R"({"earlierReleases": [{"expectedPatchedMd5": {}}]})",
         "entry 0 of \"earlierReleases\" lacks \"version\""},
        {R"({"earlierReleases": [{"version": "", "expectedPatchedMd5": {}}]})",
         "\"version\" of entry 0 of \"earlierReleases\" must be a non-empty string"},
        {R"({"earlierReleases": [{"version": 194, "expectedPatchedMd5": {}}]})",
         "\"version\" of entry 0 of \"earlierReleases\" must be a non-empty string"},
        {R"({"earlierReleases": [{"version": "1"}]})",
         "entry 0 of \"earlierReleases\" lacks \"expectedPatchedMd5\""},
        {R"({"earlierReleases": [{"version": "1", "expectedPatchedMd5": []}]})",
         "\"expectedPatchedMd5\" of entry 0 of \"earlierReleases\" must be an object"},
        {R"({"earlierReleases": [{"version": "1", "expectedPatchedMd5": {"a036": 1}}]})",
         "the digest of \"a036\" in entry 0 of \"earlierReleases\" must be a string"},
        {R"({"earlierReleases": [{"version": "1", "expectedPatchedMd5": {"a": "1", "a": "2"}}]})",
         "duplicate member \"a\""},
        {R"({"earlierReleases": [{"version": "1", "expectedPatchedMd5": {}},)"
         R"({"version": "1", "expectedPatchedMd5": {}}]})",
         "version \"1\" is listed twice"},
        {R"({"earlierReleases": []} [])", "parse error"},
    };
    for (const auto& c : cases) {
        const auto r = parse_earlier_releases(c.text);
        ASSERT_FALSE(r) << c.text;
        // Most cases leave out the position that may follow the description, so only the start is
        // compared.
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.text << "\n" << r.error();
    }
}

TEST(VersionNewer, ComparesPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Parts compare by numeric value: 10 beats 9, and 1.09 equals 1.9, so neither is newer
    // whichever comes first. When the shared parts are equal, the longer version is newer. The
    // 21-digit number does not fit in 64 bits, yet must still compare as larger than 99.
    const Case cases[] = {
        {"1.9.5", "1.9.4", true},      {"1.9.4", "1.9.5", false},
        {"1.10.0", "1.9.9", true},     {"1.9.4.1", "1.9.4", true},
        {"1.9.4", "1.9.4.1", false},   {"1.9.4", "1.9.4", false},
        {"2", "1.99", true},           {"1.09", "1.9", false},
        {"1.9", "1.09", false},        {"1.9b", "1.9a", true},
        {"1.9.4-beta", "1.9.4", true}, {"100000000000000000001", "99", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

// The sample release the tests carry lists its earlier release, 1.9.4, with
// the digests of the files the sample's earlier translation holds.
TEST(EmbeddedEarlierReleases, TheSampleListsItsEarlierRelease) {
    const auto releases = load_earlier_releases();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].version, "1.9.4");
    const auto& paths = testing_support::sample_relative_paths();
    // With the sizes equal, finding a digest for each path below also rules out entries for files
    // the sample lacks.
    ASSERT_EQ(releases[0].digests.size(), paths.size());
    for (const auto& relative : paths) {
        const std::string key = target_key(relative);
        // The digest is computed from the sample file itself, so changing that file without the
        // document fails here.
        const auto digest = engine::file_md5(testing_support::sample_file("earlier", relative));
        ASSERT_TRUE(digest) << relative;
        EXPECT_EQ(releases[0].digests.at(key), *digest) << key;
    }
    // The targets are not const because add_earlier_digests fills them in place.
    auto targets = patch_targets(*read_embedded_manifest(), load_patched_digests());
    add_earlier_digests(targets, releases);
    for (const auto& t : targets) {
        ASSERT_EQ(t.earlier_digests.size(), 1u) << t.key;
        EXPECT_EQ(t.earlier_digests[0].version, "1.9.4");
    }
    // The document keeps its CRLF line ends: it is the release's bytes.
    const auto text = embedded_earlier_json();
    EXPECT_NE(std::string(reinterpret_cast<const char*>(text.data()), text.size()).find("\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace patchset
