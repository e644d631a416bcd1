/*
 * Turns nodes of a scan tree into the JSON rows and records the disk-usage views send, and sorts
 * files into kinds by extension. Each row builder reads the node and its path once and asks the
 * PathMarks callbacks for the protected flag and the system tag. ring_json does the same,
 * recursively, for a subtree snapshot. node_is_attached and names_below_root check and name a
 * node's place under the root, while children_rows and ring_minimum bound how much is shown.
 */
#include "modules/disk_usage/views.h"

#include <array>
#include <limits>

#include "core/text.h"

namespace brisklet::modules::disk_usage {

namespace {

struct KindRow {
    FileKind kind;
    std::string_view extensions;  // space-separated, lower case
};

// Rows are tried in this order and the first match wins. Words are lower case because the
// extension is lowered before the lookup.
constexpr std::array<KindRow, 8> kKinds{{
    {FileKind::video, "mp4 mov mkv avi wmv flv webm m4v mpg mpeg ts mts m2ts 3gp vob rmvb rm mxf braw r3d"},
    {FileKind::image,
     "jpg jpeg png gif bmp tif tiff heic heif webp avif jxl raw cr2 cr3 nef arw dng orf rw2 raf psd psb ai svg ico exr "
     "kra xcf sketch fig"},
    {FileKind::audio, "mp3 wav flac aac m4a ogg opus wma aif aiff ape mid midi caf logicx"},
    {FileKind::archive, "zip rar 7z tar gz tgz bz2 tbz2 xz txz zst lz4 lzma cab sit"},
    {FileKind::installer,
     "msi msix msixbundle appx appxbundle dmg pkg mpkg iso img vhd vhdx vmdk vdi qcow2 apk aab ipa xip deb rpm "
     "appimage wim esd ova"},
    {FileKind::document, "pdf doc docx xls xlsx ppt pptx key pages numbers txt md rtf epub mobi csv odt ods odp wps et dps"},
    {FileKind::program, "exe dll so dylib lib a o obj pdb jar war class wasm pyc dex node rlib rmeta"},
    {FileKind::data,
     "db sqlite sqlite3 mdb accdb pst ost edb safetensors gguf ckpt pt pth onnx h5 tflite npy npz parquet bak vmem "
     "vmsn sav"},
}};

// Matches whole words between single spaces, so "mp" never matches "mp4". For example, with "mp4
// mov" and "mov", "mp4" fails, the prefix up to the space is dropped, and the last word, with no
// space after it, matches.
bool list_holds(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        const std::size_t cut = list.find(' ');
        if (list.substr(0, cut) == word) return true;
        if (cut == std::string_view::npos) break;
        list.remove_prefix(cut + 1);
    }
    return false;
}

std::string text_of(std::string_view name) { return utf8_lossy(name); }

// With no path, or no test to ask, the node counts as protected.
bool is_protected(const std::optional<std::filesystem::path>& path, const PathMarks& marks) {
    return !path || !marks.is_protected || marks.is_protected(*path);
}

// Null when there is no path, no tag function, or the function gives no tag.
Json system_of(const std::optional<std::filesystem::path>& path, const PathMarks& marks) {
    if (!path || !marks.system_tag) return nullptr;
    const auto tag = marks.system_tag(*path);
    return tag ? Json(*tag) : Json(nullptr);
}

}  // namespace

// Indexed by the enum's value, so this order must follow FileKind's declaration.
std::string_view file_kind_name(FileKind kind) {
    static constexpr std::array<std::string_view, 10> kNames{"video",    "image",   "audio", "archive", "installer",
                                                             "document", "program", "data",  "other",   "small"};
    return kNames[static_cast<std::size_t>(kind)];
}

// Only the text after the last dot counts: "backup.tar.gz" gives "gz", an archive. ".bashrc" gives
// "bashrc", which is other, and "name." has an empty extension, also other. A bucket is small
// whatever its name.
FileKind file_kind(std::uint8_t node_type, std::string_view name) {
    if (node_type == scan::kKindBucket) return FileKind::small;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::other;
    const std::string extension = ascii_lower(name.substr(dot + 1));
    if (extension.empty()) return FileKind::other;
    for (const KindRow& row : kKinds)
        if (list_holds(row.extensions, extension)) return row.kind;
    return FileKind::other;
}

std::string_view node_kind_name(std::uint8_t node_type) {
    switch (node_type) {
        case scan::kKindFolder: return "dir";
        case scan::kKindFile: return "file";
        case scan::kKindBucket: return "small_files";
        default: return "others";
    }
}

// The chain's first entry is left out, so a node one level down gives one name.
std::vector<std::string> names_below_root(const scan::ScanTree& tree, std::uint32_t id) {
    std::vector<std::string> names;
    const auto chain = tree.ancestors(id);
    for (std::size_t i = 1; i < chain.size(); ++i) names.push_back(chain[i].first);
    return names;
}

// A node is attached when following parents ends at id 0. The walk stops after count + 1 steps, so
// a cycle such as 1→2→1 in a table of three nodes ends false instead of looping. A parentless node
// other than 0, or a parent id out of range, is detached.
bool node_is_attached(const scan::ScanTree& tree, std::uint32_t id) {
    const std::uint32_t count = tree.node_count();
    if (id >= count) return false;
    std::uint32_t at = id;
    // Parent links lead upwards; a table of n nodes has no longer chain.
    for (std::uint32_t steps = 0; steps <= count; ++steps) {
        const auto parent = tree.node(at).parent;
        if (!parent) return at == 0;
        if (*parent >= count) return false;
        at = *parent;
    }
    return false;
}

Json child_row(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks) {
    const scan::ScanNode node = tree.node(id);
    const auto path = tree.path_of(id);
    return {{"id", id},
            {"name", text_of(node.name)},
            {"kind", node_kind_name(node.kind)},
            {"size", node.size},
            {"items", node.items},
            {"modified", node.modified},
            {"has_children", !node.children.empty()},
            {"denied", node.denied},
            {"protected", is_protected(path, marks)},
            {"system", system_of(path, marks)}};
}

// Folders have no file type, so "type" stays null for them. The display path is empty text when
// the tree gives none.
Json node_record(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks) {
    const scan::ScanNode node = tree.node(id);
    const auto path = tree.path_of(id);
    Json type = nullptr;
    if (node.kind != scan::kKindFolder) type = file_kind_name(file_kind(node.kind, node.name));
    return {{"id", id},
            {"name", text_of(node.name)},
            {"kind", node_kind_name(node.kind)},
            {"path", text_of(tree.display_path(id).value_or(""))},
            {"size", node.size},
            {"items", node.items},
            {"modified", node.modified},
            {"protected", is_protected(path, marks)},
            {"type", type},
            {"system", system_of(path, marks)}};
}

Json file_row(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks) {
    const scan::ScanNode node = tree.node(id);
    const auto path = tree.path_of(id);
    return {{"id", id},
            {"path", text_of(tree.display_path(id).value_or(""))},
            {"size", node.size},
            {"modified", node.modified},
            {"protected", is_protected(path, marks)},
            {"type", file_kind_name(file_kind(node.kind, node.name))},
            {"system", system_of(path, marks)}};
}

// Recurses once per level of the subtree. A node without an id gets a null "id".
Json ring_json(const scan::SubtreeNode& node) {
    Json children = Json::array();
    for (const auto& child : node.children) children.push_back(ring_json(child));
    return {{"id", node.id ? Json(*node.id) : Json(nullptr)},
            {"name", text_of(node.name)},
            {"kind", node_kind_name(node.kind)},
            {"size", node.size},
            {"children", std::move(children)}};
}

// Taking min(limit, children left) before adding keeps offset + limit from wrapping. For example,
// 10 children with offset 8 and limit 5 give end 10, rows 8 and 9; an offset of 10 or more gives
// no rows.
Json children_rows(const scan::ScanTree& tree, std::uint32_t id, std::uint64_t offset, std::uint64_t limit,
                   const PathMarks& marks) {
    Json rows = Json::array();
    const auto children = tree.node(id).children;
    if (offset >= children.size()) return rows;
    const std::uint64_t end = std::min<std::uint64_t>(children.size(), offset + std::min(limit, children.size() - offset));
    for (std::uint64_t i = offset; i < end; ++i) rows.push_back(child_row(tree, children[i], marks));
    return rows;
}

// Computed in double and truncated: a size of 1,000,000 gives 6000, and a size of 100 gives 0.6,
// so 0. A size of 0 gives 0.
std::uint64_t ring_minimum(std::uint64_t size) {
    const double minimum = static_cast<double>(size) * 0.006;
    if (!(minimum > 0)) return 0;
    if (minimum >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(minimum);
}

}  // namespace brisklet::modules::disk_usage
