#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/signature/signature.h"

namespace brisklet::autostart {

enum class AutostartKind { user_agent, global_agent, daemon, scheduled_task, login_item };

// "user_agent" ... "login_item".
std::string_view kind_json_name(AutostartKind kind);
// "UserAgent" ... "LoginItem".
std::string_view kind_key_name(AutostartKind kind);
std::optional<AutostartKind> kind_from_json_name(std::string_view name);

// One entry that starts on its own. Paths are kept as the system's bytes.
struct AutostartItem {
    AutostartKind kind = AutostartKind::user_agent;
    std::string label;
    std::optional<std::string> developer;
    std::optional<std::string> app_name;
    std::optional<std::string> program;
    bool program_exists = false;
    bool program_in_trash = false;
    std::string location;
    std::optional<std::string> reveal;
    bool run_at_load = false;
    bool keep_alive = false;
    std::optional<std::uint64_t> interval_seconds;
    // When it runs, as its file writes it, where that is no single interval ("0 3 * * 1-5",
    // "*-*-* 03:00:00", "@monthly").
    std::optional<std::string> schedule;
    bool enabled = true;
    std::optional<bool> running;
    std::optional<signature::Signature> signature;
    // The whole command line as the entry writes it (an Exec or ExecStart value, a cron command).
    std::optional<std::string> command;
    // The interpreter or launcher the command runs (sh, python3, env ...), when it runs one: the
    // program is then the script it is given, or the interpreter itself when it is given code.
    std::optional<std::string> interpreter;
    // Why the command cannot be read for certain (a reason of RunTarget::unsure): no file to vouch
    // for, so no verdict, and a missing program is not called a leftover.
    std::optional<std::string> unsure;
    // What the reason names, as the entry writes it: the setting not read ("ExecSearchPath=",
    // "DBusActivatable=", "%c", "env --chdir"), or what a launcher not read through starts.
    std::optional<std::string> unsure_detail;
    // The shell's own command a cron line runs ("true", "export"): the shell is then the program.
    std::optional<std::string> builtin;
    // How many Exec keys a desktop entry holds (the last one counts, as the desktop reads it).
    std::uint32_t exec_keys = 0;
    // Why the entry's file was not read ("unreadable", "not_regular", "too_large", "too_many", ...);
    // none for an entry that was read.
    std::optional<std::string> skipped;
    // A "too_many" row: how many entries of its folder were not looked at, and a digest of their
    // names (so that a change among them makes a row of its own).
    std::optional<std::uint64_t> left_out;
    std::uint64_t left_out_digest = 0;
    // The files of the system's folders the entry is defined by (a unit with its drop-ins and the
    // service it starts, a cron table, a desktop entry): when each belongs to an installed package
    // unchanged, the entry is the system's own. Not shown.
    std::vector<std::string> defined_in;

    bool operator==(const AutostartItem&) const = default;
};

// Where a program counts as deleted: the Windows recycle bin, or a freedesktop Trash folder.
struct TrashPlaces {
    std::string home_trash;    // "$XDG_DATA_HOME/Trash/" (with the trailing slash); empty for none
    std::string volume_trash;  // "/.Trash-<uid>/"; empty for none
};

struct ItemFields {
    AutostartKind kind;
    std::string label;
    std::optional<std::string> app_name;
    std::optional<std::string> program;
    std::string location;
    std::optional<std::string> reveal;
    bool run_at_load = false;
    std::optional<std::uint64_t> interval_seconds;
    bool enabled = true;
    std::optional<bool> running;
    std::optional<std::string> command;
};

// Builds an item and its derived fields: whether the program exists (following links), the app
// name from the program's file stem when none was given, the reveal path from an existing program.
AutostartItem make_item(ItemFields fields, const TrashPlaces& trash);

// An entry whose file was not read: its name and place, and why.
AutostartItem skipped_item(AutostartKind kind, std::string label, std::string location, std::string reason);

// Of `names` (a folder's entries, in any order), the first kMaxFolderEntries by byte order, and,
// when there are more, the "too_many" row standing for the others.
struct CappedNames {
    std::vector<std::string> kept;
    std::optional<AutostartItem> too_many;
};
CappedNames cap_folder_entries(std::vector<std::string> names, AutostartKind kind, std::string label, std::string location);

// Whether a program lies in a trash folder.
bool in_trash(std::string_view program, const TrashPlaces& trash);

// The item as the pages see it (paths converted lossily).
Json item_json(const AutostartItem& item);

}  // namespace brisklet::autostart
