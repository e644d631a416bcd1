// The preview page's progress as the window sees it: the "still loading" note the window shows
// itself, a page still decoding a closed file, and a video or sound that passes its bounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/i18n/i18n.h"
#include "app/peek.h"
#include "app/shell/page_bounds.h"
#include "platform/process_usage.h"

namespace brisklet::app::peek {
namespace {

// Whether the preview `seq` is still the one shown and its page has not shown it yet.
bool still_loading(App& app, std::uint64_t seq) {
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->seq != seq) return false;
    }
    std::lock_guard guard(app.state.peek.page_lock);
    return app.state.peek.page_seq != seq ||
           (app.state.peek.page_state != PageState::shown && app.state.peek.page_state != PageState::playing);
}

bool still_playing(App& app, std::uint64_t seq) {
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->seq != seq) return false;
    }
    std::lock_guard guard(app.state.peek.page_lock);
    return app.state.peek.page_seq == seq && app.state.peek.page_state == PageState::playing;
}

// Stops the preview `seq` with the refusal: its page's process is ended and the fresh page says
// why (main thread).
void refuse_shown(App& app, std::uint64_t seq, TooLarge refusal) {
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->seq != seq) return;
        app.state.peek.show->too_large = std::move(refusal);
        app.state.peek.show->seq = app.state.peek.next_seq.fetch_add(1);
    }
    std::fprintf(stderr, "[peek] the preview's media passed its bounds: its page is ended and loaded again\n");
    app.shell.renew_page(kPeekLabel);
}

// Says the preview `seq` could not be shown: its page's process is ended and the fresh page says
// so (main thread).
void fail_shown(App& app, std::uint64_t seq) {
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->seq != seq) return;
        app.state.peek.show->failed = true;
        app.state.peek.show->seq = app.state.peek.next_seq.fetch_add(1);
    }
    std::fprintf(stderr, "[peek] the preview's page made no progress with its file: its page is loaded again\n");
    app.shell.renew_page(kPeekLabel);
}

// Whether the page said it decodes the preview `seq` itself, and has not shown it since.
bool page_decoding(App& app, std::uint64_t seq) {
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show || app.state.peek.show->seq != seq) return false;
    }
    std::lock_guard guard(app.state.peek.page_lock);
    return app.state.peek.page_seq == seq && app.state.peek.page_state == PageState::loading;
}

// The size the preview window's file had when it was admitted; 0 when none is. Touches no file.
std::uint64_t admitted_size(App& app) {
    const auto file = current_path(app);
    if (!file) return 0;
    const auto admitted = app.shell.admitted_asset(kPeekLabel, *file);
    return admitted ? admitted->identity.size : 0;
}

// Looks at the page's process once a span while its page decodes the preview `seq`: one that
// used no processor time for kPeekLoadingStall in a row makes no progress with the file (a
// picture the engine neither draws nor refuses), and the preview says it could not be shown;
// one still at it after the outer bound for its file's size is said to have gone on too long.
void watch_decoding(App& app, std::uint64_t seq, std::optional<std::uint64_t> ticks, std::chrono::milliseconds idle,
                    std::chrono::milliseconds elapsed) {
    app.shell.post_after(kPeekBusySpan, [&app, seq, ticks, idle, elapsed] {
        if (!page_decoding(app, seq)) return;
        app.state.preview_tasks->submit("loading watch", platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                        [&app, seq, ticks, idle, elapsed] {
            const auto bound = loading_outer_bound(admitted_size(app));
            if (elapsed + kPeekBusySpan >= bound) {
                app.shell.post([&app, seq, bound] {
                    if (page_decoding(app, seq))
                        refuse_shown(app, seq, TooLarge{"overdue", static_cast<std::uint64_t>(bound.count())});
                });
                return;
            }
            std::optional<std::uint64_t> now;
            if (const auto pid = app.shell.page_process(kPeekLabel))
                for (const auto& page : app.state.peek.sample_page(*pid, false))
                    if (page.pid == *pid) now = page.cpu_ticks;
            const auto still = now && ticks && *now == *ticks ? idle + kPeekBusySpan : std::chrono::milliseconds{0};
            if (still < kPeekLoadingStall) return watch_decoding(app, seq, now, still, elapsed + kPeekBusySpan);
            app.shell.post([&app, seq] {
                if (page_decoding(app, seq)) fail_shown(app, seq);
            });
        });
    });
}

// The media bound the samples show passed, if any: too many threads at once, or a processor
// share held over `busy_spans` spans in a row (counted on from the spans before).
std::optional<TooLarge> media_bound(const std::vector<platform::ProcessSample>& before,
                                    const std::vector<platform::ProcessSample>& after, int& busy_spans) {
    const std::uint64_t threads = media_thread_limit();
    for (const auto& page : after)
        if (page.threads > threads) return TooLarge{"threads", threads};
    const auto busy = platform::busy_or_large(before, after, kPeekBusySpan, platform::process_ticks_per_second(),
                                              static_cast<double>(kPeekMediaProcessors), UINT64_MAX);
    busy_spans = busy.empty() ? 0 : busy_spans + 1;
    if (busy_spans >= kPeekMediaSpans) return TooLarge{"processor", kPeekMediaProcessors};
    return std::nullopt;
}

// Looks at the preview's page processes once a span while the preview `seq` plays.
void watch_media(App& app, std::uint64_t seq, std::vector<platform::ProcessSample> before, int busy_spans) {
    app.shell.post_after(kPeekBusySpan, [&app, seq, before = std::move(before), busy_spans]() mutable {
        if (!still_playing(app, seq)) return;
        app.state.preview_tasks->submit("media watch", platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                        [&app, seq, before = std::move(before), busy_spans]() mutable {
            auto after = page_samples(app);
            if (const auto bound = media_bound(before, after, busy_spans)) {
                app.shell.post([&app, seq, refusal = *bound] { refuse_shown(app, seq, refusal); });
                return;
            }
            watch_media(app, seq, std::move(after), busy_spans);
        });
    });
}

// Looks at the page process `pid` once a span, `spans` times, while it is still the preview's
// page and its page plays nothing newer than `left`.
void watch_after_media(App& app, int pid, std::uint64_t left, std::vector<platform::ProcessSample> before,
                       int busy_spans, int spans) {
    if (spans <= 0) return;
    app.shell.post_after(kPeekBusySpan, [&app, pid, left, before = std::move(before), busy_spans, spans]() mutable {
        app.state.preview_tasks->submit("left media watch", platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                        [&app, pid, left, before = std::move(before), busy_spans, spans]() mutable {
            {
                std::lock_guard guard(app.state.peek.page_lock);
                if (app.state.peek.playing_seq != left) return;  // newer media: their own watch
            }
            if (app.shell.page_process(kPeekLabel) != pid) return;
            auto after = app.state.peek.sample_page(pid, false);
            if (media_bound(before, after, busy_spans)) {
                std::fprintf(stderr, "[peek] a left video's or sound's work goes on past its bounds: its page is loaded again\n");
                app.shell.post([&app, pid] {
                    if (app.shell.page_process(kPeekLabel) == pid) app.shell.renew_page(kPeekLabel);
                });
                return;
            }
            watch_after_media(app, pid, left, std::move(after), busy_spans, spans - 1);
        });
    });
}

// The threads of the page process `pid` now; none once it is gone.
std::optional<std::uint64_t> page_threads(App& app, int pid) {
    for (const auto& page : app.state.peek.sample_page(pid, false))
        if (page.pid == pid) return page.threads;
    return std::nullopt;
}

bool still_shown(App& app, std::uint64_t seq) {
    std::lock_guard guard(app.state.peek.show_lock);
    return app.state.peek.show && app.state.peek.show->seq == seq;
}

}  // namespace

bool leaving_media(App& app) {
    std::lock_guard guard(app.state.peek.page_lock);
    return app.state.peek.playing_seq != 0 && app.state.peek.page_seq == app.state.peek.playing_seq;
}

void show_after_media(App& app, std::uint64_t seq, std::string payload) {
    // The page removes its players: the engine ends their decoders and the threads they made.
    app.shell.emit_to(kPeekLabel, "peek-leave", "null");
    const auto give = [&app, seq](const std::string& shown) {
        if (still_shown(app, seq)) app.shell.emit_to(kPeekLabel, "peek-show", shown);
    };
    const std::optional<int> pid = app.shell.page_process(kPeekLabel);
    if (!pid) return give(payload);
    const auto renew = [&app, seq, pid = *pid] {
        app.shell.post([&app, seq, pid] {
            // The fresh page asks for the preview shown now itself.
            if (app.shell.page_process(kPeekLabel) == pid && still_shown(app, seq)) app.shell.renew_page(kPeekLabel);
        });
    };
    const auto looked = app.state.preview_tasks->submit(
        "left media settle", platform::BoundedWorkers::Admit::kRefuseWhenFull, [&app, seq, pid = *pid, payload, give, renew] {
            const std::optional<std::uint64_t> first = page_threads(app, pid);
            std::optional<std::uint64_t> last = first;
            const auto until = std::chrono::steady_clock::now() + kPeekMediaSettle;
            // Threads that already grow past the slack will not fall: the page is renewed at once,
            // well before a busy machine lets it reach its bound.
            while (first && last && *last >= *first && *last <= *first + kPeekMediaThreadSlack &&
                   std::chrono::steady_clock::now() < until) {
                if (!still_shown(app, seq)) return;
                std::this_thread::sleep_for(kPeekMediaLook);
                last = page_threads(app, pid);
            }
            if (!first || !last || *last <= *first + kPeekMediaThreadSlack) return give(payload);
            std::fprintf(stderr, "[peek] a left video's or sound's threads still grow (%llu, then %llu): its page is loaded again\n",
                         static_cast<unsigned long long>(*first), static_cast<unsigned long long>(*last));
            renew();
        });
    // With no place to watch it, the page that played is not trusted with the next file.
    if (!looked) renew();
}

void watch_left_media(App& app) {
    std::uint64_t left = 0;
    {
        std::lock_guard guard(app.state.peek.page_lock);
        if (app.state.peek.playing_seq == 0 || app.state.peek.page_seq != app.state.peek.playing_seq) return;
        left = app.state.peek.playing_seq;
    }
    const std::optional<int> pid = app.shell.page_process(kPeekLabel);
    if (!pid) return;
    app.state.preview_tasks->submit("left media watch", platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                    [&app, pid = *pid, left] {
        watch_after_media(app, pid, left, app.state.peek.sample_page(pid, false), 0, 2 * kPeekMediaSpans);
    });
}

std::optional<PageState> page_state_named(std::string_view name) {
    if (name == "loading") return PageState::loading;
    if (name == "waiting") return PageState::waiting;
    if (name == "shown") return PageState::shown;
    if (name == "playing") return PageState::playing;
    return std::nullopt;
}

void watch_loading(App& app) {
    app.shell.post([&app] { app.shell.hide_note(kPeekLabel); });
    std::uint64_t seq = 0;
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (!app.state.peek.show) return;
        seq = app.state.peek.show->seq;
    }
    app.shell.post_after(kPeekStillLoading, [&app, seq] {
        if (!still_loading(app, seq)) return;
        // Worded when it shows, in the language of that moment: the language may have changed
        // while the page was loading.
        const std::string language = i18n::shown_language();
        shell::WindowNote note{i18n::translate(language, "peek.still_loading"), i18n::translate(language, "action.close"),
                               app.shell.prefers_dark(), [&app] { close_preview(app); }};
        app.shell.show_note(kPeekLabel, std::move(note));
    });
}

void page_reported(App& app, std::uint64_t seq, PageState state) {
    bool watch = false;
    bool decoding = false;
    {
        std::lock_guard guard(app.state.peek.page_lock);
        // A later preview's report stands; an earlier one's is late.
        if (seq < app.state.peek.page_seq) return;
        const bool again = app.state.peek.page_seq == seq && app.state.peek.page_state == state;
        watch = state == PageState::playing && !again;
        decoding = state == PageState::loading && !again;
        if (state == PageState::playing) app.state.peek.playing_seq = seq;
        app.state.peek.page_seq = seq;
        app.state.peek.page_state = state;
    }
    std::unique_lock guard(app.state.peek.show_lock);
    const bool current = app.state.peek.show && app.state.peek.show->seq == seq;
    guard.unlock();
    // The page has drawn this preview: what it shows is the titled file's.
    if (current) app.shell.uncover_page(kPeekLabel);
    if (current && (state == PageState::shown || state == PageState::playing)) app.shell.hide_note(kPeekLabel);
    if (current && decoding) watch_decoding(app, seq, std::nullopt, std::chrono::milliseconds{0}, std::chrono::milliseconds{0});
    if (!watch) return;
    app.state.preview_tasks->submit("media watch", platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                    [&app, seq] { watch_media(app, seq, page_samples(app), 0); });
}

std::chrono::seconds loading_outer_bound(std::uint64_t file_bytes) {
    return kPeekLoadingOuterBase + std::chrono::seconds(file_bytes / kPeekLoadingSlowRate);
}

void end_loading(App& app) {
    std::optional<std::uint64_t> seq;
    {
        std::lock_guard guard(app.state.peek.show_lock);
        if (app.state.peek.show) seq = app.state.peek.show->seq;
    }
    const bool decoding = seq && [&] {
        std::lock_guard guard(app.state.peek.page_lock);
        return app.state.peek.page_seq != *seq || app.state.peek.page_state == PageState::loading;
    }();
    app.shell.post([&app, decoding] {
        app.shell.hide_note(kPeekLabel);
        if (!decoding || !app.shell.window_exists(kPeekLabel)) return;
        std::fprintf(stderr, "[peek] the closed preview's page was still loading its file: its process is ended\n");
        app.shell.renew_page(kPeekLabel);
    });
}

}  // namespace brisklet::app::peek

namespace brisklet::app {

std::uint64_t media_thread_limit() { return std::min(kPeekMediaThreads, shell::page_thread_limit()); }

}  // namespace brisklet::app
