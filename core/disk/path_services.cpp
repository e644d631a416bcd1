#include "core/disk/path_services.h"

namespace brisklet::disk {

SystemFileTagger::SystemFileTagger(std::vector<TagMount> mounts) : mounts_(std::move(mounts)) {}
SystemFileTagger SystemFileTagger::current() { return SystemFileTagger({}); }
std::optional<std::string_view> SystemFileTagger::tag(std::string_view) const { return std::nullopt; }
std::optional<std::string_view> system_file_tag(std::string_view path) { return SystemFileTagger::current().tag(path); }
UserFolders current_user_folders() { return {}; }
std::vector<std::string> parse_user_dirs(std::string_view, std::string_view) { return {}; }
ProtectedRoots protected_roots(const UserFolders&) { return {}; }
ProtectedRoots current_protected_roots() { return protected_roots(current_user_folders()); }
bool is_protected_path(std::string_view, const ProtectedRoots&) { return true; }
bool is_protected_path(std::string_view path) { return is_protected_path(path, current_protected_roots()); }

}  // namespace brisklet::disk
