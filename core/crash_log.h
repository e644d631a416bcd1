#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "core/result.h"

namespace brisklet::crash {

// Where a panic was raised. clang 14 with libstdc++ 12 has no std::source_location; its builtins
// give the same facts.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) {
        SourceLocation at;
        at.file_ = file;
        at.line_ = line;
        at.column_ = column;
        return at;
    }
    constexpr const char* file_name() const { return file_; }
    constexpr std::uint_least32_t line() const { return line_; }
    constexpr std::uint_least32_t column() const { return column_; }

private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

inline constexpr std::string_view kLogFileName = "crashes.jsonl";
inline constexpr std::size_t kKeptRecords = 10;
// Where a crash is recorded as having happened when a worker's job threw and the worker caught it.
inline constexpr std::string_view kThrownJobPlace = "thrown-in-job";

// One crash: when, which build, which thread and where in our code. Never a message or a user path.
struct CrashRecord {
    std::uint64_t time = 0;
    std::string version;
    std::string channel;
    std::string os;
    std::string thread;
    std::string at;

    // The record as one JSON object, members in field order.
    nlohmann::ordered_json to_json() const;
    bool operator==(const CrashRecord&) const = default;
};

// What a panic hook is told. `message` is for the hooks that print; it is never recorded.
struct PanicInfo {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string_view message;
    // The label of the thread that crashed, when another thread tells of it; empty: the calling thread.
    std::string_view thread;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The build and folder facts the crash hook captures when it is installed.
struct CrashContext {
    std::string version;
    std::string channel;
    std::string os;
    std::filesystem::path data_dir;
};

// The source path as recorded: relative paths keep all their parts; paths outside the source
// tree keep the folder before their last "src" part and what follows, else the file name alone.
std::string cut_location_path(std::string_view path);

// `at`: the cut path, ":", the line, ":", the column.
std::string location_text(const PanicInfo& info);

// The label of a thread from its given name (none when it was never named).
std::string thread_label(std::optional<std::string_view> name, bool is_main_thread);

// One line of the log, or none when it is not exactly a record.
std::optional<CrashRecord> parse_record_line(std::string_view line);

// The newest records of the log in the data folder, oldest first; empty when the log is missing
// or unreadable. Never fails.
std::vector<CrashRecord> read_records(const std::filesystem::path& data_dir);

// Deletes the log; a log that does not exist counts as cleared. Fails with "error.crash.clear".
Status clear_records(const std::filesystem::path& data_dir);

// Adds a record to the log and keeps the newest ten. The log is rewritten whole through a
// temporary file and a rename, so a failure part-way leaves the old log as it was; concurrent
// callers take turns. Reports nothing.
void append_record(const std::filesystem::path& data_dir, const CrashRecord& record);

// Records a panic with the captured context (the crash hook's own work).
void record_panic(const CrashContext& context, const PanicInfo& info);

// The hook used until the crash hook is installed: prints the panic on standard error.
void default_hook(const PanicInfo& info);

// Installs the crash hook in place of the current hook, which it calls after recording; also
// routes std::terminate and the fatal signals into the panic path, and a worker's job that threw
// (caught by its pool, the process going on) into the log. Called once at start-up.
void install_hook(std::string version, std::string channel, std::string os, std::filesystem::path data_dir);

// Runs the installed hook for a fatal error a library tells of just before it ends the process
// itself (its own abort or trap), as a panic at `where`; the fatal signal that follows on this
// thread is not recorded again.
void record_fatal_error(std::string_view where, std::string_view message);

// Runs the installed hook for a panic at `where`, then ends the process with a failure status.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

}  // namespace brisklet::crash
