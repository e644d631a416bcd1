#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/autostart/item.h"

namespace brisklet::autostart {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces each %NAME% whose variable is set (and non-empty-named) with its value; anything else,
// an unclosed "%" included, stays as written. Values are not expanded again.
std::string expand_env_vars(std::string_view text, const EnvLookup& env);

// The program a command line starts: the quoted text, else the text up to the first ".exe"
// (letter case ignored), else the first word; for rundll32, the library it runs.
std::optional<std::string> resolve_program_path(std::string_view command_line);

// Whether the ASCII-lower-cased program begins with the prefix (itself lower case).
bool under_system_root(std::string_view prefix, std::string_view program);

// Whether a program lies in the distribution's own tree: /usr/ (but not /usr/local/), /bin/,
// /sbin/, /lib/; compared exactly, since file names here tell letter case apart.
bool under_distribution_tree(std::string_view program);

// Whether a process runs whose file name (ASCII-lower-cased) is the program's.
bool is_program_running(const std::set<std::string>& running_names, std::string_view program);

// The file name after the last "\" or "/", less its last extension; none when empty.
std::optional<std::string> path_file_stem(std::string_view text);

// Text between the first <tag> and the first </tag> after it, trimmed; tags matched literally.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view tag);
std::string xml_unescape(std::string_view text, std::string_view entity, char character);

// The UTF-16LE units from the offset up to the first zero unit or the end.
std::u16string lnk_string_at(std::string_view data, std::uint64_t offset);
// The target of a shortcut file's bytes; none for anything that does not follow the layout.
std::optional<std::string> lnk_target(std::string_view data);

// An ISO 8601 duration of days, weeks, hours, minutes and seconds ("PT1H30M") in seconds; none
// when it does not parse. A total of 0 is returned as 0.
std::optional<std::uint64_t> task_interval(std::string_view text);

// A task file's bytes as text: UTF-16LE after FF FE, else UTF-8 after an optional BOM (lossy).
std::string decode_task_bytes(std::string_view bytes);

struct TaskInfo {
    bool run_at_load = false;
    std::optional<std::uint64_t> interval_seconds;
    bool enabled = true;
    std::optional<std::string> command;  // entities decoded, not yet expanded
};
TaskInfo read_task(std::string_view text);

// Trims spaces, tabs and carriage returns from both ends (the blanks of line-based files).
std::string_view trim_blanks(std::string_view text);

// Trims Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Stable sort by the Unicode-lower-cased label.
void sort_items(std::vector<AutostartItem>& items);

// Files read whole by the scan are at most this long; larger ones are skipped.
inline constexpr std::uint64_t kMaxEntryFileBytes = 1u << 20;

// The longest a scan waits for one entry file's reads.
inline constexpr std::chrono::seconds kEntryReadDeadline{2};
// The entry files of one folder read at most; the rest are left out, said by one skipped row.
inline constexpr std::size_t kMaxFolderEntries = 1000;

// One entry file as read: its bytes, or why it was not read.
struct EntryFile {
    std::optional<std::string> bytes;
    std::string refusal;  // a reason name of platform::LeftFileRefusal when there are no bytes
};
// A task, shortcut, desktop, unit or cron file left by another program, opened once without
// waiting on it: a regular file of at most 1 MiB read within the deadline, else why not. A link
// is followed when `follow_link` (autostart entries and units are often links to real files),
// but whatever it leads to must be a regular file.
EntryFile read_entry(const std::filesystem::path& path, bool follow_link = true);
// Its bytes alone.
std::optional<std::string> read_entry_file(const std::filesystem::path& path);

// A bare program name looked up in the search path's folders; a name holding "/" stays as written,
// and so does one found nowhere.
std::string program_on_path(const std::string& word, const std::vector<std::filesystem::path>& search_path);

}  // namespace brisklet::autostart
