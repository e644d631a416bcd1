#include "app/shell/asset_scope.h"

#include <system_error>

#include "app/config/asset_table.h"
#include "core/page_path.h"

namespace brisklet::shell {
namespace fs = std::filesystem;

Status AssetScope::admit(const fs::path& path) {
    if (!path.is_absolute()) return Message("error.asset.scope").with("detail", "not an absolute path");
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return Message("error.asset.scope").with("detail", ec.message());
    if (!fs::is_regular_file(real, ec)) return Message("error.asset.scope").with("detail", "not a file");
    std::lock_guard guard(lock_);
    admitted_.insert(real);
    return {};
}

std::optional<fs::path> AssetScope::resolve(std::string_view request_path) const {
    if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    // The page may name the file by its page path, a "file://" URI when its bytes are not UTF-8.
    const fs::path asked(path_from_page(config::percent_decode(request_path)));
    if (!asked.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(asked, ec);
    if (ec) return std::nullopt;
    std::lock_guard guard(lock_);
    if (admitted_.count(real) == 0) return std::nullopt;
    return real;
}

}  // namespace brisklet::shell
