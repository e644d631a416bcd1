// The preview window on a fake shell: which files open, the opening numbers, closing, and the
// native preview host on fake handlers.
#include "app/peek.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <future>
#include <limits>
#include <thread>
#include <tuple>

#include "app/commands/command.h"
#include "app/invoke_handler.h"
#include "app/native_preview.h"
#include "core/page_path.h"
#include "platform/code_page.h"
#include "platform/content_file.h"
#include "platform/picture_header.h"
#include "platform/thumbnail.h"
#include "tests/app/support/fake_app.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::testing;
using brisklet::app::native_preview_host;
using brisklet::platform::PreviewFailure;
using brisklet::platform::PreviewInit;
using brisklet::platform::PreviewRect;

namespace {

// The current preview as the page receives it.
std::string current_text(app::App& app) {
    return app::peek::current_json(app).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Handlers that record what is done to them.
struct Journal {
    std::vector<std::string> lines;
    int alive = 0;
};

class FakeHandler final : public platform::PreviewHandler {
public:
    FakeHandler(Journal& journal, std::vector<PreviewInit> ways, bool fail_preview)
        : journal_(journal), ways_(std::move(ways)), fail_preview_(fail_preview) {
        ++journal_.alive;
    }
    ~FakeHandler() override {
        --journal_.alive;
        journal_.lines.push_back("released");
    }
    bool takes(PreviewInit way) const override {
        return std::find(ways_.begin(), ways_.end(), way) != ways_.end();
    }
    PreviewFailure initialize(PreviewInit way, const std::filesystem::path&) override {
        journal_.lines.push_back(way == PreviewInit::path ? "by path" : way == PreviewInit::stream ? "by stream" : "by item");
        return std::nullopt;
    }
    PreviewFailure set_window(void*, PreviewRect area) override {
        journal_.lines.push_back("window " + std::to_string(area.width) + "x" + std::to_string(area.height));
        return std::nullopt;
    }
    PreviewFailure set_rect(PreviewRect area) override {
        journal_.lines.push_back("rect " + std::to_string(area.width) + "x" + std::to_string(area.height));
        return std::nullopt;
    }
    PreviewFailure do_preview() override {
        journal_.lines.push_back("preview");
        if (fail_preview_) return std::string("cannot draw");
        return std::nullopt;
    }
    void unload() override { journal_.lines.push_back("unload"); }

private:
    Journal& journal_;
    std::vector<PreviewInit> ways_;
    bool fail_preview_;
};

class FakeRegistry final : public platform::PreviewHandlerRegistry {
public:
    FakeRegistry(Journal& journal, std::vector<PreviewInit> ways, bool fail_preview = false)
        : journal_(journal), ways_(std::move(ways)), fail_preview_(fail_preview) {}
    std::optional<std::string> find(std::string_view extension) const override {
        if (extension == "fake") return std::string("{fake-handler}");
        return std::nullopt;
    }
    std::unique_ptr<platform::PreviewHandler> create(const std::string&, std::string&) override {
        journal_.lines.push_back("created");
        return std::make_unique<FakeHandler>(journal_, ways_, fail_preview_);
    }

private:
    Journal& journal_;
    std::vector<PreviewInit> ways_;
    bool fail_preview_;
};

struct Preview : ::testing::Test {
    // Declared first, so the handlers of a host still present find it in TearDown.
    Journal journal;
    FakeApp fake{{manifest("search.files"), manifest("disk.usage")}};
    std::filesystem::path file = fake.dir / "report.txt";

    void SetUp() override {
        write_file(file, "words");
        auto lock = fake.app->lock_host();
        for (const char* id : {"search.files", "disk.usage"})
            fake.state.host->start(fake.state.host->find(id).value());
        native_preview_host().reset();
    }
    void TearDown() override { native_preview_host().reset(); }

    void not_shown_by(const char* module) {
        fake.module(module).fail_with["check_shown"] = Message("error.search.not_shown");
    }

    // peek::open on a worker thread while this thread runs the main loop's jobs.
    Status open(const std::string& path, const std::string& caller = "main") {
        auto done = std::async(std::launch::async, [&] { return app::peek::open(*fake.app, path, caller); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) fake.shell.run_posted();
        fake.shell.run_posted();
        return done.get();
    }
};

}  // namespace

TEST_F(Preview, OpeningsAreNumberedAndTheCurrentOneIsWhatThePageWasSent) {
    not_shown_by("search.files");  // the disk module showed it
    ASSERT_TRUE(open(file.string()).ok());
    EXPECT_EQ(fake.shell.created, std::vector<std::string>{"peek"});
    EXPECT_EQ(fake.shell.titles["peek"], "report.txt");
    EXPECT_EQ(fake.shell.admitted.back(), file);
    auto shows = fake.shell.sent_to_named("peek-show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].first, "peek");
    EXPECT_EQ(shows[0].second["seq"], 1);
    EXPECT_EQ(shows[0].second["native"], false);
    EXPECT_EQ(shows[0].second["from_internet"], false);
    EXPECT_EQ(current_text(*fake.app),
              R"({"seq":1,"path":")" + file.string() +
                  R"(","name":"report.txt","native":false,"from_internet":false,"too_large":null,"code_page":)" +
                  std::to_string(platform::ansi_code_page()) + R"(,"failed":false,"scaled":false,"module":"disk.usage"})");
    EXPECT_EQ(fake.shell.focused.back(), "main") << "the focus goes back to the window that asked";

    app::peek::close_preview(*fake.app);
    fake.shell.run_posted();
    EXPECT_EQ(current_text(*fake.app), "null");
    EXPECT_EQ(fake.shell.sent_to_named("peek-hide").size(), 1u);
    EXPECT_EQ(fake.shell.hidden, std::vector<std::string>{"peek"});
    EXPECT_EQ(fake.shell.events_named("peek-closed").size(), 1u);

    ASSERT_TRUE(open(file.string(), "quick").ok());
    EXPECT_EQ(fake.shell.created.size(), 1u) << "the window is built once";
    shows = fake.shell.sent_to_named("peek-show");
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[1].second["seq"], 2);
    EXPECT_EQ(Json::parse(current_text(*fake.app)), shows[1].second);

    // The module that showed the file is the one the page acts through; one shown by neither is
    // not opened.
    fake.module("search.files").fail_with.erase("check_shown");
    ASSERT_TRUE(open(file.string()).ok());
    EXPECT_EQ(Json::parse(current_text(*fake.app))["module"], "search.files");
    not_shown_by("search.files");
    not_shown_by("disk.usage");
    EXPECT_EQ(open(file.string()).error().key(), "error.search.not_shown");
}

TEST_F(Preview, TheWindowTitleShowsTheDirectionControlsOfTheName) {
    not_shown_by("search.files");
    const auto disguised = fake.dir / "report\u202Efdp.sh";
    write_file(disguised, "echo");
    ASSERT_TRUE(open(disguised.string()).ok());
    EXPECT_EQ(fake.shell.titles["peek"], "report[U+202E]fdp.sh");
    // The page is sent the name as it is, and shows it in its own way.
    EXPECT_EQ(fake.shell.sent_to_named("peek-show").back().second["name"], "report\u202Efdp.sh");
}

TEST_F(Preview, APagePathOpensTheFileByItsBytes) {
    const std::filesystem::path latin1 = fake.dir / "r\xe9sum\xe9.txt";
    write_file(latin1, "words");
    const std::string page = page_path(latin1.native());
    ASSERT_TRUE(page.starts_with("file:///")) << page;
    ASSERT_TRUE(open(page).ok());
    EXPECT_EQ(fake.shell.admitted.back(), latin1);
    EXPECT_EQ(app::peek::current_path(*fake.app), latin1.native());
    EXPECT_EQ(fake.shell.titles["peek"], "r\uFFFDsum\uFFFD.txt");
    const Json show = Json::parse(current_text(*fake.app));
    EXPECT_EQ(show["path"], page) << "the page keeps what it sent";
    EXPECT_EQ(show["name"], "r\uFFFDsum\uFFFD.txt");
}

// Through the commands, as a page asks: the host worker asks the modules before the file is read.
TEST_F(Preview, FilesNoModuleShowedAreRefused) {
    not_shown_by("search.files");
    not_shown_by("disk.usage");
    for (const char* command : {"peek_open", "allow_preview"}) {
        Call call(command, {{"path", file.string()}, {"caller", "main"}});
        ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation)));
        ASSERT_TRUE(call.result()) << command << ": refused on the host worker, before any thread reads the file";
        EXPECT_FALSE(call.result()->first) << command;
        EXPECT_EQ(call.result()->second["key"], "error.search.not_shown") << command;
    }
    EXPECT_TRUE(fake.shell.created.empty());
    EXPECT_TRUE(fake.shell.admitted.empty());
    EXPECT_EQ(current_text(*fake.app), "null");
    EXPECT_FALSE(app::peek::current_path(*fake.app));

    // The disk module's own error comes back unchanged, here that it is not running.
    {
        auto lock = fake.app->lock_host();
        fake.state.host->stop(fake.state.host->find("disk.usage").value());
    }
    const Status refused = app::peek::check_shown(*fake.app, file.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.module.not_running");
    EXPECT_EQ(*refused.error().param("id"), "disk.usage");
}

TEST_F(Preview, AWindowThatCannotBeBuiltFailsTheOpeningButKeepsTheRequest) {
    fake.shell.fail_create = true;
    const Status failed = open(file.string());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().key(), "error.search.preview_failed");
    EXPECT_EQ(*failed.error().param("detail"), "refused");
    EXPECT_EQ(app::peek::current_path(*fake.app), file.string());
    EXPECT_EQ(current_text(*fake.app), "null");
    EXPECT_TRUE(fake.shell.sent_to_named("peek-show").empty());
}

TEST_F(Preview, TheWindowColourFollowsTheTheme) {
    EXPECT_EQ(app::peek_window_entry(true).background, 0x191918u);
    EXPECT_EQ(app::peek_window_entry(false).background, 0xF6F1E8u);
    const auto entry = app::peek_window_entry(false);
    EXPECT_EQ(entry.title, "");
    EXPECT_EQ(std::pair(entry.width, entry.height), std::pair(880, 620));
    EXPECT_EQ(std::pair(entry.min_width, entry.min_height), std::pair(420, 300));
    EXPECT_TRUE(entry.native_overlay);
}

TEST(NativeArea, ScalingAndReading) {
    struct Case {
        app::PageArea area;
        double scale;
        PreviewRect want;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr int kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {{10, 20, 300, 200}, 1.0, {10, 20, 300, 200}},
        {{10, 20, 300, 200}, 1.5, {15, 30, 450, 300}},
        {{1.25, -1.25, 0.5, 0.4}, 2.0, {3, -3, 1, 1}},  // halves away from zero
        {{kNaN, 1, 2, 3}, 2.0, {0, 2, 4, 6}},
        {{1e12, -1e12, 0, 0}, 1.0, {kMax, kMin, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::physical_area(c.area, c.scale), c.want) << c.area.x << " x" << c.scale;

    std::string refusal;
    auto read = app::read_page_area(Json{{"x", 1}, {"y", 2.5}, {"width", 3}, {"height", 4}, {"other", "x"}}, refusal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->y, 2.5);
    read = app::read_page_area(Json::array({1, 2, 3, 4}), refusal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->height, 4);
    for (const Json& bad : {Json::array({1, 2, 3}), Json::array({1, 2, 3, "4"}), Json{{"x", 1}, {"y", 2}, {"width", 3}},
                            Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", "4"}}, Json("1,2,3,4")}) {
        refusal.clear();
        EXPECT_FALSE(app::read_page_area(bad, refusal)) << bad.dump();
        EXPECT_FALSE(refusal.empty());
    }
}

TEST_F(Preview, RepeatedAreasOnlyMoveTheNativeView) {
    fake.state.peek.handlers = std::make_shared<FakeRegistry>(journal, std::vector{PreviewInit::path});
    const auto doc = fake.dir / "slides.fake";
    write_file(doc, "x");
    ASSERT_TRUE(open(doc.string(), "quick").ok());
    EXPECT_EQ(fake.shell.sent_to_named("peek-show").back().second["native"], true);
    fake.shell.scale = 2.0;
    for (int width : {100, 120, 140}) app::peek::show_native(*fake.app, 5, 6, width, 50);
    fake.shell.run_posted();
    EXPECT_EQ(fake.shell.children_made, 1);
    EXPECT_TRUE(native_preview_host().present());
    EXPECT_EQ(fake.shell.child_moves.back(), (std::array<int, 4>{10, 12, 280, 100}));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"created", "by path", "window 200x100", "rect 200x100", "preview",
                                                       "rect 240x100", "rect 280x100"}));
    EXPECT_EQ(fake.shell.focused.back(), "quick");
    EXPECT_TRUE(fake.shell.sent_to_named("peek-native-failed").empty());
}

TEST_F(Preview, NativeFailuresReachThePage) {
    fake.state.peek.handlers = std::make_shared<FakeRegistry>(journal, std::vector{PreviewInit::path});
    ASSERT_TRUE(open(file.string()).ok());  // .txt has no handler here
    app::peek::show_native(*fake.app, 0, 0, 10, 10);
    fake.shell.run_posted();
    auto failed = fake.shell.sent_to_named("peek-native-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second, "no preview handler");
    EXPECT_EQ(fake.shell.children_made, 0);

    // A handler that takes the file but cannot draw: its text, and no child area left behind.
    fake.state.peek.handlers = std::make_shared<FakeRegistry>(journal, std::vector{PreviewInit::item}, true);
    const auto doc = fake.dir / "a.fake";
    write_file(doc, "x");
    ASSERT_TRUE(open(doc.string()).ok());
    app::peek::show_native(*fake.app, 0, 0, 10, 10);
    fake.shell.run_posted();
    failed = fake.shell.sent_to_named("peek-native-failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].second, "cannot draw");
    EXPECT_EQ(fake.shell.children_alive, 0);
    EXPECT_EQ(journal.alive, 0);
    EXPECT_FALSE(native_preview_host().present());
}

TEST(NativePreviewHost, AStreamOnlyHandlerIsTriedByPathFirst) {
    Journal journal;
    FakeRegistry registry(journal, {PreviewInit::stream});
    FakeShell shell;
    shell.windows.insert("peek");
    app::NativePreviewHost host;
    const app::ChildMaker make = [&](PreviewRect r, std::string&) {
        return shell.create_native_child("peek", r.x, r.y, r.width, r.height).take_value();
    };
    EXPECT_EQ(host.show(registry, make, "/x/deck.fake", {0, 0, 30, 20}), std::nullopt);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"created", "released", "created", "by stream", "window 30x20",
                                                       "rect 30x20", "preview"}));
    host.reset();
    EXPECT_EQ(journal.alive, 0);
    EXPECT_EQ(shell.children_alive, 0);
    EXPECT_EQ(journal.lines.back(), "released");

    // A handler that takes the file in no way at all: the host reports that it takes no file.
    FakeRegistry none(journal, {});
    EXPECT_EQ(host.show(none, make, "/x/deck.fake", {0, 0, 30, 20}), "the handler takes no file");
    EXPECT_EQ(shell.children_alive, 0);
}

TEST_F(Preview, AJobQueuedBeforeTheClosingMakesAHostThatTheClosingRemoves) {
    fake.state.peek.handlers = std::make_shared<FakeRegistry>(journal, std::vector{PreviewInit::path});
    const auto doc = fake.dir / "b.fake";
    write_file(doc, "x");
    ASSERT_TRUE(open(doc.string()).ok());
    app::peek::show_native(*fake.app, 0, 0, 10, 10);
    app::peek::close_preview(*fake.app);
    ASSERT_GE(fake.shell.jobs.size(), 2u);
    fake.shell.jobs.front()();  // the native job runs first and makes the host
    fake.shell.jobs.pop_front();
    EXPECT_TRUE(native_preview_host().present());
    fake.shell.run_posted();  // then the closing's reset
    EXPECT_FALSE(native_preview_host().present());
    EXPECT_EQ(fake.shell.children_alive, 0);
    EXPECT_EQ(journal.alive, 0);
}

TEST_F(Preview, DocumentAndThumbnailCommandsReadTheCurrentFile) {
    const shell::Invocation call;
    const Json no_args = Json::object();
    const app::CommandArgs none("peek_document", no_args);
    auto answer = app::commands::peek_document(*fake.app, call, none);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->value, nullptr) << "no current file";

    const auto doc = fake.dir / "report.docx";
    std::filesystem::copy_file(std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/zip/report.docx", doc);
    ASSERT_TRUE(open(doc.string()).ok());
    answer = app::commands::peek_document(*fake.app, call, none);
    ASSERT_TRUE(answer.ok());
    const std::string text = answer->value.dump();
    EXPECT_EQ(text.rfind(R"({"kind":"text","blocks":[{"type":"paragraph","text":"Quarterly report","heading":1})", 0), 0u)
        << text;
    answer = app::commands::peek_thumbnail(*fake.app, call, none);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->value, nullptr) << "a document without a cached thumbnail has none";

    fake.app->state.peek.picture_program = PICTURE_PROGRAM;
    const auto picture = fake.dir / "dot.png";
    const std::vector<std::uint8_t> pixels = {10, 20, 30, 255};
    const auto png = platform::encode_png_rgba(1, 1, pixels);
    ASSERT_TRUE(png);
    write_file(picture, std::string(png->begin(), png->end()));
    ASSERT_TRUE(open(picture.string()).ok());
    answer = app::commands::peek_thumbnail(*fake.app, call, none);
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer->value.is_string());
    const std::string url = answer->value;
    EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
}

namespace {

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG's signature and header claiming width x height (nothing decodable after them), then
// `padding` zero bytes.
std::string png_header(std::uint32_t width, std::uint32_t height, std::size_t padding = 0) {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(width) + be32(height) +
           std::string("\x08\x06\x00\x00\x00", 5) + std::string(4, '\0') + std::string(padding, '\0');
}

// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG chunk (RFC 2083 section 3.2): length, type, data and the CRC-32 of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : type + data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(~crc);
}

// A file of `size` bytes whose start is `head`; the rest a hole that reads as zeros.
void sparse_file(const std::filesystem::path& path, const std::string& head, std::uint64_t size) {
    write_file(path, head);
    std::filesystem::resize_file(path, size);
}

}  // namespace

// Which pictures the page reads itself, which the picture process scales for it, which are refused.
TEST(PictureRoute, LargePicturesAndOnesWithoutAStatedSizeAreScaledByThePictureProcess) {
    TempDir dir;
    const std::uint64_t over_bytes = app::kPeekPageBytes + 1;
    const std::uint64_t past_read = platform::kPictureReadBytes + 4096;
    const app::TooLarge pixels{"pixels", app::kPeekPicturePixels / 1'000'000};
    const struct {
        const char* name;
        std::string head;
        std::uint64_t size;
        app::peek::PictureRoute want;
    } kCases[] = {
        {"small.png", png_header(3000, 2000), 0, {}},
        {"bytes.png", png_header(3000, 2000), over_bytes, {std::nullopt, true}},
        {"pixels.PNG", png_header(6000, 5000), 0, {std::nullopt, true}},
        {"bomb.png", png_header(60000, 60000), 0, {pixels, false}},
        {"bomb.xpm", png_header(60000, 60000), 0, {pixels, false}},  // by its header, whatever its name
        // A GIF may move: the page shows it however large its file.
        {"moving.gif", std::string("GIF89a") + std::string("\x10\x00\x10\x00\x00\x00\x00", 7), over_bytes, {}},
        // No size in all that the reader reads: the page is never given the file.
        {"unstated.jpg", "\xFF\xD8\xFF\xE1\xFF\xFF", past_read, {std::nullopt, true}},
        {"unstated.svg", "<svg>", past_read, {std::nullopt, true}},
        {"short.jpg", "\xFF\xD8\xFF\xE1\xFF\xFF", 1 << 20, {}},
        {"notes.txt", "words", past_read, {}},
    };
    for (const auto& c : kCases) {
        const auto file = dir / c.name;
        if (c.size) sparse_file(file, c.head, c.size);
        else write_file(file, c.head);
        const auto route = app::peek::route_picture(file.string());
        EXPECT_EQ(route.scaled, c.want.scaled) << c.name;
        EXPECT_EQ(route.too_large, c.want.too_large) << c.name;
    }
}

// Opened, a JPEG is looked into only at its start: one whose frame header lies past it (behind
// metadata) goes to the picture process, which finds the header in its one read of the file; a
// small one with a header in its start is shown by the page.
TEST_F(Preview, AJpegsHeaderIsLookedForOnlyInItsStartWhenItIsOpened) {
    const auto jpeg = [](std::uint64_t metadata) {
        std::string bytes = "\xFF\xD8";
        const std::string segment = std::string("\xFF\xE1\xFF\xFF", 4) + std::string(0xFFFD, 'm');
        for (std::uint64_t put = 0; put < metadata; put += segment.size()) bytes += segment;
        // A frame header of 640 x 480, then the end.
        bytes += std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
        return bytes + "\xFF\xD9";
    };
    for (const auto& [metadata, scaled] : {std::pair{std::uint64_t{0}, false}, std::pair{app::kPeekJpegHeadBytes + 1, true}}) {
        const auto picture = fake.dir / "photo.jpg";
        write_file(picture, jpeg(metadata));
        ASSERT_TRUE(open(picture.string()).ok());
        EXPECT_EQ(Json::parse(current_text(*fake.app))["scaled"], scaled) << metadata;
    }
}

// A scaled picture is asked for by its preview's number and the size its page shows it: decoded
// in the picture process into that box; a late request of an earlier preview gets nothing and
// leaves the current one's process alone.
TEST_F(Preview, AScaledPictureComesAtTheSizeItsPageShowsIt) {
    fake.app->state.peek.picture_program = PICTURE_PROGRAM;
    const auto picture = fake.dir / "wide.png";
    std::vector<std::uint8_t> pixels(400 * 200 * 4, 200);
    const auto png = platform::encode_png_rgba(400, 200, pixels);
    ASSERT_TRUE(png);
    // Made larger than the page reads itself by a private chunk that decoders pass over.
    std::string bytes(png->begin(), png->end());
    bytes.insert(bytes.size() - 12, png_chunk("prVt", std::string(app::kPeekPageBytes, 'p')));
    write_file(picture, bytes);
    // Opened twice: the first opening is the earlier preview.
    ASSERT_TRUE(open(picture.string()).ok());
    ASSERT_TRUE(open(picture.string()).ok());
    const Json shown = Json::parse(current_text(*fake.app));
    EXPECT_EQ(shown["scaled"], true);
    const double seq = shown["seq"];

    const shell::Invocation call;
    const auto ask = [&](Json args) {
        const app::CommandArgs read("peek_thumbnail", args);
        return app::commands::peek_thumbnail(*fake.app, call, read);
    };
    auto answer = ask(Json{{"seq", seq}, {"width", 100}, {"height", 300}});
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer->value.is_object()) << answer->value.dump();
    // A PNG file of the program's own, which the preview window alone may read.
    const std::filesystem::path made = path_from_page(answer->value["picture"].get<std::string>());
    const std::string decoded = read_file(made);
    ASSERT_GT(decoded.size(), 24u);
    EXPECT_EQ(decoded.substr(16, 8), be32(100) + be32(50)) << "fitted into 100 x 300";
    EXPECT_EQ(std::filesystem::status(made.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(fake.shell.admissions["peek"].count(made), 1u);
    // Admitted as a file the program wrote whole: its change time, stamped a moment before, is
    // not taken for a file still changing, which the window would refuse to read.
    EXPECT_EQ(fake.shell.written_admitted.count(made), 1u);
    // Asked again (a larger window), the picture before it goes.
    answer = ask(Json{{"seq", seq}, {"width", 200}, {"height", 300}});
    ASSERT_TRUE(answer.ok());
    const std::filesystem::path again = path_from_page(answer->value["picture"].get<std::string>());
    EXPECT_NE(again, made);
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(again));

    // What the process drew is the file admitted only while the admission holds: one made while
    // the file was still changing, or a file changed since, answers that it changed.
    struct stat st {};
    ASSERT_EQ(::stat(picture.c_str(), &st), 0);
    const std::uint64_t change_ns = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u + st.st_ctim.tv_nsec;
    const shell::AdmittedFile admitted{picture, *platform::regular_file_identity(picture.string()), change_ns};
    const struct {
        const char* what;
        bool settled;
        std::uint64_t change_ns;
        bool changed;
    } kAdmissions[] = {
        {"settled and unchanged", true, change_ns, false},
        {"admitted while still changing", false, change_ns, true},
        {"changed since", true, change_ns + 1, true},
    };
    for (const auto& c : kAdmissions) {
        {
            std::lock_guard guard(fake.shell.lock);
            fake.shell.admitted_files[picture] = admitted;
            fake.shell.admitted_files[picture].settled = c.settled;
            fake.shell.admitted_files[picture].change_ns = c.change_ns;
        }
        const auto told = ask(Json{{"seq", seq}, {"width", 100}, {"height", 300}});
        ASSERT_TRUE(told.ok()) << c.what;
        EXPECT_EQ(told->value.contains("changed"), c.changed) << c.what << ": " << told->value.dump();
        EXPECT_EQ(told->value.contains("picture"), !c.changed) << c.what;
    }

    answer = ask(Json{{"seq", seq - 1}, {"width", 100}, {"height", 300}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->value, nullptr) << "an earlier preview's request";
    const std::shared_ptr<platform::ProcessStop> current = fake.app->state.peek.decode_stop;
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->stopped()) << "the current preview's process is left alone";

    for (const Json& wrong : {Json{{"seq", "1"}, {"width", 1}, {"height", 1}}, Json{{"seq", seq}, {"width", 1}}})
        EXPECT_FALSE(ask(wrong).ok()) << wrong.dump();
    // The preview closed, the picture it made goes too.
    app::peek::close_preview(*fake.app);
    EXPECT_FALSE(std::filesystem::exists(again));
}

// What a window may read through the asset scheme is what that window's search or preview shows:
// the preview window only its current file, until the next preview or its closing; another window
// what it asked for, until its next search.
TEST_F(Preview, AdmissionsBelongToTheWindowAndEndWithItsSearchOrPreview) {
    const std::filesystem::path other = fake.dir / "other.txt";
    write_file(other, "more words");
    using Admitted = std::set<std::filesystem::path>;
    const auto admitted = [&](const std::string& window) {
        std::lock_guard guard(fake.shell.lock);
        const auto it = fake.shell.admissions.find(window);
        return it == fake.shell.admissions.end() ? Admitted{} : it->second;
    };

    ASSERT_TRUE(app::peek::allow(*fake.app, "main", file.string()).ok());
    EXPECT_EQ(admitted("main"), Admitted{file});
    EXPECT_EQ(admitted("peek"), Admitted{}) << "nothing for the preview window before it shows a file";
    EXPECT_FALSE(app::peek::allow(*fake.app, "peek", file.string()).ok()) << "the preview shows nothing yet";

    ASSERT_TRUE(open(file.string()).ok());
    EXPECT_EQ(admitted("peek"), Admitted{file});
    ASSERT_TRUE(open(other.string()).ok());
    EXPECT_EQ(admitted("peek"), Admitted{other}) << "the next preview replaces the one before";
    EXPECT_FALSE(app::peek::allow(*fake.app, "peek", file.string()).ok()) << "no longer the file shown";
    EXPECT_TRUE(app::peek::allow(*fake.app, "peek", other.string()).ok());

    app::peek::close_preview(*fake.app);
    fake.shell.run_posted();
    EXPECT_EQ(admitted("peek"), Admitted{}) << "closing the preview ends its admission";
    EXPECT_EQ(admitted("main"), Admitted{file}) << "the main window's stays with its search";
    // What still goes out of a file the preview no longer shows ends, once the next file is admitted:
    // a file shown again goes on.
    using Dropped = std::vector<std::pair<std::string, Admitted>>;
    EXPECT_EQ(fake.shell.dropped_answers, (Dropped{{"peek", {file}}, {"peek", {other}}, {"peek", {}}}));

    // A new listing in the window replaces what its last one showed; other calls leave it.
    for (const auto& [id, method, ends] : {std::tuple{"search.files", "places", false}, std::tuple{"disk.usage", "start_scan", true},
                                           std::tuple{"search.files", "search", true}}) {
        ASSERT_TRUE(app::peek::allow(*fake.app, "main", file.string()).ok());
        Call call("module_call", Json{{"id", id}, {"method", method}});
        ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation)));
        ASSERT_TRUE(call.result()) << "answered on the host worker, which runs inline here";
        EXPECT_EQ(admitted("main").empty(), ends) << id << " " << method;
    }
}

// The close's checks (does the page answer, does its process keep a processor busy) end the page
// only while the preview stays closed: a preview opened right after the close keeps its page, also
// when the checks come to their verdict while that opening is still under way, however late.
TEST_F(Preview, TheClosesChecksEndThePageOnlyWhileThePreviewStaysClosed) {
    struct Case {
        const char* name;
        bool opened_after;
        std::vector<std::string> renewed;
    };
    for (const Case& c : {Case{"left closed", false, {"peek"}}, Case{"opened right after", true, {}}}) {
        SCOPED_TRACE(c.name);
        fake.shell.renewed.clear();
        fake.shell.probes.clear();
        fake.shell.page_processes["peek"] = 4242;
        // The page's process keeps a processor busy. The check's first look waits until it is let;
        // an opening, once armed, lets it and waits for the check's verdict to be posted.
        struct Looks {
            std::promise<void> let;
            std::shared_future<void> may = let.get_future().share();
            std::atomic<int> taken{0};
            std::atomic<bool> opening_waits{false};
        };
        auto looks = std::make_shared<Looks>();
        auto& shell = fake.shell;
        const auto posted = [&shell] {
            std::lock_guard guard(shell.lock);
            return shell.posted;
        };
        const auto until = [](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done();
        };
        fake.state.peek.sample_page = [looks, posted, until](int pid, bool waits) {
            platform::ProcessSample page{pid, "WebKitWebProces"};
            if (!waits) {  // the opening's look at its memory
                if (looks->opening_waits.exchange(false)) {
                    const std::size_t before = posted();
                    looks->let.set_value();
                    until([&] { return looks->taken >= 2 && posted() > before; });
                }
                return std::vector{page};
            }
            if (looks->taken.fetch_add(1) == 0) looks->may.wait();
            page.cpu_ticks = static_cast<std::uint64_t>(looks->taken.load()) * 1'000'000;
            return std::vector{page};
        };

        ASSERT_TRUE(open(file.string()).ok());
        // Shown by its page: the close finds nothing still loading to end at once.
        app::peek::page_reported(*fake.app, Json::parse(current_text(*fake.app))["seq"].get<std::uint64_t>(),
                                 app::PageState::shown);
        fake.shell.run_posted();
        app::peek::close_preview(*fake.app);
        fake.shell.run_posted();
        ASSERT_EQ(fake.shell.probes.size(), 1u);
        if (c.opened_after) {
            looks->opening_waits = true;
            std::optional<bool> probe_during_opening;
            auto opening = std::async(std::launch::async, [&] { return app::peek::open(*fake.app, file.string(), "main"); });
            while (opening.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                fake.shell.run_posted();
                if (!probe_during_opening && looks->taken >= 2) probe_during_opening = fake.shell.probes[0].second();
            }
            ASSERT_TRUE(opening.get().ok());
            fake.shell.run_posted();
            EXPECT_EQ(probe_during_opening, std::optional<bool>(false)) << "the unanswered page is kept";
        } else {
            const std::size_t before = posted();
            looks->let.set_value();
            ASSERT_TRUE(until([&] { return looks->taken >= 2 && posted() > before; }));
            fake.shell.run_posted();
            EXPECT_TRUE(fake.shell.probes[0].second()) << "the unanswered page is ended";
        }
        EXPECT_EQ(fake.shell.renewed, c.renewed) << "the busy process is ended only for a preview left closed";
    }
}

// A page process that ended (not by a renewal) comes back with the file shown then refused: at the
// memory limit as too large, otherwise as a file that could not be shown; the next file shows as
// ever, and with nothing shown there is nothing to say.
TEST_F(Preview, APageWhoseProcessEndedSaysWhyItsFileIsNotShown) {
    app::peek::page_ended(*fake.app, shell::PageEnd::crashed);
    EXPECT_EQ(current_text(*fake.app), "null");
    for (const auto end : {shell::PageEnd::crashed, shell::PageEnd::memory, shell::PageEnd::ended}) {
        ASSERT_TRUE(open(file.string()).ok());
        const Json shown = Json::parse(current_text(*fake.app));
        app::peek::page_ended(*fake.app, end);
        const Json after = Json::parse(current_text(*fake.app));
        EXPECT_GT(after["seq"], shown["seq"]) << "the fresh page takes it as new";
        EXPECT_EQ(after["path"], shown["path"]);
        const bool memory = end == shell::PageEnd::memory;
        EXPECT_EQ(after["failed"], !memory);
        const Json refusal = memory ? Json{{"limit", "memory"}, {"amount", shell::kWebMemoryLimitMiB}} : Json();
        EXPECT_EQ(after["too_large"], refusal);
    }
    ASSERT_TRUE(open(file.string()).ok());
    EXPECT_EQ(Json::parse(current_text(*fake.app))["failed"], false);
}

// A page ended at the thread limit refuses the video or sound it plays as too large; ended for
// what a file left before started, it shows the file shown now afresh, neither refused nor failed.
TEST_F(Preview, APageEndedAtTheThreadLimitBlamesOnlyTheMediaItPlays) {
    for (const bool playing : {true, false}) {
        ASSERT_TRUE(open(file.string()).ok());
        const Json shown = Json::parse(current_text(*fake.app));
        const auto seq = shown["seq"].get<std::uint64_t>();
        app::peek::page_reported(*fake.app, seq, playing ? app::PageState::playing : app::PageState::shown);
        app::peek::page_ended(*fake.app, shell::PageEnd::threads);
        const Json after = Json::parse(current_text(*fake.app));
        EXPECT_GT(after["seq"], shown["seq"]) << "the fresh page takes it as new";
        EXPECT_EQ(after["failed"], false);
        const Json refusal = playing ? Json{{"limit", "threads"}, {"amount", app::kPeekMediaThreads}} : Json();
        EXPECT_EQ(after["too_large"], refusal) << playing;
    }
}
