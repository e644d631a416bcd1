#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The record of one process in /proc/<pid>/stat, split into its parts.
namespace brisklet::platform {

struct ProcStat {
    int pid = 0;
    // Between the first '(' and the last ')': a command name may hold anything, spaces,
    // parentheses and line breaks included.
    std::string_view name;
    // The fields after the name, from field 3 (the state) on, as proc(5) numbers them.
    std::vector<std::string_view> fields;

    // Field `field` (numbered as in proc(5), 3 or more) as a number; nothing when it is missing
    // or not a number.
    std::optional<std::uint64_t> number(std::size_t field) const;
};

// Views into `text`; nothing without a positive pid before the '(' and a ')' after it.
std::optional<ProcStat> split_proc_stat(std::string_view text);

}  // namespace brisklet::platform
