/*
 * Keeps, per window, the files the asset scheme may serve, and reopens one only while it is still
 * the file that was admitted. admit_file resolves the folder, lstats the file itself, and records
 * its device, inode, size, change time and a settled flag under both the path as asked and the
 * resolved path. resolve and find look entries up under lock_, and end drops a window's whole map.
 * open_admitted compares the opened file's change time and size with what was recorded, while
 * change_time_span_ns and change_settled decide whether a recorded change time could still be
 * shared by a later change.
 */
#include "app/shell/asset_scope.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include "app/config/asset_table.h"
#include "base/sys_error.h"
#include "core/page_path.h"

namespace brisklet::shell {
namespace fs = std::filesystem;

namespace {

// The system's text with its number, so the person reads a sentence of their language first.
std::string system_text(int code) { return SysError::from_errno("", "", code).detail(); }

// Seconds and nanoseconds as one count, with tv_sec cast first so the product is taken in 64 bits;
// {2, 5} gives 2'000'000'005.
std::uint64_t nanoseconds(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

// The tick of the clock the kernel stamps file times with.
std::uint64_t file_clock_tick_ns() {
    timespec tick {};
    // When the resolution cannot be read, a tick of 10'000'000 ns is assumed.
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return 10'000'000u;
    return nanoseconds(tick);
}

}  // namespace

std::uint64_t change_time_span_ns(std::uint64_t change_ns, std::uint64_t modify_ns, std::uint64_t tick_ns) {
    constexpr std::uint64_t kSecond = 1'000'000'000u;
    // Both times on whole seconds suggests a file system that keeps no fraction: change
    // 5'000'000'000 and modify 3'000'000'000 with a 4'000'000 ns tick give 2'004'000'000, while
    // change 5'000'000'001 gives just the tick.
    const bool whole_seconds = change_ns % kSecond == 0 && modify_ns % kSecond == 0;
    return (whole_seconds ? 2 * kSecond : 0) + tick_ns;
}

bool change_settled(std::uint64_t change_ns, std::uint64_t span_ns, std::uint64_t now_ns) {
    // Each subtraction is done only after the two times are ordered, so neither wraps; a time
    // ahead of now by up to 60 s falls to the next line and is not settled.
    if (change_ns > now_ns && change_ns - now_ns > kForeignClockAhead) return true;
    // Change at 10 s, span 2'004'000'000 and now at 12 s: 2 s is below the span, so the time is
    // not settled yet.
    return now_ns >= change_ns && now_ns - change_ns >= span_ns;
}

Result<platform::ContentFile> open_admitted(const AdmittedFile& file) {
    auto opened = platform::ContentFile::open_checked(file.path.native(), file.identity);
    if (opened.ok()) {
        // A recorded change_ns of zero skips this check; otherwise a file rewritten in place, with
        // the same inode but a new change time or another size, is refused.
        if (file.change_ns != 0 && (opened.value().change_time_ns() != file.change_ns ||
                                    opened.value().opened_size() != file.identity.size))
            return Message("error.asset.changed").with("detail", "the file was changed");
        return opened.take_value();
    }
    const SysError& error = opened.error();
    // The kReplacedCall failure means another file now stands at the path, and ELOOP means the
    // name has become a link, since the open does not follow one.
    if (error.call == platform::kReplacedCall) return Message("error.asset.changed").with("detail", "the file was replaced");
    if (error.code == ELOOP) return Message("error.asset.changed").with("detail", "the file is now a link");
    return Message("error.asset.open").with("detail", system_text(error.code));
}

Status AssetScope::admit(std::string_view window, const fs::path& path) { return admit_file(window, path, false); }

Status AssetScope::admit_written(std::string_view window, const fs::path& path) { return admit_file(window, path, true); }

Status AssetScope::admit_file(std::string_view window, const fs::path& path, bool written) {
    // Relative paths are refused before the file system is touched.
    if (!path.is_absolute()) return Message("error.asset.scope").with("detail", "not an absolute path");
    const fs::path asked = path.lexically_normal();
    // A path ending in a separator keeps an empty filename after normalising and is refused here.
    if (!asked.has_filename()) return Message("error.asset.scope").with("detail", "not a file");
    // The folder is resolved; the file itself must be no link, so that what is served is what
    // was shown under this name.
    std::error_code ec;
    const fs::path folder = fs::canonical(asked.parent_path(), ec);
    if (ec) return Message("error.asset.scope").with("detail", system_text(ec.value()));
    const fs::path real = folder / asked.filename();
    struct stat st {};
    // lstat rather than stat, so a link at the name is seen as a link and not as its target.
    if (::lstat(real.c_str(), &st) != 0) return Message("error.asset.scope").with("detail", system_text(errno));
    if (S_ISLNK(st.st_mode)) return Message("error.asset.scope").with("detail", "a link");
    if (!S_ISREG(st.st_mode)) return Message("error.asset.scope").with("detail", "not a file");
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t change_ns = nanoseconds(st.st_ctim);
    const std::uint64_t span_ns = change_time_span_ns(change_ns, nanoseconds(st.st_mtim), file_clock_tick_ns());
    // written forces settled to true; otherwise settled depends on whether the change time was at
    // least one span old at the moment read just above.
    const AdmittedFile file{real,
                            platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                                   static_cast<std::uint64_t>(st.st_size)},
                            change_ns, written || change_settled(change_ns, span_ns, nanoseconds(now))};
    std::lock_guard guard(lock_);
    auto& files = admitted_[std::string(window)];
    // The entry goes in under both the normalised asked path and the resolved path, so a lookup by
    // either finds it; a repeated admit overwrites both.
    files[asked] = file;
    files[real] = file;
    return {};
}

Status AssetScope::admit_once(std::string_view window, const fs::path& path) {
    // An existing admission under either recorded path is left as it is and counts as success.
    if (find(window, path)) return {};
    return admit(window, path);
}

std::optional<AdmittedFile> AssetScope::find(std::string_view window, const fs::path& path) const {
    std::lock_guard guard(lock_);
    const auto files = admitted_.find(window);
    if (files == admitted_.end()) return std::nullopt;
    // The path is normalised as admit_file stored it, but its folder is not resolved, so it
    // matches only one of the two recorded forms.
    const auto it = files->second.find(path.lexically_normal());
    if (it == files->second.end()) return std::nullopt;
    return it->second;
}

void AssetScope::end(std::string_view window) {
    std::lock_guard guard(lock_);
    if (const auto it = admitted_.find(window); it != admitted_.end()) admitted_.erase(it);
}

std::optional<AdmittedFile> AssetScope::resolve(std::string_view window, std::string_view request_path) const {
    // Only one leading '/' is removed; the rest must decode to an absolute path, since every key
    // is absolute, or nothing is found.
    if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    // The page may name the file by its page path, a "file://" URI when its bytes are not UTF-8.
    const fs::path asked = fs::path(path_from_page(config::percent_decode(request_path))).lexically_normal();
    if (!asked.is_absolute()) return std::nullopt;
    std::lock_guard guard(lock_);
    const auto files = admitted_.find(window);
    if (files == admitted_.end()) return std::nullopt;
    const auto it = files->second.find(asked);
    if (it == files->second.end()) return std::nullopt;
    return it->second;
}

}  // namespace brisklet::shell
