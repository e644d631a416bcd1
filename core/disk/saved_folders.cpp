#include "core/disk/saved_folders.h"

namespace brisklet::disk {

bool same_path(std::string_view a, std::string_view b) { return a == b; }
std::vector<std::string> parse_folder_list(std::string_view) { return {}; }
std::vector<std::string> read_folder_list(const std::filesystem::path&) { return {}; }
std::string folder_list_text(const std::vector<std::string>&) { return "[]"; }
void save_folder_list(const std::filesystem::path&, const std::vector<std::string>&) {}
void remember_picked_folder(std::vector<std::string>&, const std::string&) {}
bool retain_other_folders(std::vector<std::string>&, std::string_view) { return false; }

}  // namespace brisklet::disk
