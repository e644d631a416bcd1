#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/content_file.h"

namespace brisklet::shell {

// One admitted file: where it is (its folder resolved, the file itself no link) and which file
// it was when it was admitted.
struct AdmittedFile {
    std::filesystem::path path;
    platform::FileIdentity identity;
    // Its status change time then: a file written to, in place, since is no longer the one admitted.
    std::uint64_t change_ns = 0;
    // Whether that time had passed its file system's resolution when the file was admitted. A
    // change within that span may leave the same time behind, so a file admitted before it passed
    // is taken as still changing: it is never served as the file admitted.
    bool settled = true;
};

// The span within which two changes of a file may leave the same change time, from its change and
// modification times (nanoseconds since the epoch): for a file system that keeps whole seconds
// (ext4 with small inodes) or FAT's two-second times, two seconds; else the kernel clock's tick
// the file times are taken from, `tick_ns`, which is added in either case.
std::uint64_t change_time_span_ns(std::uint64_t change_ns, std::uint64_t modify_ns, std::uint64_t tick_ns);
// Whether a change time had settled by `now_ns`: its span has passed. A time further ahead of
// `now_ns` than kForeignClockAhead comes from another clock, from which nothing can be told:
// taken as settled, as any time was before.
bool change_settled(std::uint64_t change_ns, std::uint64_t span_ns, std::uint64_t now_ns);
inline constexpr std::uint64_t kForeignClockAhead = 60'000'000'000ull;

// Opens the admitted file without following a link, and only when it is still the file that was
// admitted (same device and inode, a regular file, unchanged since); "error.asset.changed" or
// "error.asset.open" with `detail` otherwise. May wait on the file system: never on the main loop.
Result<platform::ContentFile> open_admitted(const AdmittedFile& file);

// The files the asset scheme may serve, per window: empty at start, admitted one at a time for
// the window that shows them, and ended all together when that window's search or preview ends
// or the window goes.
class AssetScope {
public:
    // Admits one existing regular file, not a link, for the window; "error.asset.scope" with
    // `detail` otherwise. Reads the file system: never on the main loop.
    Status admit(std::string_view window, const std::filesystem::path& path);
    // As admit, but a path the window has admitted already keeps that admission: the file served
    // stays the one admitted first, whatever is put at its path since.
    Status admit_once(std::string_view window, const std::filesystem::path& path);
    // As admit, for a file this program wrote whole and closed before admitting it, and writes no
    // more: settled at once, its change time not taken for one still moving. A change since is
    // still refused on opening, as for any admitted file.
    Status admit_written(std::string_view window, const std::filesystem::path& path);
    // Ends every admission of the window.
    void end(std::string_view window);
    // The file admitted for the window that an asset request path names ("/" + the
    // percent-encoded absolute path or page path), or nothing. Touches no file.
    std::optional<AdmittedFile> resolve(std::string_view window, std::string_view request_path) const;
    // The file admitted for the window under the path as it was asked, or nothing.
    std::optional<AdmittedFile> find(std::string_view window, const std::filesystem::path& path) const;

private:
    Status admit_file(std::string_view window, const std::filesystem::path& path, bool written);

    mutable std::mutex lock_;
    std::map<std::string, std::map<std::filesystem::path, AdmittedFile>, std::less<>> admitted_;
};

}  // namespace brisklet::shell
