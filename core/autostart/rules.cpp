/*
 * Text and file helpers for reading autostart entries: whitespace trimming (ASCII blanks or
 * Unicode White_Space), %VAR% expansion, splitting a command line into its program, path tests,
 * literal tag search over XML, a shell-link target reader, task XML parsing with durations, and
 * sorting by label. The XML helpers search for exact open and close tags with no parser. read_task
 * therefore nests those searches, taking the Triggers and Settings elements first and looking for
 * children only inside them. The byte readers take little-endian values, and the link reader
 * compares each offset with the data length before reading.
 */
#include "core/autostart/rules.h"

#include <algorithm>
#include <system_error>

#include "core/text.h"
#include "platform/file_io.h"

namespace brisklet::autostart {

namespace {

// UTF-8 length of a White_Space character at the start of the text, or 0.
std::size_t space_length(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // The ASCII space and the controls from tab through carriage return (9 to 13) take one byte.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // Multi-byte White_Space characters as UTF-8 sequences; the first one matching the start gives
    // the length.
    static constexpr std::string_view kMulti[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto m : kMulti) {
        if (s.starts_with(m)) return m.size();
    }
    return 0;
}

std::size_t trailing_space_length(std::string_view s) {
    // Tries tails of one, two and three bytes, shortest first, and accepts a tail only when it is
    // exactly one whole space character; no sequence in the table is longer than 3 bytes.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        if (space_length(tail) == n) return n;
    }
    return 0;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Either kind of slash separates, so Windows and Unix paths both give their last component.
std::string_view file_name_of(std::string_view program) {
    auto slash = program.find_last_of("\\/");
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// No bounds are checked here, so callers must make sure at+3 (or at+1 for u16_at) lies inside d.
std::uint32_t u32_at(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}
std::uint16_t u16_at(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}

// UTF-16 to UTF-8 with U+FFFD for unpaired surrogates.
std::string utf8_from_utf16(std::u16string_view units) {
    // A high surrogate followed by a low one is combined: 0xD83D, 0xDE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, which becomes four bytes.
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Reads the digits and designators of one part of a duration into the total.
bool add_duration_part(std::string_view part, bool time_part, std::string& digits, std::uint64_t& total) {
    for (char c : part) {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        if (digits.empty()) return false;
        std::uint64_t unit = 0;
        if (!time_part && c == 'D') unit = 86400;
        else if (!time_part && c == 'W') unit = 604800;
        else if (time_part && c == 'H') unit = 3600;
        else if (time_part && c == 'M') unit = 60;
        else if (time_part && c == 'S') unit = 1;
        else return false;
        std::uint64_t n = 0;
        for (char d : digits) {
            // Each step checks for overflow first (the digit accumulation, the product with the
            // unit, the running sum), so too large a value fails instead of wrapping.
            if (n > (UINT64_MAX - static_cast<std::uint64_t>(d - '0')) / 10) return false;
            n = n * 10 + static_cast<std::uint64_t>(d - '0');
        }
        digits.clear();
        // The n != 0 test keeps the division from dividing by zero.
        if (n != 0 && unit > UINT64_MAX / n) return false;
        if (total > UINT64_MAX - n * unit) return false;
        total += n * unit;
    }
    return true;
}

}  // namespace

// Only space, tab and carriage return are trimmed; a newline is kept.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Leading and trailing runs are removed one whole character at a time, so a multi-byte space is
// never split.
std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = space_length(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

// The name between two '%' signs is looked up. An empty name ("%%"), an unknown name or a value
// that is not valid UTF-8 leaves the whole %...% text as written. A '%' with no closing one is
// copied with the rest, and scanning resumes after each closing '%'.
std::string expand_env_vars(std::string_view text, const EnvLookup& env) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += text.substr(open);
            break;
        }
        std::string name(text.substr(open + 1, close - open - 1));
        std::optional<std::string> value = name.empty() ? std::nullopt : env(name);
        if (value && is_valid_utf8(*value)) out += *value;
        else out += text.substr(open, close - open + 1);
        pos = close + 1;
    }
    return out;
}

// A quoted program ends at the next quote. Otherwise the first ".exe" in any letter case ends it,
// so "C:\Program Files\App\app.exe -x" gives the full path despite its spaces. Failing both, the
// program ends at the first ASCII space.
std::optional<std::string> resolve_program_path(std::string_view command_line) {
    std::string_view text = trim_unicode_space(command_line);
    if (text.empty()) return std::nullopt;
    std::string_view program, args;
    if (text.front() == '"') {
        auto close = text.find('"', 1);
        // An unclosed quote gives no program at all.
        if (close == std::string_view::npos) return std::nullopt;
        program = text.substr(1, close - 1);
        args = text.substr(close + 1);
    } else {
        auto exe = ascii_lower(text).find(".exe");
        if (exe != std::string::npos) {
            program = text.substr(0, exe + 4);
            args = text.substr(exe + 4);
        } else {
            auto space = std::find_if(text.begin(), text.end(), is_ascii_space);
            program = text.substr(0, static_cast<std::size_t>(space - text.begin()));
            args = text.substr(program.size());
        }
    }
    while (!args.empty() && is_ascii_space(args.front())) args.remove_prefix(1);
    std::string name = ascii_lower(file_name_of(program));
    // For rundll32, the program reported is the library it loads: the arguments after any leading
    // quotes, up to the first comma or quote. "rundll32.exe shell32.dll,Control_RunDLL" gives
    // "shell32.dll", and an empty library falls back to rundll32 itself.
    if (name == "rundll32" || name == "rundll32.exe") {
        while (!args.empty() && args.front() == '"') args.remove_prefix(1);
        auto cut = args.find_first_of(",\"");
        std::string_view library = trim_unicode_space(args.substr(0, cut));
        if (!library.empty()) return std::string(library);
    }
    return std::string(program);
}

// Only the program is lowered, so the prefix must already be lower-case to match.
bool under_system_root(std::string_view prefix, std::string_view program) {
    return ascii_lower(program).starts_with(prefix);
}

bool under_distribution_tree(std::string_view program) {
    // Paths under /usr count, except those under /usr/local/.
    if (program.starts_with("/usr/")) return !program.starts_with("/usr/local/");
    return program.starts_with("/bin/") || program.starts_with("/sbin/") || program.starts_with("/lib/");
}

// running_names must hold lower-case file names, since only the program's lowered last component
// is compared.
bool is_program_running(const std::set<std::string>& running_names, std::string_view program) {
    return running_names.contains(ascii_lower(file_name_of(program)));
}

// Drops only the last extension: "a.tar.gz" gives "a.tar", and ".bashrc" leaves an empty name and
// so gives nullopt.
std::optional<std::string> path_file_stem(std::string_view text) {
    std::string_view name = file_name_of(text);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Matches only the literal "<tag>" form, so an element written with attributes is not found. The
// content up to the first closing tag is trimmed but not unescaped.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view tag) {
    std::string open = "<" + std::string(tag) + ">";
    std::string close = "</" + std::string(tag) + ">";
    auto start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    auto end = xml.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(trim_unicode_space(xml.substr(start, end - start)));
}

std::string xml_unescape(std::string_view text, std::string_view entity, char character) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        // An empty entity matches nothing, so the text comes back unchanged instead of the search
        // repeating at the same place.
        auto at = entity.empty() ? std::string_view::npos : text.find(entity, pos);
        if (at == std::string_view::npos) {
            out += text.substr(pos);
            return out;
        }
        out += text.substr(pos, at - pos);
        out += character;
        pos = at + entity.size();
    }
}

// Reads UTF-16 units from the offset until a zero unit or until fewer than two bytes remain; an
// offset past the end gives an empty string.
std::u16string lnk_string_at(std::string_view data, std::uint64_t offset) {
    std::u16string out;
    for (std::uint64_t at = offset; at < data.size() && data.size() - at >= 2; at += 2) {
        std::uint16_t unit = u16_at(data, at);
        if (unit == 0) break;
        out += static_cast<char16_t>(unit);
    }
    return out;
}

// Offsets are added in 64 bits and compared with the length before any read.
std::optional<std::string> lnk_target(std::string_view d) {
    const std::uint64_t len = d.size();
    // Requires at least 24 bytes and a fixed header value before the flags at offset 20 are read.
    if (len < 24 || u32_at(d, 0) != 0x4C) return std::nullopt;
    std::uint32_t flags = u32_at(d, 20);
    std::uint64_t pos = 76;
    if (flags & 1) {
        if (len < 78) return std::nullopt;
        // When flag bit 1 is set, a block whose 16-bit size is stored at 76 is skipped, together
        // with that size field.
        pos = 78 + std::uint64_t{u16_at(d, 76)};
    }
    if (!(flags & 2) || pos + 8 > len) return std::nullopt;
    std::uint32_t header = u32_at(d, pos + 4);
    // The UTF-16 string at the offset read from pos+28 is used only when the header value is at
    // least 0x24 and that offset is non-zero. Otherwise the byte string at the offset from pos+16
    // is read up to its NUL.
    if (header >= 0x24 && pos + 32 <= len && u32_at(d, pos + 28) != 0) {
        return utf8_from_utf16(lnk_string_at(d, pos + u32_at(d, pos + 28)));
    }
    if (pos + 20 > len) return std::nullopt;
    std::uint64_t start = pos + u32_at(d, pos + 16);
    if (start >= len) return std::nullopt;
    auto zero = d.find('\0', start);
    // A start past the end, or no NUL after it, gives nullopt.
    if (zero == std::string_view::npos) return std::nullopt;
    return utf8_lossy(d.substr(start, zero - start));
}

// Parses a duration such as "P1DT2H30M" into 86400 + 7200 + 1800 = 95400 seconds. Years, months
// and fractions fail, and "P" alone gives 0.
std::optional<std::uint64_t> task_interval(std::string_view text) {
    if (!text.starts_with("P")) return std::nullopt;
    text.remove_prefix(1);
    auto t = text.find('T');
    std::string_view date = text.substr(0, t);
    std::string_view time = t == std::string_view::npos ? std::string_view{} : text.substr(t + 1);
    std::string digits;
    std::uint64_t total = 0;
    if (!add_duration_part(date, false, digits, total)) return std::nullopt;
    if (!add_duration_part(time, true, digits, total)) return std::nullopt;
    return total;
}

std::string decode_task_bytes(std::string_view bytes) {
    // A leading FF FE pair marks little-endian UTF-16, which is decoded from byte 2 with an odd
    // trailing byte dropped. Otherwise a UTF-8 byte order mark is removed and the rest is
    // converted lossily.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units;
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) units += static_cast<char16_t>(u16_at(bytes, at));
        return utf8_from_utf16(units);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return utf8_lossy(bytes);
}

TaskInfo read_task(std::string_view text) {
    TaskInfo info;
    std::string triggers = xml_element_text(text, "Triggers").value_or("");
    // The task runs at load if its Triggers hold a logon or boot trigger.
    info.run_at_load = triggers.find("<LogonTrigger") != std::string::npos ||
                       triggers.find("<BootTrigger") != std::string::npos;
    if (auto iv = xml_element_text(triggers, "Interval")) {
        if (auto secs = task_interval(*iv); secs && *secs > 0) info.interval_seconds = secs;
    }
    // DaysInterval is consulted only when Interval is missing or parses to zero.
    if (!info.interval_seconds) {
        if (auto days = xml_element_text(triggers, "DaysInterval")) {
            std::string_view d = *days;
            // Accepts an optional '+' followed by digits only; any other character or an overflow
            // leaves no interval.
            if (d.starts_with("+")) d.remove_prefix(1);
            std::uint64_t n = 0;
            bool ok = !d.empty();
            for (char c : d) {
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    ok = false;
                    break;
                }
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (ok && n <= UINT64_MAX / 86400) info.interval_seconds = n * 86400;
        }
    }
    if (auto settings = xml_element_text(text, "Settings")) {
        // Only an Enabled of exactly "false" after trimming disables the task; without Settings or
        // Enabled, info.enabled keeps its value as constructed.
        info.enabled = xml_element_text(*settings, "Enabled") != std::optional<std::string>("false");
    }
    if (auto command = xml_element_text(text, "Command")) {
        // Replacing &quot; before &amp; keeps a doubly escaped "&amp;quot;" as the literal text
        // "&quot;" instead of decoding it twice.
        info.command = xml_unescape(xml_unescape(*command, "&quot;", '"'), "&amp;", '&');
    }
    return info;
}

EntryFile read_entry(const std::filesystem::path& path, bool follow_link) {
    auto read = platform::read_left_file(
        path, platform::LeftFileRead{.cap = kMaxEntryFileBytes, .deadline = kEntryReadDeadline, .follow_link = follow_link});
    // On refusal there are no bytes, and the reason is the refusal's name.
    if (read.bytes) return EntryFile{std::move(read.bytes), {}};
    return EntryFile{std::nullopt, std::string(platform::left_file_refusal_name(read.refusal))};
}

// Drops the refusal reason.
std::optional<std::string> read_entry_file(const std::filesystem::path& path) { return read_entry(path).bytes; }

std::string program_on_path(const std::string& word, const std::vector<std::filesystem::path>& search_path) {
    // A word containing a slash is kept as given. Otherwise the first directory in search order
    // that holds a regular file of that name wins, and an unfound word is returned bare.
    if (word.find('/') != std::string::npos) return word;
    for (const auto& dir : search_path) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / word, ec)) return (dir / word).string();
    }
    return word;
}

void sort_items(std::vector<AutostartItem>& items) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    // Each label is lowered once into a key paired with its index. stable_sort keeps the input
    // order of labels that are equal after lowering, and the items are then moved into place.
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(unicode_lower(items[i].label), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AutostartItem> sorted;
    sorted.reserve(items.size());
    for (auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

}  // namespace brisklet::autostart
