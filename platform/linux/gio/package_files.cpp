#include "platform/package_files.h"

#include <glib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/capped_process.h"
#include "platform/file_io.h"

namespace brisklet::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kAnswerCap = 16u << 20;
constexpr std::uint64_t kListCap = 16u << 20;
constexpr std::uint64_t kFileCap = 1u << 20;

// dpkg-query run with a stop that fires at the deadline.
CappedRun query(const fs::path& admin_dir, std::vector<std::string> args, Clock::time_point deadline) {
    args.insert(args.begin(), "--admindir=" + admin_dir.string());
    ProcessStop stop;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread timer([&] {
        std::unique_lock lock(mutex);
        if (!done_changed.wait_until(lock, deadline, [&] { return done; })) stop.stop();
    });
    CappedRun run = run_capped("/usr/bin/dpkg-query", args, std::nullopt, kAnswerCap, &stop);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    done_changed.notify_one();
    timer.join();
    return run;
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

std::optional<std::string> md5_of(const fs::path& path) {
    auto read = read_left_file(path, LeftFileRead{.cap = kFileCap, .deadline = std::chrono::seconds(2), .follow_link = true});
    if (!read.bytes) return std::nullopt;
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(read.bytes->data()),
                                             read.bytes->size());
    std::string out(sum);
    g_free(sum);
    return out;
}

}  // namespace

std::vector<bool> unchanged_package_files(const std::vector<std::string>& paths, const fs::path& admin_dir,
                                          std::chrono::seconds deadline) {
    std::vector<bool> out(paths.size(), false);
    const auto until = Clock::now() + deadline;
    // The spellings asked about; a path with a pattern character would be read as a pattern.
    std::vector<std::string> asked;
    for (const auto& path : paths) {
        if (path.empty() || path.front() != '/' || path.find_first_of("*?[]\\\n") != std::string::npos) continue;
        asked.push_back(path);
        if (auto other = other_spelling(path); !other.empty()) asked.push_back(other);
    }
    if (asked.empty()) return out;
    std::vector<std::string> args{"--search"};
    args.insert(args.end(), asked.begin(), asked.end());
    // Paths not found make the exit code 1; the lines of the others are still printed.
    const CappedRun owners = query(admin_dir, args, until);
    if (owners.outcome != CappedRun::Outcome::exited || owners.exit_code > 1) return out;
    std::map<std::string, std::set<std::string>> packages_of;  // spelling -> packages
    std::set<std::string> packages;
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
            if (!name.empty() && name.find('/') == std::string::npos) {
                packages_of[path].insert(name);
                packages.insert(name);
            }
            pos = end + 2;
        }
    }
    if (packages.empty()) return out;
    // Each package's checksums: its conffiles from its record, its other files from md5sums.
    std::map<std::string, std::map<std::string, std::string>> sums;  // package -> path -> md5
    std::vector<std::string> record_args{"--show", "--showformat=${binary:Package}\\n${Conffiles}\\n"};
    record_args.insert(record_args.end(), packages.begin(), packages.end());
    const CappedRun records = query(admin_dir, record_args, until);
    if (records.outcome == CappedRun::Outcome::exited) {
        std::string current;
        for (std::string_view line : lines_of(records.out)) {
            if (line.empty()) continue;
            if (line.front() != ' ') {
                current = std::string(line);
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
    for (const auto& name : packages) {
        auto list = read_left_file(admin_dir / "info" / (name + ".md5sums"),
                                   LeftFileRead{.cap = kListCap, .deadline = std::chrono::seconds(5)});
        if (!list.bytes) continue;
        for (std::string_view line : lines_of(*list.bytes)) {
            const auto gap = line.find("  ");
            if (gap == std::string_view::npos) continue;
            sums[name].emplace("/" + std::string(line.substr(gap + 2)), std::string(line.substr(0, gap)));
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        std::optional<std::string> expected;
        for (const std::string& spelling : {path, other_spelling(path)}) {
            auto owner = packages_of.find(spelling);
            if (spelling.empty() || owner == packages_of.end()) continue;
            for (const auto& name : owner->second) {
                auto package = sums.find(name);
                if (package == sums.end()) continue;
                for (const std::string& listed : {path, other_spelling(path)}) {
                    if (auto sum = package->second.find(listed); !listed.empty() && sum != package->second.end()) expected = sum->second;
                }
            }
        }
        if (!expected || expected->empty()) continue;
        out[i] = md5_of(path) == expected;
    }
    return out;
}

}  // namespace brisklet::platform
