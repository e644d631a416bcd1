#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace brisklet::testing {

using PathGroups = std::set<std::set<std::string>>;

// The groups that jdupes or fdupes print for `command`: paths one a line, groups split by empty lines.
inline PathGroups duplicate_tool_groups(const std::string& command) {
    PathGroups out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::set<std::string> group;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        if (s.empty()) {
            if (!group.empty()) out.insert(group);
            group.clear();
        } else {
            group.insert(s);
        }
    }
    if (!group.empty()) out.insert(group);
    ::pclose(p);
    return out;
}

}  // namespace brisklet::testing
