// The helper's request loop and command line, over an in-memory socket pair.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <set>
#include <thread>

#include "core/fastmode/frame.h"
#include "core/fastmode/helper.h"
#include "core/fastmode/helper_args.h"
#include "core/fastmode/wire_error.h"

using namespace brisklet;
using namespace brisklet::fastmode;
using namespace std::chrono_literals;

namespace {

// 32 hexadecimal digits in both cases, the form the parser requires for the last part of the
// socket name.
const std::string kRandom = "0123456789abcdef0123456789ABCDEF";

TEST(HelperArgs, OnlyTheSocketShapeAndAnOptionalRemember) {
    const std::string good = "/run/user/1000/Brisklet/brisklet-elevated-4242-" + kRandom;
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // The socket path must be absolute and end in lower-case brisklet-elevated-, then a pid of at
    // most 10 digits that fits in 32 bits, a dash and exactly 32 hex digits. Only --remember,
    // spelled exactly, may follow it. The last path is 115 characters, too long for a socket
    // address.
    const Case cases[] = {
        {{good}, true},
        {{good, "--remember"}, true},
        {{"/tmp/brisklet-elevated-4294967295-" + kRandom}, true},
        {{}, false},
        {{good, "--remember", "x"}, false},
        {{good, "--remember "}, false},
        {{good, "--forget"}, false},
        {{"brisklet-elevated-4242-" + kRandom}, false},  // not absolute
        {{"/tmp/Brisklet-elevated-4242-" + kRandom}, false},
        {{"/tmp/brisklet-elevated-12345678901-" + kRandom}, false},  // 11 digits
        {{"/tmp/brisklet-elevated-4294967296-" + kRandom}, false},   // beyond 32 bits
        {{"/tmp/brisklet-elevated--" + kRandom}, false},
        {{"/tmp/brisklet-elevated-42-" + kRandom.substr(1)}, false},  // 31 digits
        {{"/tmp/brisklet-elevated-42-" + kRandom + "0"}, false},      // 33
        {{"/tmp/brisklet-elevated-42-g" + kRandom.substr(1)}, false},
        {{"/tmp/brisklet-elevated-4+2-" + kRandom}, false},
        {{"/" + std::string(60, 'd') + "/brisklet-elevated-42-" + kRandom}, false},  // no socket address fits
    };
    for (const Case& c : cases) {
        const auto got = parse_helper_args(c.args);
        EXPECT_EQ(got.has_value(), c.ok) << (c.args.empty() ? "(none)" : c.args[0]);
    }
    // The pid is taken from the socket name itself, and the socket path is kept exactly as given.
    const auto parsed = parse_helper_args({good, "--remember"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->server_pid, 4242u);
    EXPECT_TRUE(parsed->remember);
    EXPECT_EQ(parsed->socket, good);
}

// The program's end of a helper served on a thread of its own.
struct Served {
    // The program's end of the pair; the helper's end belongs to the loop thread alone.
    std::shared_ptr<platform::ByteStream> program;
    // Holds the loop's exit code, which the tests expect to be 0 once the program's end shuts
    // down.
    std::future<int> loop;
    std::unique_ptr<BufferedReader> reader;

    explicit Served(HelperWork work) {
        auto pair = platform::connected_stream_pair();
        program = std::move(pair.first);
        std::shared_ptr<platform::ByteStream> helper = std::move(pair.second);
        // The lambda captures the helper end's shared_ptr by value, which keeps that stream alive
        // for the loop's whole run.
        loop = std::async(std::launch::async, [helper, work] { return serve_helper_requests(helper, work); });
        reader = std::make_unique<BufferedReader>(*program, kProgramReadBuffer);
    }
    // Shutting down first lets the loop see the end of data and return. Otherwise the std::async
    // future, which is destroyed after this body runs, would wait forever.
    ~Served() { program->shutdown(); }
    void ask(std::uint32_t id, const Request& request) { ASSERT_TRUE(send_request(*program, id, request).ok()); }
    std::pair<std::uint32_t, Response> reply() {
        // A failed read or decode is recorded, then answered with id 0 and a default response, so
        // the calling test can go on with its own checks.
        auto frame = read_frame(*reader);
        EXPECT_TRUE(frame.ok());
        if (!frame.ok()) return {};
        auto response = decode_response(frame->kind, frame->payload);
        EXPECT_TRUE(response.ok());
        return {frame->id, response.ok() ? response.take_value() : Response{}};
    }
    // Shutting down ends the loop, and get waits for it and returns its exit code.
    int close() {
        program->shutdown();
        return loop.get();
    }
};

// A scan that counts until cancelled, or finishes at once when `steps` is reached.
HelperWork counting_work(std::uint64_t steps) {
    HelperWork work;
    // Reports every 5ms against 1ms per counted step, so progress reports fall between the steps
    // of a longer scan.
    work.progress_every = 5ms;
    work.scan = [steps](std::string_view path, std::uint64_t limit, scan::ScanProgress& progress,
                        const std::atomic<bool>& cancel) -> Result<scan::RawFolder> {
        if (path == "/missing") return wire_error("folder not found");
        // The error carries a refusal detail, which the loop turns into a Refused answer instead
        // of an Error.
        if (path == "/refused") return wire_error("No such device or address").with("refusal", "relative_mount");
        // Checking cancel on every step lets a 1<<30-step scan stop soon after a Cancel and still
        // return its tree.
        for (std::uint64_t i = 0; i < steps && !cancel.load(); ++i) {
            progress.dirs.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
        // Leaves one step time, which the loop passes on as Timings.
        progress.steps.append({{"read_mft", 3}});
        scan::RawFolder root;
        // The tree echoes both the path and the limit, so the tests can see that both reached the
        // scan.
        root.name = std::string(path);
        root.small_size = limit;
        return root;
    };
    work.search = [](const request::Search& search) -> Result<response::Found> {
        if (search.query == "unanswered") return wire_error("the drive is not answering");
        // The answer echoes the limit the search actually received, which shows any cap the loop
        // applied.
        return response::Found{{search.query + ":" + std::to_string(search.limit)}};
    };
    return work;
}

TEST(HelperLoop, AScanReportsProgressThenTimingsAndItsTree) {
    Served served(counting_work(30));
    served.ask(7, request::Scan{"/mnt/v", 4096});
    std::vector<Response> replies;
    for (;;) {
        auto [id, reply] = served.reply();
        EXPECT_EQ(id, 7u);
        replies.push_back(reply);
        if (std::holds_alternative<response::Tree>(reply) || std::holds_alternative<response::Error>(reply)) break;
    }
    ASSERT_GE(replies.size(), 4u);  // the first report at once, the final one, Timings, Tree
    EXPECT_EQ(std::get<response::Progress>(replies.front()).dirs <= 30, true);
    // The last progress report comes after the counting loop, so it shows all 30 directories; the
    // other two counts stay 0.
    EXPECT_EQ(std::get<response::Progress>(replies[replies.size() - 3]), (response::Progress{30, 0, 0}));
    EXPECT_EQ(std::get<response::Timings>(replies[replies.size() - 2]).steps, (std::vector<scan::StepTime>{{"read_mft", 3}}));
    const auto& tree = std::get<response::Tree>(replies.back()).folder;
    EXPECT_EQ(tree.name, "/mnt/v");
    EXPECT_EQ(tree.small_size, 4096u);

    // A failing scan may still send progress before its error, so the loop below skips Progress
    // replies.
    served.ask(8, request::Scan{"/missing", 1});
    for (;;) {
        auto [id, reply] = served.reply();
        if (auto* error = std::get_if<response::Error>(&reply)) {
            EXPECT_EQ(error->text, "folder not found");
            break;
        }
        ASSERT_TRUE(std::holds_alternative<response::Progress>(reply));
    }

    // A drive fast mode does not read is answered with why, not with an error's text alone.
    served.ask(9, request::Scan{"/refused", 1});
    for (;;) {
        auto [id, reply] = served.reply();
        EXPECT_EQ(id, 9u);
        if (auto* refused = std::get_if<response::Refused>(&reply)) {
            EXPECT_EQ(*refused, (response::Refused{"relative_mount", "No such device or address"}));
            break;
        }
        ASSERT_TRUE(std::holds_alternative<response::Progress>(reply));
    }
    EXPECT_EQ(served.close(), 0);
}

TEST(HelperLoop, CancelStopsOnlyItsScanAndSearchesAreCapped) {
    // At 1ms per step, 1<<30 steps would not end within the test, so only the cancel can finish
    // this scan.
    Served served(counting_work(1u << 30));
    served.ask(3, request::Scan{"/big", 1});
    EXPECT_TRUE(std::holds_alternative<response::Progress>(served.reply().second));
    served.ask(99, request::Cancel{});  // nobody runs under 99: nothing happens, nothing is sent
    // The limit of 50000 reaches the search as 10000, as the expected answer q:10000 shows.
    served.ask(4, request::Search{"q", std::nullopt, 50000});
    served.ask(3, request::Cancel{});
    bool found = false;
    bool tree = false;
    // The answers for ids 3 and 4 may arrive in either order and mixed with progress, so the loop
    // waits until it has seen both the Found and the Tree.
    while (!found || !tree) {
        auto [id, reply] = served.reply();
        if (id == 4) {
            EXPECT_EQ(std::get<response::Found>(reply).paths, (std::vector<std::string>{"q:10000"}));
            found = true;
        } else {
            EXPECT_EQ(id, 3u);
            tree = std::holds_alternative<response::Tree>(reply);
        }
    }
    EXPECT_EQ(served.close(), 0);
}

TEST(HelperLoop, ThreadsThatCannotStartAnswerError) {
    struct Case {
        const char* refused;
        Request request;
        std::string want;
    };
    const Case cases[] = {
        {"scan", request::Scan{"/v", 1}, "could not start the scan: busy"},
        {"", request::Scan{"/v", 1}, "could not start the progress thread: busy"},
        {"search", request::Search{"q", std::nullopt, 1}, "could not start the search: busy"},
    };
    for (const Case& c : cases) {
        HelperWork work = counting_work(1);
        const std::string refused = c.refused;
        // The hook fails only the thread whose name matches and starts any other normally. An
        // empty name matches the thread that the expected text calls the progress thread.
        work.start_thread = [refused](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            if (name == refused) return SysError{"pthread_create", "", EAGAIN, "busy"};
            return platform::start_thread(std::move(name), std::move(body));
        };
        Served served(work);
        served.ask(1, c.request);
        auto [id, reply] = served.reply();
        EXPECT_EQ(id, 1u);
        ASSERT_TRUE(std::holds_alternative<response::Error>(reply)) << c.want;
        EXPECT_EQ(std::get<response::Error>(reply).text, c.want);
        // Each case closes its own helper, and the loop still ends with 0 after answering with an
        // error.
        EXPECT_EQ(served.close(), 0);
    }
}

TEST(HelperLoop, RequestsPastTheCapAreAnsweredAtOnceAndTheRestWhenTheirTurnComes) {
    // Searches that wait until the test lets them go: the cap holds that many, running or
    // queued; each one past it is answered at once, and those held are answered once let go.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future lets every search thread wait on the one promise.
    const auto released = release->get_future().share();
    auto threads = std::make_shared<std::atomic<int>>(0);
    HelperWork work;
    work.search = [released](const request::Search& search) -> Result<response::Found> {
        released.wait();
        return response::Found{{search.query}};
    };
    // Counts every thread the loop starts, so the test can check the count stays within
    // kHelperRequestWorkers.
    work.start_thread = [threads](std::string name, std::function<void()> body) {
        threads->fetch_add(1);
        return platform::start_thread(std::move(name), std::move(body));
    };
    Served served(work);
    const std::uint32_t asked = kHelperRequestThreads + 3;
    // Ids run from 1 to the cap plus 3, so the three requests past the cap are exactly those with
    // ids above kHelperRequestThreads.
    for (std::uint32_t id = 1; id <= asked; ++id) served.ask(id, request::Search{"q" + std::to_string(id), std::nullopt, 1});
    // Only the refused requests can answer now, because every held search is still waiting for the
    // release.
    for (std::uint32_t i = kHelperRequestThreads; i < asked; ++i) {
        auto [id, reply] = served.reply();
        EXPECT_GT(id, kHelperRequestThreads);
        ASSERT_TRUE(std::holds_alternative<response::Error>(reply));
        EXPECT_EQ(std::get<response::Error>(reply).text, "could not start the search: too many requests at once");
    }
    EXPECT_LE(threads->load(), static_cast<int>(kHelperRequestWorkers));
    // Lets the searches go, after which each held request answers with its own query.
    release->set_value();
    std::set<std::uint32_t> found;
    for (std::uint32_t i = 0; i < kHelperRequestThreads; ++i) {
        auto [id, reply] = served.reply();
        ASSERT_TRUE(std::holds_alternative<response::Found>(reply));
        EXPECT_EQ(std::get<response::Found>(reply).paths, std::vector<std::string>{"q" + std::to_string(id)});
        found.insert(id);
    }
    // Distinct ids show that each held request got exactly one answer.
    EXPECT_EQ(found.size(), kHelperRequestThreads);
    EXPECT_EQ(served.close(), 0);
}

TEST(HelperLoop, AFailedSearchAnswersErrorNotAnEmptyFind) {
    Served served(counting_work(1));
    served.ask(5, request::Search{"unanswered", std::nullopt, 10});
    auto [id, reply] = served.reply();
    EXPECT_EQ(id, 5u);
    ASSERT_TRUE(std::holds_alternative<response::Error>(reply));
    EXPECT_EQ(std::get<response::Error>(reply).text, "the drive is not answering");
    EXPECT_EQ(served.close(), 0);
}

TEST(HelperLoop, ASearchNamesTheDrivesItLeftOut) {
    HelperWork work = counting_work(1);
    work.search = [](const request::Search& search) -> Result<response::Found> {
        if (search.query == "unanswered") return wire_error("the drive is not answering");
        // The second list names the drives the search left out.
        return response::Found{{"/a/" + search.query}, {"/b", "/c"}};
    };
    Served served(work);
    served.ask(6, request::Search{"q", std::nullopt, 10});
    auto [id, reply] = served.reply();
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(std::get<response::Found>(reply), (response::Found{{"/a/q"}, {"/b", "/c"}}));
    served.ask(7, request::Search{"unanswered", std::nullopt, 10});
    auto [failed_id, failed] = served.reply();
    EXPECT_EQ(failed_id, 7u);
    ASSERT_TRUE(std::holds_alternative<response::Error>(failed));
    EXPECT_EQ(served.close(), 0);
}

TEST(HelperLoop, AMalformedFrameEndsTheLoop) {
    Served served(counting_work(1));
    // A frame of length 5 with id 1 and kind 4, a request kind the loop does not know.
    const std::uint8_t unknown_request[] = {5, 0, 0, 0, 1, 0, 0, 0, 4};
    ASSERT_TRUE(pipe_write_all(*served.program, unknown_request).ok());
    // The loop has to end on its own here, without the program's end being shut down.
    EXPECT_EQ(served.loop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(served.loop.get(), 0);
}

}  // namespace
