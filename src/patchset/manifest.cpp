/*
 * Turns the JSON texts embedded in the executable into the list of files to patch. Both parsers
 * hand their text to the strict reader, then check presence and type of what they need through
 * shared helpers, which place each fault by JSON pointer. The first fault found ends a parse, and
 * its text travels up as the error. The manifest's three lists are parallel, so their lengths are
 * checked at parse time and the later join can index them without checks. That join looks up
 * patched digests by the key that target_key derives from a path.
 */
#include "patchset/manifest.h"

#include "patchset/embedded.h"
#include "patchset/strict_json.h"

namespace patchset {
namespace {

using nlohmann::json;
using platform::fail;
using platform::Result;

// The view shares the memory of `bytes`, so it is good only as long as those bytes are.
std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const char* type_word(json::value_t type) {
    switch (type) {
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        default:
            return "a different type";
    }
}

// The member `name` of the object at `pointer`, which must have `type`.
Result<const json*> member(const JsonDocument& doc, const json& object, const std::string& pointer,
                           const std::string& name, json::value_t type) {
    // The pointer returned on success leads into `doc.root`, so the document must outlive it.
    const auto it = object.find(name);
    // A missing member has no position of its own, so the fault is placed where the enclosing
    // object ends.
    if (it == object.end())
        return fail(doc.describe_at_end(pointer, "member \"" + name + "\" is missing"));
    if (it->type() != type)
        return fail(doc.describe_at_start(pointer + "/" + name,
                                          "member \"" + name + "\" must be " + type_word(type)));
    return &*it;
}

Result<std::vector<std::string>> string_list(const JsonDocument& doc, const json& object,
                                             const std::string& pointer, const std::string& name) {
    auto list = member(doc, object, pointer, name, json::value_t::array);
    if (!list) return fail(list.error());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        const json& entry = (**list)[i];
        if (!entry.is_string())
            return fail(doc.describe_at_start(
                pointer + "/" + name + "/" + std::to_string(i),
                "entry " + std::to_string(i) + " of \"" + name + "\" must be a string"));
        out.push_back(entry.get<std::string>());
    }
    return out;
}

Result<const json*> root_object(const JsonDocument& doc) {
    if (!doc.root.is_object())
        return fail(doc.describe_at_start("", "the document is not an object"));
    return &doc.root;
}

}  // namespace

Result<PatchManifest> parse_manifest(std::string_view text) {
    // No object may repeat a member here, so a second "Info", for example, fails the parse instead
    // of replacing the first.
    auto doc = read_strict_json(text, [](const std::string&) { return false; });
    if (!doc) return fail(doc.error());
    auto root = root_object(*doc);
    if (!root) return fail(root.error());

    auto files = member(*doc, **root, "", "FilesInfo", json::value_t::object);
    if (!files) return fail(files.error());
    auto info = member(*doc, **root, "", "Info", json::value_t::object);
    if (!info) return fail(info.error());

    PatchManifest m;
    auto version = member(*doc, **info, "/Info", "PatchVersion", json::value_t::string);
    if (!version) return fail(version.error());
    m.Info.PatchVersion = (*version)->get<std::string>();

    auto ori = string_list(*doc, **files, "/FilesInfo", "ListOriFiles");
    if (!ori) return fail(ori.error());
    auto xdelta = string_list(*doc, **files, "/FilesInfo", "ListXdeltaFiles");
    if (!xdelta) return fail(xdelta.error());
    auto md5 = string_list(*doc, **files, "/FilesInfo", "ListMd5Files");
    if (!md5) return fail(md5.error());
    // Only a shorter list is refused: with 3 original files, 2 digests fail, while 4 pass and the
    // fourth is never used by patch_targets.
    for (const auto& [name, list] :
         {std::pair{"ListXdeltaFiles", &*xdelta}, {"ListMd5Files", &*md5}}) {
        if (list->size() < ori->size())
            return fail(doc->describe_at_start(
                std::string("/FilesInfo/") + name,
                std::string("\"") + name + "\" has " + std::to_string(list->size()) +
                    " entries, fewer than the " + std::to_string(ori->size()) +
                    " of \"ListOriFiles\""));
    }
    // The moves come last because the length check above still reads all three lists.
    m.FilesInfo.ListOriFiles = std::move(*ori);
    m.FilesInfo.ListXdeltaFiles = std::move(*xdelta);
    m.FilesInfo.ListMd5Files = std::move(*md5);
    return m;
}

Result<PatchedDigestTable> parse_patched_digests(std::string_view text) {
    auto doc = read_strict_json(
        text, [](const std::string& pointer) { return pointer == "/expectedPatchedMd5"; });
    if (!doc) return fail(doc.error());
    auto root = root_object(*doc);
    if (!root) return fail(root.error());
    auto table = member(*doc, **root, "", "expectedPatchedMd5", json::value_t::object);
    if (!table) return fail(table.error());
    PatchedDigestTable out;
    // A repeated key has already been settled by the reader, which overwrites the earlier value,
    // so each key comes up once here.
    for (const auto& [key, value] : (*table)->items()) {
        if (!value.is_string())
            return fail(doc->describe_at_start("/expectedPatchedMd5/" + key,
                                               "the digest of \"" + key + "\" must be a string"));
        out[key] = value.get<std::string>();
    }
    return out;
}

Result<PatchManifest> read_embedded_manifest() {
    auto manifest = parse_manifest(as_text(embedded_data_json()));
    if (!manifest) return fail("embedded data.json malformed: " + manifest.error());
    return manifest;
}

PatchedDigestTable load_patched_digests() {
    auto table = parse_patched_digests(as_text(embedded_patched_json()));
    // The error text is dropped: with an empty table, every target simply ends up without a
    // patched digest.
    return table ? std::move(*table) : PatchedDigestTable{};
}

// Entry i of each list describes the same file. The digest and payload lists must be at least as
// long as ListOriFiles, which parse_manifest ensures; a manifest built otherwise must keep to this
// too.
std::vector<PatchTarget> patch_targets(const PatchManifest& manifest,
                                       const PatchedDigestTable& digests) {
    const auto& files = manifest.FilesInfo;
    std::vector<PatchTarget> out;
    out.reserve(files.ListOriFiles.size());
    for (std::size_t i = 0; i < files.ListOriFiles.size(); ++i) {
        PatchTarget t;
        t.relative_path = files.ListOriFiles[i];
        t.key = target_key(t.relative_path);
        t.original_digest = files.ListMd5Files[i];
        // A key absent from the table is no error and leaves `patched_digest` unset. Files of the
        // same name in different folders share a key, and so a digest.
        if (const auto it = digests.find(t.key); it != digests.end()) t.patched_digest = it->second;
        t.payload_name = target_key(files.ListXdeltaFiles[i]);
        out.push_back(std::move(t));
    }
    return out;
}

std::string target_key(std::string_view path) {
    // Windows path rules: separators at the end and "." steps are no
    // components; a path whose last step is "..", or that has nothing but a
    // drive or root, has no file name, so its whole text serves as the key.
    std::string_view rest = path;
    // Each further pass works on a shorter text, so the loop ends. For "a\b.bin\.\" the first pass
    // strips the last separator and drops the "." step, and the second finds "b.bin".
    for (;;) {
        while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
        const std::size_t cut = rest.find_last_of("\\/");
        const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (last == "." && cut != std::string_view::npos) {
            rest = rest.substr(0, cut);
            continue;
        }
        // Only a text without separators can be a bare drive: "C:\" is stripped to "C:" and comes
        // back whole, as "C:\".
        const bool drive = cut == std::string_view::npos && last.size() == 2 && last[1] == ':';
        if (last.empty() || last == "." || last == ".." || drive) return std::string(path);
        if (cut == std::string_view::npos && last.size() > 2 && last[1] == ':')
            return std::string(last.substr(2));  // "C:name" names "name" in the drive's folder
        return std::string(last);
    }
}

}  // namespace patchset
