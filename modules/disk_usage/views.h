#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/scan/scan_tree.h"

namespace brisklet::modules::disk_usage {

enum class FileKind : std::uint8_t { video, image, audio, archive, installer, document, program, data, other, small };

std::string_view file_kind_name(FileKind kind);
// The kind of a node by its name's last extension (ASCII case ignored); a bucket is `small`.
FileKind file_kind(std::uint8_t node_type, std::string_view name);
// "dir", "file", "small_files" or "others".
std::string_view node_kind_name(std::uint8_t node_type);

// A node id is valid only while its parent links lead to the root.
bool node_is_attached(const scan::ScanTree& tree, std::uint32_t id);
// The names from below the root down to the node.
std::vector<std::string> names_below_root(const scan::ScanTree& tree, std::uint32_t id);

// The path tests the rows carry; built once per call.
struct PathMarks {
    std::function<bool(const std::filesystem::path&)> is_protected;
    std::function<std::optional<std::string>(const std::filesystem::path&)> system_tag;
};

Json child_row(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks);
Json node_record(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks);
Json file_row(const scan::ScanTree& tree, std::uint32_t id, const PathMarks& marks);
Json ring_json(const scan::SubtreeNode& node);

// The child rows at positions offset .. offset + limit - 1; the end saturates.
Json children_rows(const scan::ScanTree& tree, std::uint32_t id, std::uint64_t offset, std::uint64_t limit,
                   const PathMarks& marks);
// The smallest ring slice shown: 0.6% of the node's size, saturating.
std::uint64_t ring_minimum(std::uint64_t size);

}  // namespace brisklet::modules::disk_usage
