#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/args.h"
#include "modules/disk_usage/shared.h"

namespace brisklet::modules::disk_usage {

// path, open, reveal, trash and preview of one node of the finished scan. The paths answered
// (path, preview) are page paths (core/page_path.h), so a name that is not UTF-8 comes back whole.
// All but path first ask whether the node's drive answers, and open, reveal and trash do their
// work off the calling thread within the action deadline; either failing answers
// "error.disk.not_answering" ("error.disk.trash_not_answering" for trash). No lock is held while the file system is asked; trash takes the node
// out of the tree only after a move in time, and only from the scan it was asked of.
Result<Json> node_action(DiskUsageShared& shared, std::string_view method, std::uint32_t node);

// {} when `path` (a page path) names the file `preview` last handed out, else
// "error.search.not_shown".
Result<Json> check_shown(DiskUsageShared& shared, std::string_view path);

// Paths equal component by component: "/" is the only separator; repeated separators and "."
// components do not count; names compare byte for byte.
bool same_shown_path(std::string_view a, std::string_view b);

// The tiles of one folder with the place and kind totals of its subtree.
Result<Json> treemap(DiskUsageShared& shared, TreemapArgs args);

// A treemap coordinate: rounded to two decimals in single precision, null when not finite.
Json tile_number(float value);

}  // namespace brisklet::modules::disk_usage
