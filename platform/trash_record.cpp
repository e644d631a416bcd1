#include "platform/trash_record.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace brisklet::platform {
namespace {

constexpr std::string_view kInfoHeader = "[Trash Info]\n";

// Every "%" followed by two hexadecimal digits; nothing when an escape is cut short.
std::optional<std::string> strict_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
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
    return "trash=" + percent_encode(record.trash, "/") + "\ndevice=" + std::to_string(record.device) +
           "\ninode=" + std::to_string(record.inode) + "\nentry=" + percent_encode(record.entry) +
           "\nwritten=" + percent_encode(record.written) + "\n";
}

std::optional<TrashRecord> parse_trash_record(std::string_view text) {
    if (text.size() > kTrashRecordMaxBytes) return std::nullopt;
    static constexpr std::array<std::string_view, 5> kKeys = {"trash", "device", "inode", "entry", "written"};
    std::array<std::optional<std::string_view>, 5> values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        std::size_t index = 0;
        while (index < kKeys.size() && kKeys[index] != key) ++index;
        if (index == kKeys.size() || values[index]) return std::nullopt;
        values[index] = line.substr(equals + 1);
    }
    for (const auto& value : values)
        if (!value) return std::nullopt;
    TrashRecord record;
    const auto trash = strict_decode(*values[0]);
    const auto device = decimal(*values[1]);
    const auto inode = decimal(*values[2]);
    const auto entry = strict_decode(*values[3]);
    const auto written = strict_decode(*values[4]);
    if (!trash || !device || !inode || !entry || !written) return std::nullopt;
    if (!trash->starts_with('/') || trash->find('\0') != std::string::npos) return std::nullopt;
    if (!is_single_entry_name(*entry)) return std::nullopt;
    if (!written->starts_with(kInfoHeader) || written->find('\0') != std::string::npos) return std::nullopt;
    record.trash = *trash;
    record.device = *device;
    record.inode = *inode;
    record.entry = *entry;
    record.written = *written;
    return record;
}

}  // namespace brisklet::platform
