/*
 * Tests the crash log: how a location path is cut, how a thread's name becomes a label, the
 * one-line JSON form of a record and how strictly lines are parsed, and how crashes.jsonl in a
 * data folder is read, appended to (keeping ten), rewritten and cleared. The CrashHook tests fork
 * and exec the crash_child program with a data folder and a mode, then check how the child ended,
 * what it printed on stderr and what record its installed hook left. Each test works in its own
 * temporary folder, so no test sees another's log.
 */
#include "core/crash_log.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

using namespace brisklet;
using crash::CrashRecord;
namespace fs = std::filesystem;

namespace {

// A fresh, uniquely named folder under the system temporary directory, removed with everything in
// it when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brisklet-crash-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the pattern in place and creates the folder.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps a removal failure from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, so a test can place a log inside a data folder that does not
// exist yet.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Only the time differs between these records, so record_at(t) names a record by its time and
// compares equal to what the log reads back.
CrashRecord record_at(std::uint64_t time) { return {time, "0.3.0", "official", "linux", "main", "core/x.cpp:1:2"}; }

// The exact newline-terminated line the log keeps for a record.
std::string line_of(const CrashRecord& record) { return record.to_json().dump() + '\n'; }

// Ten records, times 1 to 10: a log already holding as many as it keeps, so the next append must
// drop time 1.
std::string full_log() {
    std::string text;
    for (std::uint64_t t = 1; t <= 10; ++t) text += line_of(record_at(t));
    return text;
}

}  // namespace

// The cases fix the rule by example: backslashes and doubled separators become single forward
// slashes, /x/src/y/lib/src/z.rs keeps lib/src/z.rs, and /opt/checkout/core/crash_log.cpp keeps
// only crash_log.cpp.
TEST(CrashLog, CutRuleKeepsOnlyWhereInOurCode) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"src\\app\\main", "src/app/main"},
        {"core/crash_log.cpp", "core/crash_log.cpp"},
        {"a//b\\\\c", "a/b/c"},
        {"D:\\work\\core\\src\\crash", "core/src/crash"},
        {"/home/someone/build/core/src/crash.rs", "core/src/crash.rs"},
        {"/x/src/y/lib/src/z.rs", "lib/src/z.rs"},
        {"..\\lib\\mod", "mod"},
        {"a/../src/b", "../src/b"},
        {"\\src\\lib", "lib"},
        {"/opt/checkout/core/crash_log.cpp", "crash_log.cpp"},
        {"C:", "C:"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::cut_location_path(c.in), c.want) << c.in;

    // location_text cuts the file path and joins it with the line and column, giving
    // core/src/host.rs:12:7.
    crash::PanicInfo info{"/usr/src/brisklet/core/src/host.rs", 12, 7, "a message"};
    EXPECT_EQ(crash::location_text(info), "core/src/host.rs:12:7");
}

// Some of the cases: worker-7 loses its number and becomes worker, a forty-character name is cut
// to 32, ab__-- drops its trailing separators, ping thread stops at the space, and a name that
// leaves nothing usable becomes other. With no name at all, the main thread is main and any other
// thread unnamed.
TEST(CrashLog, ThreadLabels) {
    struct Case {
        std::optional<std::string_view> name;
        bool main;
        std::string_view want;
    };
    const std::string forty(40, 'q');
    const Case cases[] = {
        {"instance", false, "instance"},
        {"update-check", false, "update-check"},
        {"worker-7", false, "worker"},
        {"warm-index", false, "warm-index"},
        {forty, false, std::string_view(forty).substr(0, 32)},
        {"-abc", false, "-abc"},
        {"ab__--", false, "ab"},
        {"-_-_", false, "other"},
        {"", false, "other"},
        {"7up", false, "other"},
        {"Main", true, "other"},
        {" ping", false, "other"},
        {"ping thread", false, "ping"},
        {"caf\xc3\xa9", false, "caf"},
        {std::nullopt, false, "unnamed"},
        {std::nullopt, true, "main"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash::thread_label(c.name, c.main), c.want) << (c.name ? *c.name : "(none)");
}

// The dump has no spaces and keeps the fields in the order time, version, channel, os, thread, at,
// with the quotes inside the location escaped; parsing that line gives back an equal record.
TEST(CrashLog, RecordLineIsCompactInFieldOrder) {
    CrashRecord r{1700000000, "0.3.0", "official", "windows-11", "ping", "core/a \"q\".cpp:3:4"};
    const std::string out = r.to_json().dump();
    EXPECT_EQ(out, R"({"time":1700000000,"version":"0.3.0","channel":"official","os":"windows-11","thread":"ping",)"
                   R"("at":"core/a \"q\".cpp:3:4"})");
    EXPECT_EQ(crash::parse_record_line(out), r);
}

// A line is read only as one JSON object with all six fields, each once and of its type: time a
// non-negative integer, not "5", 5.0 or -5, and version a string. Unknown extra fields and
// surrounding whitespace are allowed; trailing text, two objects, arrays, empty lines and garbage
// are not.
TEST(CrashLog, LinesThatAreNotExactlyARecordAreSkipped) {
    const std::string good = R"({"time":5,"version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})";
    struct Case {
        std::string line;
        bool readable;
    };
    const Case cases[] = {
        {good, true},
        {"  " + good + " \t", true},
        {R"({"extra":[1,{"x":2}],"time":5,"version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})", true},
        {R"({"time":"5","version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})", false},
        {R"({"time":5.0,"version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})", false},
        {R"({"time":-5,"version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})", false},
        {R"({"time":5,"version":"v","channel":"c","os":"o","thread":"t"})", false},
        {R"({"time":5,"time":6,"version":"v","channel":"c","os":"o","thread":"t","at":"a:1:2"})", false},
        {R"({"time":5,"version":1,"channel":"c","os":"o","thread":"t","at":"a:1:2"})", false},
        {good + "x", false},
        {good + good, false},
        {"[5,\"v\",\"c\",\"o\",\"t\",\"a\"]", false},
        {"", false},
        {"garbage", false},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::parse_record_line(c.line).has_value(), c.readable) << c.line;
}

TEST(CrashLog, ReadingKeepsTheNewestTenValidLinesInFileOrder) {
    TempDir dir;
    // A folder without a log reads as no records.
    EXPECT_TRUE(crash::read_records(dir.path()).empty());

    // A garbage first line, twelve records with every even one ending in CRLF, then a thirteenth
    // with no final newline.
    std::string text = "garbage\r\n";
    for (std::uint64_t t = 1; t <= 12; ++t) {
        std::string line = line_of(record_at(t));
        if (t % 2 == 0) line.insert(line.size() - 1, "\r");  // CRLF endings read too
        text += line;
    }
    text += R"({"time":13,"version":"0.3.0","channel":"official","os":"linux","thread":"main","at":"core/x.cpp:1:2"})";
    write_file(dir.path() / "crashes.jsonl", text);

    auto records = crash::read_records(dir.path());
    // Thirteen lines are valid, times 1 to 13; the newest ten, times 4 to 13, come back in file
    // order, so the unterminated last line counts too.
    ASSERT_EQ(records.size(), 10u);
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], record_at(4 + i));

    // A single byte sequence that is not UTF-8 makes the whole file read as empty, even with a
    // valid record before it.
    write_file(dir.path() / "crashes.jsonl", line_of(record_at(1)) + "\xff\xfe\n");
    EXPECT_TRUE(crash::read_records(dir.path()).empty()) << "not UTF-8";
}

TEST(CrashLog, AppendingStartsTheLogAndKeepsTen) {
    TempDir dir;
    // Neither folder exists yet: appending creates them along with the log.
    fs::path data = dir.path() / "not" / "yet";
    crash::append_record(data, record_at(1));
    EXPECT_EQ(read_file(data / "crashes.jsonl"), line_of(record_at(1)));

    write_file(data / "crashes.jsonl", full_log());
    // Appending to the full log of times 1 to 10 keeps times 2 to 11, and no crashes.jsonl.tmp is
    // left behind.
    crash::append_record(data, record_at(11));
    auto records = crash::read_records(data);
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records.front(), record_at(2));
    EXPECT_EQ(records.back(), record_at(11));
    EXPECT_FALSE(fs::exists(data / "crashes.jsonl.tmp"));
}

TEST(CrashLog, AppendingDropsUnreadableLinesAndBadFiles) {
    TempDir dir;
    // On a rewrite, a line that does not parse is dropped while the valid lines around it are
    // kept.
    write_file(dir.path() / "crashes.jsonl", line_of(record_at(1)) + "not json\n" + line_of(record_at(2)));
    crash::append_record(dir.path(), record_at(3));
    EXPECT_EQ(read_file(dir.path() / "crashes.jsonl"),
              line_of(record_at(1)) + line_of(record_at(2)) + line_of(record_at(3)));

    // 0xC3 followed by '(' is not UTF-8, so the old contents are dropped and the log holds only
    // the new record.
    write_file(dir.path() / "crashes.jsonl", "\xc3\x28 broken\n");
    crash::append_record(dir.path(), record_at(4));
    EXPECT_EQ(read_file(dir.path() / "crashes.jsonl"), line_of(record_at(4)));
}

// While it lives, writes that would make a file larger than `bytes` fail (EFBIG), for root too.
class FileSizeLimit {
public:
    // Ignoring SIGXFSZ turns an over-limit write into an EFBIG error instead of a process-ending
    // signal; only the soft limit is lowered, and both are saved for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and then the saved SIGXFSZ handler.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(CrashLog, AFailedRewriteKeepsTheOldLogAndNoTemporaryFile) {
    TempDir dir;
    write_file(dir.path() / "crashes.jsonl", full_log());
    {
        // Sixteen bytes is less than one record line, so any new file the rewrite writes fails,
        // while the existing log is left as it was.
        const FileSizeLimit limit(16);  // the write fails part-way
        crash::append_record(dir.path(), record_at(11));
    }
    EXPECT_EQ(read_file(dir.path() / "crashes.jsonl"), full_log());
    // The folder holds only the log, so the failed rewrite left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "only the log";
}

// Eight threads append five records each, forty in all; the log must end as exactly ten
// newline-terminated lines that all parse, with no lines mixed or cut.
TEST(CrashLog, ConcurrentAppendsLeaveTenWholeRecords) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 8; ++t)
        threads.emplace_back([&dir, t] {
            for (std::uint64_t i = 0; i < 5; ++i) crash::append_record(dir.path(), record_at(100 * t + i));
        });
    for (auto& t : threads) t.join();

    std::string text = read_file(dir.path() / "crashes.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_EQ(crash::read_records(dir.path()).size(), 10u);
}

// Clearing a log that is already gone, or a data folder that does not exist, still reports
// success.
TEST(CrashLog, ClearingTwiceSucceedsAndFailuresSayWhy) {
    TempDir dir;
    write_file(dir.path() / "crashes.jsonl", full_log());
    EXPECT_TRUE(crash::clear_records(dir.path()).ok());
    EXPECT_FALSE(fs::exists(dir.path() / "crashes.jsonl"));
    EXPECT_TRUE(crash::clear_records(dir.path()).ok());
    EXPECT_TRUE(crash::clear_records(dir.path() / "missing").ok());

    // A non-empty folder where the log should be cannot be removed as a file, so clearing fails
    // with the key error.crash.clear and a detail parameter.
    fs::create_directories(dir.path() / "crashes.jsonl" / "inside");
    auto status = crash::clear_records(dir.path());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().key(), "error.crash.clear");
    EXPECT_NE(status.error().param("detail"), nullptr);
}

// The whole panic path in a real process: the hook records, the previous hook prints, the process ends.
namespace {

// status is the raw waitpid status; hung is set only when the child was killed for running past
// the time limit.
struct ChildResult {
    int status = 0;
    bool hung = false;
    std::string stderr_text;
};

// Runs crash_child with the data folder as its first argument and args after it; its stderr goes
// to a file next to the data folder, named after it with .stderr appended, so the data folder
// holds only what the hook writes.
ChildResult run_child(const fs::path& data_dir, std::vector<std::string> args) {
    fs::path err = data_dir.parent_path() / (data_dir.filename().string() + ".stderr");
    std::vector<std::string> argv_text = {CRASH_CHILD_PATH, data_dir.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        rlimit no_core{0, 0};
        // No core files for the children that crash on purpose.
        setrlimit(RLIMIT_CORE, &no_core);
        if (!freopen(err.c_str(), "w", stderr)) _exit(120);
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Exit codes 120 and 121 mark a failure to redirect stderr or to exec, apart from the
        // codes crash_child returns itself.
        _exit(121);
    }
    ChildResult result;
    // A child that never ends is a failure of its own, not a hung test.
    for (int waited_ms = 0; waitpid(pid, &result.status, WNOHANG) == 0; waited_ms += 20) {
        // After about 20 seconds of polling every 20 ms the child is killed and reaped, so the
        // test reports it instead of waiting forever.
        if (waited_ms > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &result.status, 0);
            result.hung = true;
            break;
        }
        usleep(20000);
    }
    result.stderr_text = read_file(err);
    return result;
}

}  // namespace

TEST(CrashHook, APanicWithAFullLogKeepsTenReadableRecords) {
    TempDir dir;
    fs::path data = dir.path() / "data";
    write_file(data / "crashes.jsonl", full_log());

    // A panic on a thread named update-check, with the log already full.
    auto child = run_child(data, {"panic-thread", "update-check"});
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(child.stderr_text.find("the child was asked to panic"), std::string::npos) << child.stderr_text;

    auto records = crash::read_records(data);
    ASSERT_EQ(records.size(), 10u);
    // The oldest record, time 1, was dropped to make room for the new one.
    EXPECT_EQ(records.front(), record_at(2));
    const auto& last = records.back();
    EXPECT_EQ(last.version, "0.3.0");
    EXPECT_EQ(last.channel, "official");
    EXPECT_EQ(last.os, "linux-test");
    EXPECT_EQ(last.thread, "update-check");
    // The location is cut to the source path inside this repository, followed by line and column.
    EXPECT_EQ(last.at.rfind("tests/core/crash_log/crash_child.cpp:", 0), 0u) << last.at;
    // A time past 1600000000 shows the hook used the real clock, not a fixed value.
    EXPECT_GT(last.time, 1600000000u);
    // The panic message reaches stderr but is never stored in the log.
    EXPECT_EQ(read_file(data / "crashes.jsonl").find("asked to panic"), std::string::npos) << "no message recorded";
}

TEST(CrashHook, EveryWayOfCrashingIsRecorded) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::string_view thread;
        std::string_view at;
    };
    // An empty at means a panic, whose location must be in crash_child.cpp; signals are recorded
    // as signal/NAME:0:0.
    const Case cases[] = {
        {{"panic"}, SIGABRT, "main", ""},
        {{"segv"}, SIGSEGV, "main", "signal/SIGSEGV:0:0"},
        {{"overflow"}, SIGSEGV, "main", "signal/SIGSEGV:0:0"},
        {{"terminate"}, SIGABRT, "worker", "terminate:0:0"},
        // Behind a later library's handler that calls ours and raises the signal again.
        {{"chained-segv"}, SIGSEGV, "main", "signal/SIGSEGV:0:0"},
        {{"chained-worker-segv"}, SIGSEGV, "worker", "signal/SIGSEGV:0:0"},
        {{"chained-kill", std::to_string(SIGBUS)}, SIGBUS, "main", "signal/SIGBUS:0:0"},
        {{"chained-kill", std::to_string(SIGILL)}, SIGILL, "main", "signal/SIGILL:0:0"},
        {{"chained-kill", std::to_string(SIGFPE)}, SIGFPE, "main", "signal/SIGFPE:0:0"},
        {{"chained-kill", std::to_string(SIGABRT)}, SIGABRT, "main", "signal/SIGABRT:0:0"},
        // Sent to the process while its only program thread holds it off: no thread of the hook's takes it.
        {{"pending-kill", std::to_string(SIGSEGV)}, SIGSEGV, "main", "signal/SIGSEGV:0:0"},
        {{"pending-kill", std::to_string(SIGABRT)}, SIGABRT, "main", "signal/SIGABRT:0:0"},
        // The allocator aborts while it holds its lock: recording must not need that lock.
        {{"heap-overrun"}, SIGABRT, "worker", "signal/SIGABRT:0:0"},
        // Recorded before the library ends the process, once, whether it traps or aborts.
        {{"library-error", std::to_string(SIGTRAP)}, SIGTRAP, "main", "library-error/test:0:0"},
        {{"library-error", std::to_string(SIGABRT)}, SIGABRT, "main", "library-error/test:0:0"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so exactly one line and one record must come from that
        // crash alone.
        TempDir dir;
        fs::path data = dir.path() / "data";
        auto child = run_child(data, c.args);
        ASSERT_FALSE(child.hung) << c.args[0] << " still ran: " << child.stderr_text;
        ASSERT_TRUE(WIFSIGNALED(child.status)) << c.args[0] << " status " << child.status;
        EXPECT_EQ(WTERMSIG(child.status), c.signal) << c.args[0];
        auto text = read_file(data / "crashes.jsonl");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.args[0] << ": " << text;
        auto records = crash::read_records(data);
        ASSERT_EQ(records.size(), 1u) << c.args[0];
        EXPECT_EQ(records[0].thread, c.thread) << c.args[0];
        if (c.at.empty())
            EXPECT_EQ(records[0].at.rfind("tests/core/crash_log/crash_child.cpp:", 0), 0u) << records[0].at;
        else
            EXPECT_EQ(records[0].at, c.at) << c.args[0];
    }
}

// A worker's job that throws is recorded as a crash of that worker's thread; the process goes on.
TEST(CrashHook, AJobThatThrowsIsRecordedAndTheProcessGoesOn) {
    TempDir dir;
    fs::path data = dir.path() / "data";
    // job-throws exits with 0 only when the pool answered the waiter with a failure and then ran
    // the next job of the same key.
    auto child = run_child(data, {"job-throws"});
    ASSERT_FALSE(child.hung) << child.stderr_text;
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status << ": " << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.stderr_text;
    EXPECT_NE(child.stderr_text.find("a job's own failure"), std::string::npos) << child.stderr_text;
    auto records = crash::read_records(data);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].thread, "disk-action");
    // The record names the pool's thread, disk-action, and the fixed place for a thrown job, with
    // zero line and column.
    EXPECT_EQ(records[0].at, std::string(crash::kThrownJobPlace) + ":0:0");
    EXPECT_EQ(read_file(data / "crashes.jsonl").find("own failure"), std::string::npos) << "no message recorded";
}

TEST(CrashHook, AHungHookIsCutShortByTheAlarmAndTheProcessEndsWithItsSignal) {
    // Opening a FIFO blocks the hook of a worker's fault. The alarm lands on that worker, waiting for
    // the hook, when every other thread blocks SIGALRM (a handler sits in front of ours there too),
    // or else on the main thread; either way the process ends with the signal that started the crash.
    for (const char* mode : {"chained-worker-segv", "worker-segv"}) {
        TempDir dir;
        fs::path data = dir.path() / "data";
        fs::create_directories(data);
        // A FIFO at the log's path makes the hook block when it opens the log, since nothing ever
        // opens the other end.
        ASSERT_EQ(mkfifo((data / "crashes.jsonl").c_str(), 0600), 0);
        auto child = run_child(data, {mode});
        // Not hung and ending with SIGSEGV shows the alarm cut the blocked hook short in both
        // modes.
        ASSERT_FALSE(child.hung) << mode << ": " << child.stderr_text;
        ASSERT_TRUE(WIFSIGNALED(child.status)) << mode << " status " << child.status;
        EXPECT_EQ(WTERMSIG(child.status), SIGSEGV) << mode;
    }
}

TEST(CrashHook, TwoPanicsAtOnceLeaveAWholeLog) {
    TempDir dir;
    fs::path data = dir.path() / "data";
    write_file(data / "crashes.jsonl", full_log());
    // Two threads, alpha and beta, panic at the same time over a full log.
    auto child = run_child(data, {"two-panics"});
    ASSERT_TRUE(WIFSIGNALED(child.status));

    std::string text = read_file(data / "crashes.jsonl");
    auto records = crash::read_records(data);
    EXPECT_EQ(records.size(), 10u);
    // As many newlines as readable records means no line was mixed or cut, and the newest record
    // comes from one of the two threads.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), records.size());
    const auto& last = records.back().thread;
    EXPECT_TRUE(last == "alpha" || last == "beta") << last;
}
