#include "platform/package_files.h"

#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/bounded_workers.h"
#include "platform/capped_process.h"
#include "platform/file_io.h"

namespace brisklet::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kAnswerCap = 16u << 20;
constexpr std::uint64_t kListCap = 16u << 20;
constexpr std::uint64_t kFileCap = 1u << 20;
// Spellings and packages the cache holds at most; past them it starts afresh.
constexpr std::size_t kCacheCap = 1u << 16;
constexpr auto kStampDeadline = std::chrono::seconds(5);

std::atomic<std::uint64_t> database_runs{0};

// dpkg-query runs on a worker, one at a time per database; the caller waits until `deadline`, then
// ends the child and goes on without its answer. A child that cannot be ended holds only its
// worker, and the database's later runs wait behind it until their own deadlines.
CappedRun query(const fs::path& admin_dir, std::vector<std::string> args, Clock::time_point deadline) {
    static auto* pool = new BoundedWorkers({.thread_name = "package-query", .workers = 1, .cap = 3});
    args.insert(args.begin(), "--admindir=" + admin_dir.string());
    database_runs.fetch_add(1, std::memory_order_relaxed);
    auto stop = std::make_shared<ProcessStop>();
    auto run = std::make_shared<CappedRun>();
    auto ticket = pool->submit(admin_dir.string(), BoundedWorkers::Admit::kRefuseWhenFull,
                               [args = std::move(args), stop, run] {
                                   *run = run_capped("/usr/bin/dpkg-query", args, std::nullopt, kAnswerCap, stop.get());
                               });
    if (ticket && ticket->wait_until(deadline)) return std::move(*run);  // written before the job was marked done
    stop->stop();
    CappedRun missed;
    missed.outcome = CappedRun::Outcome::stopped;
    return missed;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The other spelling of a path under a merged /usr, which the database may hold instead.
std::string other_spelling(const std::string& path) {
    for (const char* top : {"/bin/", "/sbin/", "/lib/", "/lib64/"}) {
        if (path.starts_with(top)) return "/usr" + path;
        if (path.starts_with(std::string("/usr") + top)) return path.substr(4);
    }
    return {};
}

std::optional<std::string> md5_of(const fs::path& path, Clock::time_point until) {
    const auto left = std::min<Clock::duration>(std::chrono::seconds(2), until - Clock::now());
    if (left <= Clock::duration::zero()) return std::nullopt;
    auto read = read_left_file(path, LeftFileRead{.cap = kFileCap, .deadline = left, .follow_link = true});
    if (!read.bytes) return std::nullopt;
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(read.bytes->data()),
                                             read.bytes->size());
    std::string out(sum);
    g_free(sum);
    return out;
}

// What the database's files look like: while it is the same, so are the database's answers.
struct Stamp {
    std::uint64_t status_device = 0, status_inode = 0, status_size = 0;
    std::int64_t status_mtime = 0, status_ctime = 0;
    std::uint64_t info_inode = 0;
    std::int64_t info_mtime = 0, info_ctime = 0;
    bool operator==(const Stamp&) const = default;
};

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The stamp of the database, stat'ed off the caller within `deadline`; nothing when it is not had
// in time or a file is missing.
std::optional<Stamp> stamp_of(const fs::path& admin_dir, Clock::duration deadline) {
    static auto* pool = new BoundedWorkers({.thread_name = "package-stat", .workers = 1, .cap = 2});
    if (deadline <= Clock::duration::zero()) return std::nullopt;
    auto stamp = pool->run_within<std::optional<Stamp>>(
        admin_dir.string(), BoundedWorkers::Admit::kRefuseWhenFull, deadline, [admin_dir]() -> std::optional<Stamp> {
            // The status file is opened without waiting (a pipe there would hold dpkg-query, and
            // whoever asks, until the deadline): only a regular file is a database.
            struct stat status {}, info {};
            const int fd = ::open((admin_dir / "status").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return std::nullopt;
            const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
            ::close(fd);
            if (!regular || ::stat((admin_dir / "info").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
            return Stamp{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::uint64_t(status.st_size),
                         nanoseconds(status.st_mtim), nanoseconds(status.st_ctim), std::uint64_t(info.st_ino),
                         nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
        });
    return stamp ? *stamp : std::nullopt;
}

// The database's answers, for one admin folder while its stamp holds.
struct Answers {
    Stamp stamp;
    std::map<std::string, std::set<std::string>> packages_of;         // spelling asked -> owners (none: no owner)
    std::map<std::string, std::map<std::string, std::string>> sums;  // package -> path -> md5
};

// The answers are computed outside this lock and published under it; it is never held across a
// run of dpkg-query or a read.
std::mutex cache_mutex;
std::map<std::string, Answers>& cache() {
    static auto* answers = new std::map<std::string, Answers>;
    return *answers;
}

}  // namespace

std::uint64_t package_database_runs() { return database_runs.load(std::memory_order_relaxed); }

std::vector<bool> unchanged_package_files(const std::vector<std::string>& paths, const fs::path& admin_dir,
                                          std::chrono::seconds deadline) {
    std::vector<bool> out(paths.size(), false);
    const auto until = Clock::now() + deadline;
    // The spellings asked about; a path with a pattern character would be read as a pattern.
    std::set<std::string> asked;
    for (const auto& path : paths) {
        if (path.empty() || path.front() != '/' || path.find_first_of("*?[]\\\n") != std::string::npos) continue;
        asked.insert(path);
        if (auto other = other_spelling(path); !other.empty()) asked.insert(other);
    }
    if (asked.empty()) return out;

    // What the cache already knows, copied out while the database is as it was then.
    const std::string key = admin_dir.string();
    const auto stamp = stamp_of(admin_dir, std::min<Clock::duration>(kStampDeadline, until - Clock::now()));
    // A database not seen whole in time, or not made of regular files, is not asked.
    if (!stamp) return out;
    Answers known;
    {
        std::lock_guard lock(cache_mutex);
        if (auto entry = cache().find(key); entry != cache().end() && entry->second.stamp == *stamp) {
            for (const auto& spelling : asked) {
                if (auto owners = entry->second.packages_of.find(spelling); owners != entry->second.packages_of.end()) {
                    known.packages_of.insert(*owners);
                }
            }
            for (const auto& [spelling, owners] : known.packages_of) {
                for (const auto& name : owners) {
                    if (auto sums = entry->second.sums.find(name); sums != entry->second.sums.end()) known.sums.insert(*sums);
                }
            }
        }
    }
    Answers fresh;  // what the database answered now, in full and in time

    std::vector<std::string> args{"--search"};
    for (const auto& spelling : asked) {
        if (!known.packages_of.contains(spelling)) args.push_back(spelling);
    }
    if (args.size() > 1) {
        // Paths not found make the exit code 1; the lines of the others are still printed.
        const CappedRun owners = query(admin_dir, args, until);
        if (owners.outcome == CappedRun::Outcome::exited && owners.exit_code <= 1) {
            for (std::size_t i = 1; i < args.size(); ++i) fresh.packages_of[args[i]];
            for (std::string_view line : lines_of(owners.out)) {
                if (line.starts_with("diversion ") || line.starts_with("local diversion ")) continue;
                const auto colon = line.find(": /");
                if (colon == std::string_view::npos) continue;
                const std::string path(line.substr(colon + 2));
                std::string_view names = line.substr(0, colon);
                for (std::size_t pos = 0; pos < names.size();) {
                    auto end = names.find(", ", pos);
                    if (end == std::string_view::npos) end = names.size();
                    const std::string name(names.substr(pos, end - pos));
                    if (!name.empty() && name.find('/') == std::string::npos) fresh.packages_of[path].insert(name);
                    pos = end + 2;
                }
            }
        }
    }
    std::map<std::string, std::set<std::string>> packages_of = known.packages_of;
    for (const auto& [spelling, owners] : fresh.packages_of) packages_of[spelling].insert(owners.begin(), owners.end());
    std::set<std::string> missing;  // packages whose checksums are not known yet
    for (const auto& [spelling, owners] : packages_of) {
        for (const auto& name : owners) {
            if (!known.sums.contains(name)) missing.insert(name);
        }
    }

    // Each package's checksums: its conffiles from its record, its other files from md5sums.
    if (!missing.empty()) {
        std::map<std::string, std::map<std::string, std::string>> sums;  // package -> path -> md5
        std::set<std::string> installed;
        std::vector<std::string> record_args{"--show", "--showformat=${binary:Package} ${db:Status-Status}\\n${Conffiles}\\n"};
        record_args.insert(record_args.end(), missing.begin(), missing.end());
        const CappedRun records = query(admin_dir, record_args, until);
        const bool records_had = records.outcome == CappedRun::Outcome::exited;
        if (records_had) {
            std::string current;
            for (std::string_view line : lines_of(records.out)) {
                if (line.empty()) continue;
                if (line.front() != ' ') {
                    // "name status": only an installed package's files are its own; a removed one
                    // whose conffiles stay ("config-files"), or one half set up, vouches for none.
                    const auto space = line.find(' ');
                    current = std::string(line.substr(0, space));
                    if (space != std::string_view::npos && line.substr(space + 1) == "installed") {
                        installed.insert(current);
                        installed.insert(current.substr(0, current.find(':')));
                    }
                    continue;
                }
                // " /etc/x 0123abcd" or " /etc/x 0123abcd obsolete"
                line.remove_prefix(1);
                const auto space = line.rfind(' ');
                if (space == std::string_view::npos) continue;
                std::string_view sum = line.substr(space + 1), path = line.substr(0, space);
                if (sum == "obsolete" || sum == "remove-on-upgrade") {
                    const auto before = path.rfind(' ');
                    if (before == std::string_view::npos) continue;
                    sum = path.substr(before + 1);
                    path = path.substr(0, before);
                }
                for (const std::string& name : {current, current.substr(0, current.find(':'))}) sums[name][std::string(path)] = sum;
            }
        }
        for (const auto& name : missing) {
            if (!installed.contains(name)) {
                // A package not installed vouches for no file; kept as such only when its record was had.
                if (records_had && Clock::now() < until) fresh.sums[name] = {};
                known.sums[name] = {};
                continue;
            }
            const auto left = std::min<Clock::duration>(std::chrono::seconds(5), until - Clock::now());
            auto list = left > Clock::duration::zero()
                            ? read_left_file(admin_dir / "info" / (name + ".md5sums"), LeftFileRead{.cap = kListCap, .deadline = left})
                            : LeftFile{std::nullopt, LeftFileRefusal::too_slow, 0};
            auto& package = sums[name];
            if (list.bytes) {
                for (std::string_view line : lines_of(*list.bytes)) {
                    const auto gap = line.find("  ");
                    if (gap == std::string_view::npos) continue;
                    package.emplace("/" + std::string(line.substr(gap + 2)), std::string(line.substr(0, gap)));
                }
            }
            // Kept only when both its record and its list (or the list's absence) were had in time.
            if (records_had && (list.bytes || list.refusal == LeftFileRefusal::missing) && Clock::now() < until) {
                fresh.sums[name] = package;
            }
            known.sums[name] = std::move(package);
        }
    }

    // Published only while the database is still as stamped before it was asked.
    if ((!fresh.packages_of.empty() || !fresh.sums.empty()) &&
        stamp_of(admin_dir, std::min<Clock::duration>(kStampDeadline, until - Clock::now())) == stamp) {
        std::lock_guard lock(cache_mutex);
        Answers& entry = cache()[key];
        if (entry.stamp != *stamp || entry.packages_of.size() + entry.sums.size() > kCacheCap) entry = Answers{.stamp = *stamp, .packages_of = {}, .sums = {}};
        entry.packages_of.merge(fresh.packages_of);
        entry.sums.merge(fresh.sums);
    }

    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        std::optional<std::string> expected;
        for (const std::string& spelling : {path, other_spelling(path)}) {
            auto owner = packages_of.find(spelling);
            if (spelling.empty() || owner == packages_of.end()) continue;
            for (const auto& name : owner->second) {
                auto package = known.sums.find(name);
                if (package == known.sums.end()) continue;
                for (const std::string& listed : {path, other_spelling(path)}) {
                    if (auto sum = package->second.find(listed); !listed.empty() && sum != package->second.end()) expected = sum->second;
                }
            }
        }
        if (!expected || expected->empty()) continue;
        // The files' own bytes are read within what is left of the same bound.
        out[i] = md5_of(path, until) == expected;
    }
    return out;
}

}  // namespace brisklet::platform
