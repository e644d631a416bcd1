#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisklet::config {

// The shell's own operations that pages may invoke, each open to a list of window-label patterns
// ("*" at the end matches any rest). The application's own commands are not governed here.
struct PermissionTable {
    struct Operation {
        std::string area;
        std::string name;
        std::vector<std::string> windows;
    };
    std::vector<Operation> allowed;

    // Whether a page in the window with this label may run "area.name".
    bool allows(std::string_view window_label, std::string_view area, std::string_view name) const;
    std::size_t count_in(std::string_view area) const;
};

// The one capability: the default sets of nine areas for "main", "peek", "quick" and "break-*".
PermissionTable default_permissions();

// Whether a label matches a pattern of the table.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace brisklet::config
