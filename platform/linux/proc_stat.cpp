/*
 * Splits text of the form "pid (name) fields..." into a positive pid, the name between the first
 * '(' and the last ')', and the whitespace-separated fields after it. ProcStat::number then reads
 * one of those fields as an unsigned number. The name and fields are views into the given text, so
 * that text must outlive the ProcStat.
 */
#include "platform/proc_stat.h"

#include <charconv>

namespace brisklet::platform {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<std::uint64_t> ProcStat::number(std::size_t field) const {
    // Field numbers count pid and name as 1 and 2, so field 3 is fields[0]; for example, field 14
    // reads fields[11]. Numbers below 3 or past the last field give nothing.
    if (field < 3 || field - 3 >= fields.size()) return std::nullopt;
    const std::string_view text = fields[field - 3];
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that only partly parses, such as "12k", gives nothing rather than 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ProcStat> split_proc_stat(std::string_view text) {
    const auto open = text.find('(');
    // The last ')' is used so that a name which itself contains ')' stays whole.
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view pid = text.substr(0, open);
    while (!pid.empty() && is_space(pid.front())) pid.remove_prefix(1);
    while (!pid.empty() && is_space(pid.back())) pid.remove_suffix(1);
    ProcStat stat;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), stat.pid);
    if (pid.empty() || error != std::errc() || end != pid.data() + pid.size() || stat.pid <= 0) return std::nullopt;
    stat.name = text.substr(open + 1, close - open - 1);
    std::size_t at = close + 1;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at])) ++at;
        if (at > start) stat.fields.push_back(text.substr(start, at - start));
    }
    return stat;
}

}  // namespace brisklet::platform
