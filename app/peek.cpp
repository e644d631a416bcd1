#include "app/peek.h"

#include "app/quick_panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/main_thread.h"
#include "app/native_preview.h"
#include "core/page_path.h"
#include "core/text.h"
#include "platform/code_page.h"
#include "platform/mark_of_web.h"
#include "platform/ntfs_drives.h"
#include "platform/drive_answers.h"
#include "platform/path_probe.h"
#include "platform/picture_header.h"
#include "platform/process_usage.h"

namespace brisklet::app {
namespace {

// The web engine's page processes, by their short name.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

Message preview_failed(const Message& cause) {
    const std::string* detail = cause.param("detail");
    return Message("error.search.preview_failed").with("detail", detail ? *detail : cause.display());
}

// The last component of the path (a trailing "/" ignored); empty for "/" and "".
std::string last_component(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path).filename().string();
}

// The file's extension with its dot, in lower case ("" when it has none).
std::string lower_extension(const std::string& file) {
    std::string extension = std::filesystem::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

// Whether the file's system answers now: what follows reads the file's identity, its marks and
// the window's records, and must not be left waiting on a stopped mount.
Status answering(const std::string& file, const std::string& shown) {
    return peek::drive_answers(file, shown);
}

}  // namespace

PeekRecords::~PeekRecords() {
    std::error_code ec;
    if (!made_folder.empty()) std::filesystem::remove_all(made_folder, ec);
}

std::vector<platform::ProcessSample> sample_web_page(int pid, bool waits) {
    auto pages = platform::sample_descendants(kWebProcessName);
    std::erase_if(pages, [pid](const auto& page) { return page.pid != pid; });
    if (waits)
        for (auto& page : pages) page.waited_ns = platform::waited_ns(page.pid);
    return pages;
}

OrderedJson TooLarge::to_json() const {
    OrderedJson out = OrderedJson::object();
    out["limit"] = limit;
    out["amount"] = amount;
    return out;
}

OrderedJson PeekShow::to_json() const {
    OrderedJson out = OrderedJson::object();
    out["seq"] = seq;
    out["path"] = path;
    out["name"] = name;
    out["native"] = native;
    out["from_internet"] = from_internet;
    out["too_large"] = too_large ? too_large->to_json() : OrderedJson(nullptr);
    out["code_page"] = code_page;
    out["failed"] = failed;
    out["scaled"] = scaled;
    out["module"] = module;
    return out;
}

config::WindowEntry peek_window_entry(bool dark) {
    config::WindowEntry entry;
    entry.label = kPeekLabel;
    entry.page = "peek.html";
    entry.title = "";
    entry.width = 880;
    entry.height = 620;
    entry.min_width = 420;
    entry.min_height = 300;
    entry.center = true;
    entry.visible = false;
    entry.focus = false;
    entry.native_overlay = true;
    entry.background = dark ? kPeekDark : kPeekLight;
    entry.autoplay = true;
    return entry;
}

namespace peek {

Result<std::string> shown_by(App& app, const std::string& path) {
    auto lock = app.lock_host();
    if (app.host().call("search.files", "check_shown", Json{{"path", path}}).ok()) return std::string("search.files");
    Result<Json> disk = app.host().call("disk.usage", "check_shown", Json{{"path", path}});
    if (!disk.ok()) return disk.take_error();
    return std::string("disk.usage");
}

Status check_shown(App& app, const std::string& path) {
    auto shown = shown_by(app, path);
    if (!shown.ok()) return shown.take_error();
    return {};
}

Status allow(App& app, const std::string& window, const std::string& path) {
    if (window == kPeekLabel) {
        // The preview window reads only the file it shows now.
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->path != path)
            return Message("error.search.preview_failed").with("detail", "not the file shown");
    }
    const std::string file = path_from_page(path);
    TRY(answering(file, path));
    // The preview window's file keeps the admission its opening checked: a file put at its path
    // since is not served in its place.
    Status admitted = window == kPeekLabel ? app.shell.admit_asset_path_once(window, file)
                                           : app.shell.admit_asset_path(window, file);
    if (!admitted.ok()) return preview_failed(admitted.error());
    return {};
}

Status open(App& app, const std::string& path, const std::string& caller, bool keyboard) {
    // Counted first: from here on a close's check leaves the page to this preview.
    const std::uint64_t seq = app.state.peek.next_seq.fetch_add(1);
    // A preview replaces the one before it, and what that one let the window read: what still
    // goes out of an earlier file ends once this one is admitted (it may be the same file).
    app.shell.end_asset_admissions(kPeekLabel);
    stop_decoding(app);
    // What the page played is let go before the next file is given to it.
    const bool left_media = leaving_media(app);
    watch_left_media(app);
    // The page is told the page path it sent; everything else works on the file's own bytes.
    const std::string file = path_from_page(path);
    Status admitted = answering(file, path);
    if (admitted.ok())
        if (Status taken = app.shell.admit_asset_path(kPeekLabel, file); !taken.ok()) admitted = preview_failed(taken.error());
    app.shell.end_dropped_answers(kPeekLabel);
    if (!admitted.ok()) return admitted;
    // The module that showed the file acts on it for the preview: the disk pages' files are not
    // among the search's hits.
    auto shown = shown_by(app, path);
    if (!shown.ok()) {
        app.shell.end_asset_admissions(kPeekLabel);
        return shown.take_error();
    }
    const std::string module = shown.take_value();
    PeekRecords& records = app.state.peek;
    const std::string name = utf8_lossy(last_component(file));
    const bool native = platform::find_preview_handler(*records.handlers, file).has_value();
    const bool from_internet = platform::file_from_internet(file);
    // The header checked is the admitted file's, read through one descriptor of it: what the page
    // is served is that file, unchanged.
    auto routed = route_admitted_picture(app, file);
    if (!routed.ok()) {
        app.shell.end_asset_admissions(kPeekLabel);
        return preview_failed(routed.error());
    }
    PictureRoute picture = routed.take_value();
    // A preview web process holding more than its limit from the file before is ended: the fresh
    // page asks for the file shown now.
    const auto held = platform::busy_or_large({}, page_samples(app), {}, 0, 0,
                                              std::uint64_t{shell::kWebMemoryLimitMiB} << 20);

    app.shell.post([] { native_preview_host().reset(); });
    {
        std::lock_guard guard(records.request_lock);
        records.request = PeekRequest{file, caller, keyboard};
    }
    if (caller == "quick") quick_hold(app, true);

    // No answer: the loop ended before the window could be made.
    const std::optional<Status> built = on_main(app, [&app, name]() -> std::optional<Status> {
        if (!app.shell.window_exists(kPeekLabel)) {
            Status created = app.shell.create_window(peek_window_entry(app.shell.prefers_dark()));
            if (!created.ok()) return created;
        }
        // The page is covered until it says it shows this file.
        app.shell.cover_and_retitle(kPeekLabel, visible_name(name));
        app.shell.set_page_shown(kPeekLabel, true);
        return Status{};
    });
    if (!built || !built->ok()) {
        if (caller == "quick") quick_hold(app, false);
        return preview_failed(built ? built->error() : Message("error.window.create").with("detail", "the shell has ended"));
    }

    PeekShow show{seq, path, name, native, from_internet, std::move(picture.too_large), platform::ansi_code_page()};
    show.scaled = picture.scaled;
    show.module = module;
    const std::string payload = show.to_json().dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    {
        std::lock_guard guard(records.show_lock);
        records.show = std::move(show);
    }
    if (!held.empty()) app.shell.post([&app] { app.shell.renew_page(kPeekLabel); });
    else if (left_media) show_after_media(app, seq, payload);
    else app.shell.emit_to(kPeekLabel, "peek-show", payload);
    watch_loading(app);
    app.shell.post([&app, caller, keyboard] {
        app.shell.show_window(kPeekLabel);
        // Opened by a key, the preview takes the focus, so that its own keys close it.
        if (keyboard) app.shell.activate_window(kPeekLabel);
        else app.shell.focus_view(caller);
    });
    return {};
}

void close_preview(App& app) {
    end_loading(app);
    PeekRecords& records = app.state.peek;
    app.shell.end_asset_admissions(kPeekLabel);
    app.shell.end_dropped_answers(kPeekLabel);
    stop_decoding(app);
    app.shell.post([] { native_preview_host().reset(); });
    {
        std::lock_guard guard(records.show_lock);
        records.show.reset();
    }
    std::optional<PeekRequest> request;
    {
        std::lock_guard guard(records.request_lock);
        request.swap(records.request);
    }
    if (request && request->caller == "quick") quick_hold(app, false);
    const std::optional<std::string> refocus = request && request->keyboard ? std::optional(request->caller) : std::nullopt;
    const std::uint64_t closed_at = records.next_seq.load();
    app.shell.post([&app, refocus, closed_at] {
        if (!app.shell.window_exists(kPeekLabel)) return;
        app.shell.emit_to(kPeekLabel, "peek-hide", "null");
        app.shell.hide_window(kPeekLabel);
        app.shell.set_page_shown(kPeekLabel, false);
        if (refocus && app.shell.is_window_visible(*refocus)) app.shell.activate_window(*refocus);
        // A page still busy with the file (laying out or drawing it) would leave every later
        // preview blank: its process is ended and the page starts afresh.
        app.shell.renew_if_unanswered(kPeekLabel, kPeekAnswerWait, [&app, closed_at] { return still_closed(app, closed_at); });
    });
    // A page that answers may still decode or play what it was given: a web process that keeps
    // a processor busy after the close, or holds more than its limit, is ended too.
    // A preview opened meanwhile keeps its page: the work seen is its own file's, and its close
    // looks at the page again.
    app.state.preview_tasks->submit(std::string(kPeekPageCheck), platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                    [&app, closed_at] {
        // Looked at from a span after the close on: what a page does on its close, drawn out on a
        // loaded machine, is over by then; a page that goes on is not.
        std::this_thread::sleep_for(kPeekBusySpan);
        const auto before = page_samples(app, true);
        std::this_thread::sleep_for(kPeekBusySpan);
        const auto after = page_samples(app, true);
        auto ended = platform::busy_or_large(before, after, kPeekBusySpan, platform::process_ticks_per_second(),
                                             kPeekBusyShare, std::uint64_t{shell::kWebMemoryLimitMiB} << 20);
        // A player let go of goes on making threads only when its work was not torn down.
        for (const auto& page : after)
            for (const auto& earlier : before)
                if (page.pid == earlier.pid && page.threads > earlier.threads + kPeekMediaThreadSlack)
                    ended.push_back(page.pid);
        if (ended.empty()) return;
        app.shell.post([&app, closed_at, ended] {
            // Only the process looked at, while it is still the page's.
            const std::optional<int> page = app.shell.page_process(kPeekLabel);
            if (page && std::find(ended.begin(), ended.end(), *page) != ended.end() && still_closed(app, closed_at))
                app.shell.renew_page(kPeekLabel);
        });
    });
    app.shell.emit_all("peek-closed", nullptr);
}

std::vector<platform::ProcessSample> page_samples(App& app, bool waits) {
    const std::optional<int> page = app.shell.page_process(kPeekLabel);
    if (!page) return {};
    return app.state.peek.sample_page(*page, waits);
}

bool preview_opened_by(App& app, std::string_view caller) {
    std::lock_guard guard(app.state.peek.request_lock);
    return app.state.peek.request && app.state.peek.request->caller == caller;
}

OrderedJson current_json(App& app) {
    std::lock_guard guard(app.state.peek.show_lock);
    return app.state.peek.show ? app.state.peek.show->to_json() : OrderedJson(nullptr);
}

Status drive_answers(const std::string& file, const std::string& shown) {
    // The drive's record answers at once for a drive known not to answer; the others' mount
    // point is probed, so that a stopped drive keeps one probe out however many of its files
    // are asked for.
    if (platform::system_drive_answers().check({file}).front()) return {};
    return Message("error.disk.not_answering").with("path", shown);
}

std::optional<Decoding> begin_decoding(App& app, std::uint64_t seq) {
    auto stop = std::make_shared<platform::ProcessStop>();
    std::shared_ptr<platform::ProcessStop> before;
    std::string file;
    {
        // Checked and replaced under one lock: a late call for an earlier preview never ends the
        // process of the one shown now.
        std::lock_guard guard(app.state.peek.decode_lock);
        {
            std::lock_guard shown(app.state.peek.show_lock);
            if (!app.state.peek.show || app.state.peek.show->seq != seq) return std::nullopt;
            file = path_from_page(app.state.peek.show->path);
        }
        before = std::exchange(app.state.peek.decode_stop, stop);
    }
    if (before) before->stop();
    return Decoding{std::move(stop), std::move(file)};
}

std::shared_ptr<platform::ProcessStop> begin_decoding(App& app) {
    auto stop = std::make_shared<platform::ProcessStop>();
    std::shared_ptr<platform::ProcessStop> before;
    {
        std::lock_guard guard(app.state.peek.decode_lock);
        before = std::exchange(app.state.peek.decode_stop, stop);
    }
    if (before) before->stop();
    return stop;
}

void stop_decoding(App& app) {
    std::shared_ptr<platform::ProcessStop> current;
    {
        std::lock_guard guard(app.state.peek.decode_lock);
        current = std::move(app.state.peek.decode_stop);
    }
    if (current) current->stop();
    std::lock_guard guard(app.state.peek.made_lock);
    if (app.state.peek.made_file.empty()) return;
    std::error_code ec;
    std::filesystem::remove(std::exchange(app.state.peek.made_file, {}), ec);
}

Result<std::filesystem::path> keep_made_picture(App& app, std::uint64_t seq, const std::string& png) {
    PeekRecords& records = app.state.peek;
    std::lock_guard guard(records.made_lock);
    {
        // Kept only while its preview is the one shown: the next one's opening removes what it finds.
        std::lock_guard shown(records.show_lock);
        if (!records.show || records.show->seq != seq)
            return Message("error.search.preview_failed").with("detail", "not the file shown");
    }
    if (records.made_folder.empty()) {
        // The user's own runtime folder, in memory; else the system's temporary one.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        const std::filesystem::path base = runtime && *runtime == '/' ? std::filesystem::path(runtime)
                                                                      : std::filesystem::temp_directory_path(ec);
        std::string folder = (base / "brisklet-pictures-XXXXXX").string();
        if (ec || ::mkdtemp(folder.data()) == nullptr)
            return Message("error.search.preview_failed").with("detail", "no folder for the picture");
        records.made_folder = folder;
    }
    const std::filesystem::path file =
        records.made_folder / ("picture-" + std::to_string(seq) + "-" + std::to_string(++records.made_count) + ".png");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Message("error.search.preview_failed").with("detail", "the picture cannot be kept");
    std::size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::error_code ec;
    // Written whole here and closed, and never written again: its change time, only just stamped,
    // is not taken for a file still changing, which the window would refuse to read.
    if (done != png.size() || !app.shell.admit_written_asset_path(kPeekLabel, file).ok()) {
        std::filesystem::remove(file, ec);
        return Message("error.search.preview_failed").with("detail", "the picture cannot be kept");
    }
    if (!records.made_file.empty()) std::filesystem::remove(records.made_file, ec);
    records.made_file = file;
    return file;
}

void page_ended(App& app, shell::PageEnd end) {
    std::lock_guard guard(app.state.peek.show_lock);
    if (!app.state.peek.show) return;
    if (end == shell::PageEnd::threads) {
        std::lock_guard page(app.state.peek.page_lock);
        // An earlier file's media left running: the file shown now is not to blame.
        if (app.state.peek.playing_seq == app.state.peek.show->seq)
            app.state.peek.show->too_large = TooLarge{"threads", media_thread_limit()};
    } else if (end == shell::PageEnd::memory) {
        app.state.peek.show->too_large = TooLarge{"memory", shell::kWebMemoryLimitMiB};
    } else {
        app.state.peek.show->failed = true;
    }
    app.state.peek.show->seq = app.state.peek.next_seq.fetch_add(1);
}

bool still_closed(App& app, std::uint64_t closed_at) {
    if (app.state.peek.next_seq.load() != closed_at) return false;
    std::lock_guard guard(app.state.peek.show_lock);
    return !app.state.peek.show;
}

Result<PictureRoute> route_admitted_picture(App& app, const std::string& file) {
    const auto admitted = app.shell.admitted_asset(kPeekLabel, file);
    if (!admitted) return route_picture(file);
    auto opened = shell::open_admitted(*admitted);
    if (!opened.ok()) return opened.take_error();
    const platform::ContentFile& content = opened.value();
    const platform::PictureBytes read = [&content](std::uint64_t offset, std::size_t size) {
        std::string out(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const auto n = content.read_at(offset + got, out.data() + got, size - got);
            if (!n || *n == 0) break;
            got += *n;
        }
        out.resize(got);
        return out;
    };
    PictureRoute route = route_read(read, lower_extension(file), content.opened_size());
    if (content.change_time_ns() != admitted->change_ns)
        return Message("error.asset.changed").with("detail", "the file was changed");
    return route;
}

bool still_admitted(App& app, const std::string& file) {
    const auto admitted = app.shell.admitted_asset(kPeekLabel, file);
    if (!admitted) return true;
    return admitted->settled && shell::open_admitted(*admitted).ok();
}

PictureRoute route_picture(const std::string& file) {
    std::error_code ec;
    const std::uint64_t bytes = std::filesystem::file_size(file, ec);
    if (ec) return route_picture(lower_extension(file), std::nullopt, std::nullopt);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return route_picture(lower_extension(file), std::nullopt, bytes);
    const platform::PictureBytes read = [fd](std::uint64_t offset, std::size_t size) {
        std::string out(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    };
    PictureRoute route = route_read(read, lower_extension(file), bytes);
    ::close(fd);
    return route;
}

PictureRoute route_read(const platform::PictureBytes& read, const std::string& extension, std::uint64_t bytes) {
    // A JPEG's metadata may run on for many MiB before its frame header: only its start is read
    // here, so that the file is read once, by the picture process, when the header lies further.
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    const std::uint64_t budget = jpeg ? kPeekJpegHeadBytes : platform::kPictureReadBytes;
    std::uint64_t fetched = 0;
    const platform::PictureBytes within = [&read, &fetched, budget](std::uint64_t offset, std::size_t size) {
        std::string out = read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, budget - std::min(budget, fetched))));
        fetched += out.size();
        return out;
    };
    const auto size = platform::picture_size(within, extension.empty() ? extension : extension.substr(1));
    if (!size && jpeg && bytes > budget) return PictureRoute{std::nullopt, true};
    return route_picture(extension, size, bytes);
}

PictureRoute route_picture(std::string_view extension, const std::optional<platform::PictureSize>& size,
                           std::optional<std::uint64_t> bytes) {
    // What the preview page shows as a picture, by its name, and of those what the picture
    // process decodes as the page does (the others may move, or be drawn from their text).
    static constexpr std::string_view kPagePictures[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".avif", ".ico"};
    static constexpr std::string_view kStill[] = {".png", ".jpg", ".jpeg", ".bmp"};
    const auto among = [&](const auto& list) { return std::find(std::begin(list), std::end(list), extension) != std::end(list); };
    PictureRoute route;
    if (size && size->pixels() > kPeekPicturePixels) {
        route.too_large = TooLarge{"pixels", kPeekPicturePixels / 1'000'000};
        return route;
    }
    if (!among(kPagePictures) || !bytes) return route;
    // A header not found in what was read for it may lie further on: the page is not given the file.
    if (!size) route.scaled = *bytes > platform::kPictureReadBytes;
    else route.scaled = among(kStill) && (*bytes > kPeekPageBytes || size->pixels() > kPeekPagePixels);
    return route;
}

OrderedJson picture_answer(platform::PreviewThumbnail made, const platform::DecodeLimits& limits) {
    using Kind = platform::PreviewThumbnail::Kind;
    switch (made.kind) {
    case Kind::shown: return OrderedJson(std::move(made.data_url));
    case Kind::too_many_pixels: return TooLarge{"pixels", platform::kMaxPicturePixels / 1'000'000}.to_json();
    case Kind::too_much_memory: return TooLarge{"memory", limits.memory_bytes >> 20}.to_json();
    case Kind::too_long: return TooLarge{"time", limits.cpu_seconds}.to_json();
    case Kind::stalled: return TooLarge{"stalled", limits.stall_seconds}.to_json();
    case Kind::overdue: return TooLarge{"overdue", static_cast<std::uint64_t>(made.outer.count())}.to_json();
    case Kind::none:
    case Kind::stopped: break;
    }
    return nullptr;
}

std::optional<std::string> current_path(App& app) {
    std::lock_guard guard(app.state.peek.request_lock);
    if (!app.state.peek.request) return std::nullopt;
    return app.state.peek.request->path;
}

void show_native(App& app, double x, double y, double width, double height) {
    if (!app.shell.window_exists(kPeekLabel)) return;
    const double scale = app.shell.scale_factor(kPeekLabel).value_or(1.0);
    const platform::PreviewRect area = physical_area(PageArea{x, y, width, height}, scale);
    std::optional<PeekRequest> request;
    {
        std::lock_guard guard(app.state.peek.request_lock);
        request = app.state.peek.request;
    }
    if (!request) return;
    app.shell.post([&app, request = *request, area] {
        auto registry = app.state.peek.handlers;
        const ChildMaker make_child = [&app](platform::PreviewRect rect, std::string& failure) {
            auto child = app.shell.create_native_child(kPeekLabel, rect.x, rect.y, rect.width, rect.height);
            if (!child.ok()) {
                const std::string* detail = child.error().param("detail");
                failure = detail ? *detail : child.error().display();
                return std::unique_ptr<shell::NativeChild>();
            }
            return child.take_value();
        };
        const auto failure = native_preview_host().show(*registry, make_child, request.path, area);
        if (failure) app.shell.emit_to(kPeekLabel, "peek-native-failed", Json(*failure).dump());
        else app.shell.focus_view(request.caller);
    });
}

}  // namespace peek
}  // namespace brisklet::app
