/*
 * Parses HTTP Range headers for asset answers and builds multi-range bodies. `asset_range` handles
 * one "bytes=" range. It answers 200 with the whole file for a missing, unreadable or listed
 * header, 416 for a range past the end, and otherwise 206 capped at kMaxRangeBytes. `asset_ranges`
 * handles lists, keeping at most kMaxRanges parts within kMaxRangeBytes in total.
 * `byteranges_body` lays the parts out with their headers and reads each one through the caller's
 * reader.
 */
#include "app/shell/asset_range.h"

#include <algorithm>
#include <charconv>

namespace brisklet::shell {
namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // `from_chars` takes digits only, so a sign, inner spaces or trailing text refuse the number,
    // and a value beyond 64 bits fails.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

AssetRange whole(std::uint64_t size) { return AssetRange{200, 0, size, {}}; }

// One "a-b", "a-" or "-n" of a "bytes=" header, within a file of `size` bytes.
struct OneRange {
    enum { kUnreadable, kPastEnd, kWithin } kind = kUnreadable;
    std::uint64_t start = 0, end = 0;  // end inclusive
};

OneRange one_range(std::string_view spec, std::uint64_t size) {
    const auto dash = spec.find('-');
    // A spec without a dash is unreadable, which callers treat as no usable range.
    if (dash == std::string_view::npos) return {};
    const std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
    if (first.empty()) {
        const auto suffix = number(last);
        if (!suffix) return {};
        // A suffix of 0, or any suffix on an empty file, selects no byte and counts as past the
        // end.
        if (*suffix == 0 || size == 0) return {OneRange::kPastEnd};
        // A suffix longer than the file selects the whole file: "-500" of 200 bytes gives 0 to
        // 199, while "-50" gives 150 to 199.
        return {OneRange::kWithin, size - std::min(*suffix, size), size - 1};
    }
    const auto from = number(first);
    if (!from) return {};
    // An open end "a-" reads as the largest value and is clamped to the last byte below.
    const auto to = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last);
    // An end before its start, such as "9-3", is unreadable rather than past the end.
    if (!to || *to < *from) return {};
    if (*from >= size) return {OneRange::kPastEnd};
    // A start inside the file keeps the range, cut at the last byte: "100-999" of 200 bytes gives
    // 100 to 199.
    return {OneRange::kWithin, *from, std::min(*to, size - 1)};
}

// The ranges of a "bytes=" header, or nullopt when it is none.
std::optional<std::string_view> byte_ranges(std::optional<std::string_view> range_header) {
    if (!range_header) return std::nullopt;
    std::string_view spec = trim(*range_header);
    constexpr std::string_view kUnit = "bytes=";
    // After trimming, the header must begin with exactly lowercase "bytes=".
    if (spec.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    return trim(spec.substr(kUnit.size()));
}

std::string content_range(std::uint64_t start, std::uint64_t length, std::uint64_t size) {
    // `start + length - 1` is the inclusive last byte: start 100, length 100 and size 200 give
    // "bytes 100-199/200".
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

}  // namespace

AssetRange asset_range(std::optional<std::string_view> range_header, std::uint64_t size) {
    const auto spec = byte_ranges(range_header);
    // A list is not answered here: the whole file is returned with 200, as for a missing or
    // non-bytes header.
    if (!spec || spec->find(',') != std::string_view::npos) return whole(size);
    const OneRange range = one_range(*spec, size);
    if (range.kind == OneRange::kUnreadable) return whole(size);
    if (range.kind == OneRange::kPastEnd) return AssetRange{416, 0, 0, "bytes */" + std::to_string(size)};
    // The answer is capped at kMaxRangeBytes counted from the start, and the range's own end can
    // only shorten it.
    const std::uint64_t end = std::min(range.end, range.start + kMaxRangeBytes - 1);
    const std::uint64_t length = end - range.start + 1;
    return AssetRange{206, range.start, length, content_range(range.start, length, size)};
}

std::optional<std::vector<AssetPart>> asset_ranges(std::optional<std::string_view> range_header, std::uint64_t size) {
    auto spec = byte_ranges(range_header);
    // Only a header containing a comma is a list; a single range gives nullopt, as does a missing
    // header.
    if (!spec || spec->find(',') == std::string_view::npos) return std::nullopt;
    std::vector<AssetPart> parts;
    std::uint64_t left = kMaxRangeBytes;
    bool full = false;
    std::string_view rest = *spec;
    while (true) {
        const auto comma = rest.find(',');
        const OneRange range = one_range(trim(rest.substr(0, comma)), size);
        // One unreadable part voids the whole list, while a part past the end is skipped.
        if (range.kind == OneRange::kUnreadable) return std::nullopt;
        // Once the list is full, later parts are still parsed, so an unreadable one still voids
        // it, but none is added.
        if (range.kind == OneRange::kWithin && !full) {
            // A part shrinks to the bytes left: with 10 left, a 30-byte part keeps 10 and fills
            // the list.
            const std::uint64_t length = std::min(range.end - range.start + 1, left);
            parts.push_back({range.start, length});
            left -= length;
            full = left == 0 || parts.size() == kMaxRanges;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // The list is empty when every part lies past the end.
    return parts;
}

std::optional<std::string> byteranges_body(const std::vector<AssetPart>& parts, std::uint64_t size,
                                           std::string_view mime_type, std::string_view boundary,
                                           const PartReader& read) {
    const auto head = [&](const AssetPart& part) {
        return std::string("--").append(boundary).append("\r\nContent-Type: ").append(mime_type)
            .append("\r\nContent-Range: ").append(content_range(part.start, part.length, size)).append("\r\n\r\n");
    };
    std::vector<std::string> heads;
    heads.reserve(parts.size());
    // The 6 counts the closing delimiter's two leading dashes, two trailing dashes and CRLF; each
    // part then adds its head, its bytes and a CRLF.
    std::uint64_t total = boundary.size() + 6;
    for (const AssetPart& part : parts) total += heads.emplace_back(head(part)).size() + part.length + 2;
    // Sized once and read in place: a body of many parts is megabytes.
    std::string body;
    body.reserve(total);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        body.append(heads[i]);
        const std::size_t at = body.size();
        // The part's room is made first and the reader writes straight into it; fewer bytes than
        // asked drop the whole body.
        body.resize(at + parts[i].length);
        const auto got = read(parts[i].start, parts[i].length, body.data() + at);
        if (!got || *got != parts[i].length) return std::nullopt;
        body.append("\r\n");
    }
    body.append("--").append(boundary).append("--\r\n");
    return body;
}

}  // namespace brisklet::shell

namespace brisklet::shell {

// The policy lets the page load only same-origin and data images, same-origin media and inline
// styles, and sandboxes it; nosniff keeps the browser to the declared type.
std::vector<std::pair<std::string, std::string>> asset_policy_headers(std::string_view /*mime_type*/) {
    return {{"Content-Security-Policy",
             "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox"},
            {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace brisklet::shell
