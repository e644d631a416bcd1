#include <cstdio>
#include <exception>

#include "core/crash_log.h"
#include "platform/bounded_workers.h"
#include "platform/clock.h"
#include "platform/fatal_signals.h"
#include "platform/thread_name.h"

namespace brisklet::crash {

namespace {

// The thread's name as given by the program, read into a fixed buffer (signal handlers read it too).
constexpr std::size_t kNameBuffer = 64;

// Set while this thread runs the panic path, so that a fault inside a hook ends the process
// instead of recording again.
thread_local bool t_in_panic = false;

PanicHook& installed_hook() {
    static PanicHook hook = default_hook;
    return hook;
}

std::string current_thread_label() {
    char name[kNameBuffer];
    bool named = platform::current_thread_name(name, sizeof name);
    return thread_label(named ? std::optional<std::string_view>(name) : std::nullopt, platform::is_main_thread());
}

std::string label_of(const PanicInfo& info) {
    return info.thread.empty() ? current_thread_label() : std::string(info.thread);
}

void run_installed_hook(const PanicInfo& info) {
    if (t_in_panic) return;
    t_in_panic = true;
    const PanicHook& hook = installed_hook();
    if (hook) hook(info);
}

std::string describe_uncaught_exception() {
    auto current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of an unknown type";
    }
}

[[noreturn]] void on_terminate() {
    std::string message = describe_uncaught_exception();
    run_installed_hook(PanicInfo{"terminate", 0, 0, message});
    platform::abort_process();
}

// A worker's job threw and its pool caught it: recorded as a crash of that thread, and the
// process goes on (so the thread may record again later).
void on_thrown_job(std::string_view what) {
    if (t_in_panic) return;
    const std::string message = "a job threw: " + std::string(what);
    run_installed_hook(PanicInfo{kThrownJobPlace, 0, 0, message});
    t_in_panic = false;
}

// Inside the signal handler: a fault while this thread runs the panic path is not recorded again.
bool fatal_signal_wanted() { return !t_in_panic; }

// Runs on the platform's recorder thread, for the thread that received the signal; on return the
// signal ends the process with its default action.
void on_fatal_signal(const platform::FatalSignalReport& report) {
    std::string where = std::string("signal/") + report.signal_name;
    std::string message = std::string("fatal signal ") + report.signal_name;
    std::string label =
        thread_label(report.thread_name ? std::optional<std::string_view>(report.thread_name) : std::nullopt,
                     report.main_thread);
    run_installed_hook(PanicInfo{where, 0, 0, message, label});
}

}  // namespace

void record_panic(const CrashContext& context, const PanicInfo& info) {
    CrashRecord record{platform::now_unix_seconds(), context.version, context.channel, context.os,
                       label_of(info), location_text(info)};
    append_record(context.data_dir, record);
}

void default_hook(const PanicInfo& info) {
    std::string label = label_of(info);
    std::string at = location_text(info);
    std::fprintf(stderr, "thread '%s' panicked at %s:\n%.*s\n", label.c_str(), at.c_str(),
                 static_cast<int>(info.message.size()), info.message.data());
    std::fflush(stderr);
}

void install_hook(std::string version, std::string channel, std::string os, std::filesystem::path data_dir) {
    CrashContext context{std::move(version), std::move(channel), std::move(os), std::move(data_dir)};
    PanicHook previous = std::move(installed_hook());
    if (!previous) previous = default_hook;
    installed_hook() = [context = std::move(context), previous = std::move(previous)](const PanicInfo& info) {
        // The previous hook runs whatever happens while recording.
        try {
            record_panic(context, info);
        } catch (...) {
        }
        previous(info);
    };
    std::set_terminate(on_terminate);
    platform::set_thrown_job_reporter(on_thrown_job);
    platform::install_fatal_signal_handler(fatal_signal_wanted, on_fatal_signal);
}

void record_fatal_error(std::string_view where, std::string_view message) {
    run_installed_hook(PanicInfo{where, 0, 0, message, {}});
}

void panic(std::string_view message, SourceLocation where) {
    run_installed_hook(PanicInfo{where.file_name(), where.line(), where.column(), message});
    platform::abort_process();
}

}  // namespace brisklet::crash
