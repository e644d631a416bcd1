#include "app/shell/asset_range.h"

#include <algorithm>
#include <charconv>

namespace brisklet::shell {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

AssetRange whole(std::uint64_t size) { return AssetRange{200, 0, size, {}}; }

}  // namespace

AssetRange asset_range(std::optional<std::string_view> range_header, std::uint64_t size) {
    if (!range_header) return whole(size);
    std::string_view spec = trim(*range_header);
    constexpr std::string_view kUnit = "bytes=";
    if (spec.substr(0, kUnit.size()) != kUnit) return whole(size);
    spec = trim(spec.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole(size);
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole(size);
    const std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
    std::uint64_t start = 0, end = 0;  // end inclusive
    if (first.empty()) {
        const auto suffix = number(last);
        if (!suffix) return whole(size);
        if (*suffix == 0 || size == 0)
            return AssetRange{416, 0, 0, "bytes */" + std::to_string(size)};
        start = size - std::min(*suffix, size);
        end = size - 1;
    } else {
        const auto from = number(first);
        if (!from) return whole(size);
        const auto to = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last);
        if (!to || *to < *from) return whole(size);
        if (*from >= size) return AssetRange{416, 0, 0, "bytes */" + std::to_string(size)};
        start = *from;
        end = std::min(*to, size - 1);
    }
    end = std::min(end, start + kMaxRangeBytes - 1);
    const std::uint64_t length = end - start + 1;
    return AssetRange{206, start, length,
                      "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size)};
}

}  // namespace brisklet::shell

namespace brisklet::shell {

std::vector<std::pair<std::string, std::string>> asset_policy_headers(std::string_view /*mime_type*/) {
    return {{"Content-Security-Policy",
             "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox"},
            {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace brisklet::shell
