/*
 * Writes and reads the record of a trash move under way as "key=value" lines. format_trash_record
 * spells each field, text percent-encoded and the stage by name. parse_trash_record splits the
 * text line by line, each key once, then decodes every value and checks its shape before filling
 * the record.
 */
#include "platform/trash_record.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace brisklet::platform {
namespace {

constexpr std::string_view kInfoHeader = "[Trash Info]\n";
constexpr std::array<std::string_view, 4> kStageNames = {"info", "link", "aside", "done"};

// The table index is taken as the TrashStage value, so the names must stay in the enum's order:
// "aside" gives 2.
std::optional<TrashStage> stage_named(std::string_view name) {
    for (std::size_t i = 0; i < kStageNames.size(); ++i)
        if (kStageNames[i] == name) return static_cast<TrashStage>(i);
    return std::nullopt;
}

// An absolute path without NUL whose last part is one name.
bool is_place(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
    // The path starts with '/', so find_last_of always finds one and +1 stays in range. A path
    // ending in '/' leaves an empty name and fails.
    return is_single_entry_name(path.substr(path.find_last_of('/') + 1));
}

// Every "%" followed by two hexadecimal digits; nothing when an escape is cut short.
std::optional<std::string> strict_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present. In "a%4" the '%' at 1 needs 3 < 3, so the text is refused
        // rather than kept as it is.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Any byte may come out, NUL included. The callers' checks reject NUL where a path, name
        // or text must not hold one.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Each number has one spelling: no leading zero, and at most 20 digits, the length of the
    // largest 64-bit value. from_chars still refuses a 20-digit value that overflows.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool is_single_entry_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::string format_trash_record(const TrashRecord& record) {
    return "format=2\ntrash=" + percent_encode(record.trash, "/") + "\ndevice=" + std::to_string(record.device) +
           "\ninode=" + std::to_string(record.inode) + "\nentry=" + percent_encode(record.entry) +
           "\nwritten=" + percent_encode(record.written) + "\nstage=" +
           std::string(kStageNames[static_cast<std::size_t>(record.stage)]) + "\nplace=" +
           percent_encode(record.place, "/") + "\nitem=" + std::to_string(record.item) +
           "\naside=" + percent_encode(record.aside) + "\n";
}

std::optional<TrashRecord> parse_trash_record(std::string_view text) {
    if (text.size() > kTrashRecordMaxBytes) return std::nullopt;
    static constexpr std::array<std::string_view, 10> kKeys = {"format", "trash",   "device", "inode", "entry",
                                                               "written", "stage", "place",  "item",  "aside"};
    std::array<std::optional<std::string_view>, kKeys.size()> values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its newline, as a write cut short leaves it, makes the whole record
        // nothing.
        if (end == std::string_view::npos) return std::nullopt;  // every line ends
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        std::size_t index = 0;
        while (index < kKeys.size() && kKeys[index] != key) ++index;
        // An unknown key or a key seen twice refuses the record. An empty value is kept and judged
        // below.
        if (index == kKeys.size() || values[index]) return std::nullopt;
        values[index] = line.substr(equals + 1);
    }
    for (const auto& value : values)
        if (!value) return std::nullopt;
    if (*values[0] != "2") return std::nullopt;
    TrashRecord record;
    const auto trash = strict_decode(*values[1]);
    const auto device = decimal(*values[2]);
    const auto inode = decimal(*values[3]);
    const auto entry = strict_decode(*values[4]);
    const auto written = strict_decode(*values[5]);
    const auto stage = stage_named(*values[6]);
    const auto place = strict_decode(*values[7]);
    const auto item = decimal(*values[8]);
    const auto aside = strict_decode(*values[9]);
    if (!trash || !device || !inode || !entry || !written || !stage || !place || !item || !aside) return std::nullopt;
    if (!trash->starts_with('/') || trash->find('\0') != std::string::npos) return std::nullopt;
    if (!is_single_entry_name(*entry)) return std::nullopt;
    if (!written->starts_with(kInfoHeader) || written->find('\0') != std::string::npos) return std::nullopt;
    if (!is_place(*place)) return std::nullopt;
    // An aside name must be one entry with something after the prefix: ".brisklet-aside-" alone
    // fails.
    const bool aside_named = is_single_entry_name(*aside) && aside->starts_with(kTrashAsidePrefix) &&
                             aside->size() > kTrashAsidePrefix.size();
    // The aside stage requires the name, and every other stage requires the value to be empty, so
    // a stray aside name refuses the record.
    if ((*stage == TrashStage::aside) ? !aside_named : !aside->empty()) return std::nullopt;
    record.trash = *trash;
    record.device = *device;
    record.inode = *inode;
    record.entry = *entry;
    record.written = *written;
    record.stage = *stage;
    record.place = *place;
    record.item = *item;
    record.aside = *aside;
    return record;
}

}  // namespace brisklet::platform
