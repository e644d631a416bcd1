#include "core/scan/scan_tree.h"

namespace brisklet {

ScanTree::ScanTree(std::filesystem::path root, std::uint32_t node_limit)
    : root_(std::move(root)), node_limit_(node_limit) {}

std::uint32_t ScanTree::node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

}  // namespace brisklet
