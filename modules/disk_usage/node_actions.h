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
// What needs the tree is done at once; the rest of every action but path asks whether the node's
// drive answers and, for open and reveal, does the file work on the action workers within the
// action deadline: either failing answers "error.disk.not_answering". A trash waits its turn
// among the moves of its drive (trash_moves.h), whatever scan it came from, and answers its
// outcome: it is waited for as long as its work makes progress or its drive answers a look, and
// given up ("error.disk.trash_not_answering", its drive recorded) only when it makes none for the
// no-progress window and a look at its drive then gets no answer ("error.disk.not_answering" for
// the data folder when the drive of the records of moves is the one that does not answer). A press
// on a file found a duplicate carries the copies it was found with. That rest is given back to run once
// the host is unlocked, so that no page call waits behind it. No lock is held while the file
// system is asked; trash takes the node out of the tree only after a real move, and only from the
// scan it was asked of.
CallAnswer begin_node_action(const std::shared_ptr<DiskUsageShared>& shared, std::string_view method,
                             std::uint32_t node);
// The same, its rest run at once.
Result<Json> node_action(const std::shared_ptr<DiskUsageShared>& shared, std::string_view method, std::uint32_t node);

// open and reveal of the file `preview` last handed out, named by the page path it was handed out
// under (as the preview window knows it): the same rest as begin_node_action's; "error.search.not_shown"
// for any other path.
CallAnswer begin_shown_action(const std::shared_ptr<DiskUsageShared>& shared, std::string_view method,
                              std::string_view path);

// Cancels the moves to the trash of `node` of the finished scan that are not yet deciding to
// rename: each answers "error.disk.trash_cancelled" {path} and moves nothing. {cancelled: how many}.
Result<Json> cancel_trash(DiskUsageShared& shared, std::uint32_t node);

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
