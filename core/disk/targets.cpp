#include "core/disk/targets.h"

namespace brisklet::disk {

std::string folder_target_id(std::string_view) { return "folder_000000000000"; }
std::string path_hash12(std::string_view) { return "000000000000"; }
ScanTarget folder_target(std::string_view path) { return {folder_target_id(path), std::string(path), kSmallFileLimit, false, std::string(path), std::nullopt, false}; }
std::string cloud_slug(std::string_view) { return "disk"; }
std::vector<ScanTarget> find_cloud_roots(const std::vector<CloudCandidate>&, const platform::PlaceSystem&) { return {}; }
std::vector<CloudCandidate> cloud_candidates(const platform::PlaceSystem&) { return {}; }
std::vector<ScanTarget> drive_targets(const platform::PlaceSystem&) { return {}; }
std::vector<ScanTarget> special_roots(const platform::PlaceSystem&) {
    return {ScanTarget{"startup_disk", "/", kSmallFileLimit, false, "/", std::nullopt, false}};
}
std::vector<ScanTarget> special_roots() { return special_roots(platform::system_places()); }
std::vector<TargetEntry> target_entries(const std::vector<std::string>&, const platform::PlaceSystem& system) {
    std::vector<TargetEntry> out;
    for (auto& t : special_roots(system)) out.push_back({t, false});
    return out;
}
std::vector<TargetEntry> target_entries(const std::vector<std::string>& saved) { return target_entries(saved, platform::system_places()); }
std::optional<VolumeSpace> disk_free_space(std::string_view) { return std::nullopt; }
bool fast_scan_applies(const ScanTarget&) { return false; }
bool fast_scan_applies(const ScanTarget&, const std::function<bool(std::string_view)>&) { return false; }
Json target_rows(const std::vector<TargetEntry>&) { return Json::array(); }
Json target_rows(const std::vector<TargetEntry>&, const std::function<std::optional<VolumeSpace>(std::string_view)>&,
                 const std::function<bool(const ScanTarget&)>&) { return Json::array(); }

}  // namespace brisklet::disk
