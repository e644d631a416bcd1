#pragma once

#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/app_context.h"
#include "app/shell/shell.h"
#include "core/result.h"
#include "platform/capped_process.h"
#include "platform/picture_header.h"
#include "platform/process_usage.h"
#include "platform/thumbnail.h"
#include "platform/preview_handlers.h"

// The preview window "peek": the file asked for, what its page is told to show, and the opening
// counter. Each record has its own lock, held only while it is read or replaced.
namespace brisklet::app {

struct App;

struct PeekRequest {
    std::string path;  // the file's own bytes
    std::string caller;  // "main" or "quick"
    bool keyboard = false;  // opened by a key: the preview has the focus, then the caller again
};

// Why a file is too large to preview: the limit it passed ("pixels" in millions, "memory" in
// MiB, "time" in seconds, "part" in MiB of one part of a document, "size" in MiB of the file,
// "threads" and "processor" that a video or sound's page keeps busy, "stalled" in seconds its
// picture process went without progress, "overdue" in seconds it ran in all) and that limit's amount.
struct TooLarge {
    std::string limit;
    std::uint64_t amount = 0;
    bool operator==(const TooLarge&) const = default;

    // {"limit", "amount"}.
    OrderedJson to_json() const;
};

struct PeekShow {
    std::uint64_t seq = 0;
    std::string path;  // the page path peek_open was given
    std::string name;
    bool native = false;
    bool from_internet = false;
    // Set when the file is refused before the page is given it, or its page's process was ended
    // at the memory limit.
    std::optional<TooLarge> too_large;
    int code_page = 1252;  // the system's ANSI code page, which a text that is not UTF-8 is read in
    // Set when the page's process ended while it showed the file: the page says it could not be shown.
    bool failed = false;
    // Set for a picture the page would take long to read and decode, or whose size its header does
    // not state within the bytes read for it: the page asks for it with peek_thumbnail at the size
    // it shows it, decoded in the picture process, and never reads the file.
    bool scaled = false;
    // The module that showed the file ("search.files" or "disk.usage"): the preview's Open and
    // Show in file manager go to it.
    std::string module;

    // {"seq", "path", "name", "native", "from_internet", "too_large", "code_page", "failed", "scaled",
    // "module"}, in that order.
    OrderedJson to_json() const;
};

// The web page process `pid` among this program's, read now; see PeekRecords::sample_page.
std::vector<platform::ProcessSample> sample_web_page(int pid, bool waits);

// What the preview's page last said of a preview: still in the web engine's hands (a picture,
// PDF or text being read and decoded), waiting on the program (a document's words, a thumbnail,
// a native view), shown (the file, or why it is not), or playing (a video or sound shown).
enum class PageState { loading, waiting, shown, playing };

struct PeekRecords {
    std::mutex request_lock;
    std::optional<PeekRequest> request;
    std::mutex show_lock;
    std::optional<PeekShow> show;
    std::atomic<std::uint64_t> next_seq{1};
    // Reads the preview's page process by its pid (with `waits`, the time its threads waited for a
    // processor); none when it is gone. Tests put fakes in.
    std::function<std::vector<platform::ProcessSample>(int pid, bool waits)> sample_page = sample_web_page;
    // The page's last report and the preview it was about (peek_note.cpp).
    std::mutex page_lock;
    std::uint64_t page_seq = 0;
    PageState page_state = PageState::loading;
    // The last preview its page said it played (a video or sound).
    std::uint64_t playing_seq = 0;
    // Ends the picture process of the current preview's thumbnail.
    std::mutex decode_lock;
    std::shared_ptr<platform::ProcessStop> decode_stop;
    // The picture the picture process made for the page last, as a file of this program's own
    // (in a folder only this user reads, removed with the records), which the page draws through
    // the window's media server.
    std::mutex made_lock;
    std::filesystem::path made_folder;
    std::filesystem::path made_file;
    std::uint64_t made_count = 0;
    ~PeekRecords();
    // The program that decodes the preview's pictures (tests name the built one).
    std::filesystem::path picture_program = platform::picture_program();
    // The preview handlers registered here (tests put fakes in).
    std::shared_ptr<platform::PreviewHandlerRegistry> handlers = platform::system_preview_handlers();
};

inline const std::string kPeekLabel = "peek";
inline constexpr std::uint32_t kPeekDark = 0x191918;
inline constexpr std::uint32_t kPeekLight = 0xF6F1E8;
// How long the preview's page is given to answer once it is closed.
inline constexpr std::chrono::milliseconds kPeekAnswerWait{3000};
// Pictures the web view is given, by their header: no more pixels than this.
inline constexpr std::uint64_t kPeekPicturePixels = 100'000'000;
// A picture the web view shows is decoded in the picture process and handed to the page at the
// size the window shows it when the file is larger than this or its header states more pixels
// than kPeekPagePixels (PNG, JPEG and BMP, which that process decodes as the page does), or when
// its header is not found in the part of the file read for it (any kind). A camera's picture
// below both is drawn sooner by the page itself, which decodes it at the size it draws it.
inline constexpr std::uint64_t kPeekPageBytes = 8ull << 20;
inline constexpr std::uint64_t kPeekPagePixels = 25'000'000;
// A JPEG's header is looked for in this much of its start when it is opened: a camera's lies
// within it, and one further on is found by the picture process in its one read of the file.
inline constexpr std::uint64_t kPeekJpegHeadBytes = 1ull << 20;
// A closed preview's web process is ended when it used or waited for more than this share of a
// processor over kPeekBusySpan, from a kPeekBusySpan after the close on, or holds more than the
// shell's web memory limit.
inline constexpr double kPeekBusyShare = 0.5;
inline constexpr std::chrono::milliseconds kPeekBusySpan{1000};
// The key of that check among the preview's tasks.
inline constexpr std::string_view kPeekPageCheck = "web process check";

// A preview its page has not shown by then gets the window's "still loading" note with Close.
inline constexpr std::chrono::milliseconds kPeekStillLoading{4000};
// A video or sound whose page's process runs more threads than this, or keeps more than
// kPeekMediaProcessors processors busy over kPeekMediaSpans spans of kPeekBusySpan in a row, is
// stopped and said to be too large.
inline constexpr std::uint64_t kPeekMediaThreads = 2000;
// The media thread bound in force: kPeekMediaThreads, or the page's own thread bound where the
// task limits the program runs under set it lower.
std::uint64_t media_thread_limit();
inline constexpr std::uint64_t kPeekMediaProcessors = 2;
inline constexpr int kPeekMediaSpans = 5;
// A page that decodes a file itself (a picture, a PDF, a text) and whose process uses no processor
// time for this long in a row makes no progress with it: the preview says it could not be shown.
inline constexpr std::chrono::milliseconds kPeekLoadingStall{15000};
// Such a page that keeps making a little progress is waited for at most kPeekLoadingOuterBase plus
// its file read at kPeekLoadingSlowRate in all (spans of kPeekBusySpan counted): then the preview
// says it went on too long ("overdue").
inline constexpr std::chrono::seconds kPeekLoadingOuterBase{60};
inline constexpr std::uint64_t kPeekLoadingSlowRate = 1ull << 20;  // bytes a second
// When the preview moves on from a video or sound its page plays, the page lets go of it first and
// the next file is given to the page once its threads fall, or after kPeekMediaSettle when they did
// not grow; a page whose threads still grow by then is loaded afresh, and the next file shows in
// the fresh page. Its threads are looked at every kPeekMediaLook meanwhile.
inline constexpr std::chrono::milliseconds kPeekMediaSettle{1000};
inline constexpr std::chrono::milliseconds kPeekMediaLook{100};
// Threads a page may start meanwhile by itself without counting as growing.
inline constexpr std::uint64_t kPeekMediaThreadSlack = 8;

// The window entry of "peek": 880 x 620, at least 420 x 300, no title, one background colour.
config::WindowEntry peek_window_entry(bool dark);

namespace peek {

// Succeeds when search.files, or failing that disk.usage, says it showed the path (a page path,
// core/page_path.h, as the modules handed it out); otherwise the disk module's error.
Status check_shown(App& app, const std::string& path);
// The same, answering which of the two showed it.
Result<std::string> shown_by(App& app, const std::string& path);

// Opens the preview of a file that check_shown passed (on a thread of its own, as the file's
// system may not answer; window work goes to the main thread). Its admission replaces the
// preview window's earlier ones, and the answers still going out for an earlier file end.
Status open(App& app, const std::string& path, const std::string& caller, bool keyboard = false);

// Ends the current preview: ends the preview window's admissions and the answers still going out
// for its file, removes a native view, empties both records, releases the quick
// panel's hold for a preview it asked for, hides the window and tells every window.
void close_preview(App& app);
// Whether the preview shown now was asked for by the window `caller`.
bool preview_opened_by(App& app, std::string_view caller);

// The current PeekShow, or null.
OrderedJson current_json(App& app);

// Admits a file that check_shown passed to the asset scheme for the window's pages (on a thread
// of its own); the preview window is let read only the file it shows now.
Status allow(App& app, const std::string& window, const std::string& path);

// Queues the native view for the current request over the given page area (main-thread work).
void show_native(App& app, double x, double y, double width, double height);

// A new ProcessStop for the current preview's picture process; the one before it is stopped.
std::shared_ptr<platform::ProcessStop> begin_decoding(App& app);
// For the preview `seq` while it is still the one shown: its file, and a new ProcessStop for its
// picture process; the one before it is stopped. None for an earlier preview.
struct Decoding {
    std::shared_ptr<platform::ProcessStop> stop;
    std::string file;
};
std::optional<Decoding> begin_decoding(App& app, std::uint64_t seq);
// Stops the current preview's picture process, if any, and removes the picture it made last.
void stop_decoding(App& app);
// Keeps the PNG the picture process made for the preview `seq` as a file of the program's own,
// replacing the one before, and lets the preview window read it: its path.
Result<std::filesystem::path> keep_made_picture(App& app, std::uint64_t seq, const std::string& png);

// How a file the page would show as a picture (by its name) is shown: refused by its header, or
// scaled by the picture process (see kPeekPageBytes); neither for one the page reads itself.
struct PictureRoute {
    std::optional<TooLarge> too_large;
    bool scaled = false;
    bool operator==(const PictureRoute&) const = default;
};
// The route of the file at that path, by its header and size.
PictureRoute route_picture(const std::string& file);
// The route of a picture read through `read`, by its extension (with its dot, lower case) and size
// in bytes: a JPEG's header is looked for in its first kPeekJpegHeadBytes only, any other's in
// the first platform::kPictureReadBytes.
PictureRoute route_read(const platform::PictureBytes& read, const std::string& extension, std::uint64_t bytes);
// The route of a picture by its extension (with its dot, lower case), its header's size, if
// found, and its size in bytes, if known.
PictureRoute route_picture(std::string_view extension, const std::optional<platform::PictureSize>& size,
                           std::optional<std::uint64_t> bytes);
// The route read from the file the preview window admitted under that path, through one
// descriptor of it, unchanged since its admission; the route by path when none is admitted;
// "error.asset.changed" or "error.asset.open" when it is no longer the file admitted.
Result<PictureRoute> route_admitted_picture(App& app, const std::string& file);

// Whether what was read of `file` since the preview window admitted it is the file admitted: its
// admission was made once the file had settled, and it is still that file, unchanged (may wait on
// the file's system). True when the window holds no admission of it.
bool still_admitted(App& app, const std::string& file);

// The picture process's answer for the page: a data URL, a TooLarge, or null.
OrderedJson picture_answer(platform::PreviewThumbnail made, const platform::DecodeLimits& limits);

// The preview page's process ended, not by a renewal (main thread): the page the shell loads again
// says that the file shown is too large to preview (at the memory limit, or the thread limit of a
// video or sound it plays) or could not be shown. A page ended at the thread limit for what an
// earlier file left running shows the file shown now afresh.
void page_ended(App& app, shell::PageEnd end);

// Whether the preview is still closed as it was when the opening counter read `closed_at`: no
// preview has opened since, and none is shown.
bool still_closed(App& app, std::uint64_t closed_at);

// The page's progress with a preview (peek_note.cpp).
// How long a page decoding a file of `file_bytes` itself is waited for in all (see kPeekLoadingOuterBase).
std::chrono::seconds loading_outer_bound(std::uint64_t file_bytes);
// Arms the window's "still loading" note for the preview shown now: after kPeekStillLoading,
// unless its page has shown it by then. Any thread.
void watch_loading(App& app);
// The page's report on the preview `seq` (main thread): a shown one takes the note away; a
// playing one is watched against the media bounds; a loading one is watched for progress (see
// kPeekLoadingStall).
void page_reported(App& app, std::uint64_t seq, PageState state);
// Once the preview has moved on from the video or sound its page played: the page's process,
// while it is still the page's and its page plays nothing newer, is ended and the page loaded
// again when it stays over the media bounds (what the left file started goes on). Any thread.
void watch_left_media(App& app);
// Whether the page's last report was that it plays a video or sound (what an opening leaves).
bool leaving_media(App& app);
// Gives the page the preview `seq` (its "peek-show" payload) once it let go of the video or sound
// it played: at once when its threads fall, else after kPeekMediaSettle; a page whose threads
// still grow then is loaded afresh instead, and the fresh page asks for the preview. Nothing for
// a preview no longer shown. Any thread but the main one.
void show_after_media(App& app, std::uint64_t seq, std::string payload);
// At a close: takes the note away, and ends at once the page's process when it was still
// decoding the file closed (or never took it), so that nothing of it goes on into the next
// preview. Any thread; before the records are emptied.
void end_loading(App& app);
// The state a page names ("loading", "waiting", "shown", "playing"); none for another text.
std::optional<PageState> page_state_named(std::string_view name);
// The preview window's page process as the window's view knows it, sampled now (files read: not
// on the main loop); with `waits`, with the time its threads waited for a processor.
std::vector<platform::ProcessSample> page_samples(App& app, bool waits = false);

// The current request's path, if any.
std::optional<std::string> current_path(App& app);

// Succeeds when the drive holding `file` answers within the path probe's deadline; otherwise
// "error.disk.not_answering" naming `shown` (the path the page knows).
Status drive_answers(const std::string& file, const std::string& shown);

// Threads that preview tasks (the document's words, the thumbnail) run on: a read the file's
// drive stops answering in the middle is let go, and threads stay within the cap.
inline constexpr std::size_t kPreviewTaskWorkers = 2;
inline constexpr std::size_t kPreviewTaskThreadCap = 8;
inline constexpr std::chrono::milliseconds kPreviewTaskStuckAfter{3000};

}  // namespace peek

}  // namespace brisklet::app
