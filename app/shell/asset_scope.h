#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "core/result.h"

namespace brisklet::shell {

// The files the asset scheme may serve: empty at start, each admitted one at a time while the
// program runs. Paths are compared after resolving links, so no spelling reaches another file.
class AssetScope {
public:
    // Admits one existing regular file; "error.asset.scope" with `detail` otherwise.
    Status admit(const std::filesystem::path& path);
    // The admitted file that an asset request path names ("/" + the percent-encoded absolute
    // path or page path), or nothing.
    std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

private:
    mutable std::mutex lock_;
    std::set<std::filesystem::path> admitted_;
};

}  // namespace brisklet::shell
