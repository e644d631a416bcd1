// The loopback media server over real sockets: only its token's paths, only admitted files, one
// byte range or the whole file in pieces, read on the answer pool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/shell/asset_file.h"
#include "app/shell/media_server.h"

using namespace brisklet;
using namespace brisklet::shell;
namespace fs = std::filesystem;

namespace {

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// One request with "Connection: close", read to the end; the server answers from its own thread.
Answer fetch(int port, const std::string& request_line, const std::string& extra_headers = "",
             std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    Answer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request =
        request_line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra_headers + "\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string all;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    answer.head = all.substr(0, end);
    answer.body = all.substr(end + 4);
    answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
    return answer;
}

Answer serve(int port, const std::string& request_line, const std::string& extra_headers = "") {
    return fetch(port, request_line, extra_headers);
}

std::string encoded(const fs::path& path) {
    gchar* text = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string out(text);
    g_free(text);
    return out;
}

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("media-server-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        clip_ = folder_ / "clip one.webm";
        content_.resize(600'000);
        for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        std::ofstream(clip_, std::ios::binary) << content_;
        std::ofstream(folder_ / "other.webm") << "not admitted";
        ASSERT_TRUE(admit("peek", clip_).ok());
        auto base = server_.base_for("peek");
        ASSERT_TRUE(base.ok()) << base.error().display();
        base_ = base.value();
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(base_.substr(0, prefix.size()), prefix);
        port_ = std::atoi(base_.c_str() + prefix.size());
        path_ = base_.substr(base_.find('/', prefix.size()));  // "/<token>/"
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Admits the file once its last change has settled (a file changed within a tick of its
    // admission is never served): written just before, it is admitted again until then.
    Status admit(const std::string& window, const fs::path& path) {
        for (;;) {
            Status admitted = scope_->admit(window, path);
            if (!admitted.ok()) return admitted;
            if (scope_->find(window, path)->settled) return admitted;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    fs::path folder_, clip_;
    std::string content_;
    std::shared_ptr<AssetScope> scope_ = std::make_shared<AssetScope>();
    // Three workers, and no thread beyond them.
    std::shared_ptr<AnswerPool> pool_ = std::make_shared<AnswerPool>(3, brisklet::platform::system_thread_starter(), 3);
    MediaServer server_{scope_, pool_};
    std::string base_, path_;
    int port_ = 0;
};

// A file admitted while it was still changing is not served as the file admitted, by either
// scheme: the same admission once settled is.
TEST_F(MediaServerTest, AFileAdmittedWhileStillChangingIsRefused) {
    AdmittedFile admitted = *scope_->find("peek", clip_);
    ASSERT_TRUE(open_asset_file(admitted).ok());
    admitted.settled = false;
    const auto refused = open_asset_file(admitted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.asset.changed");
}

TEST_F(MediaServerTest, BaseIsLoopbackWithARandomTokenPerWindow) {
    EXPECT_EQ(path_.size(), 1u + 32u + 1u);
    EXPECT_EQ(server_.base_for("peek").value(), base_);
    const std::string main_base = server_.base_for("main").value();
    EXPECT_NE(main_base, base_) << "each window has its own token";
    const std::string main_path = main_base.substr(main_base.find('/', 8));
    EXPECT_EQ(serve(port_, "GET " + main_path + encoded(clip_)).status, 404) << "admitted for another window";
    ASSERT_TRUE(admit("main", clip_).ok());
    EXPECT_EQ(serve(port_, "HEAD " + main_path + encoded(clip_)).status, 200);
    server_.forget("main");
    EXPECT_EQ(serve(port_, "HEAD " + main_path + encoded(clip_)).status, 404) << "a window gone takes its token";
    scope_->end("peek");
    EXPECT_EQ(serve(port_, "HEAD " + path_ + encoded(clip_)).status, 404) << "the preview's admission ended";
}

// A page elsewhere whose name resolves to the loopback address sends its own host.
TEST_F(MediaServerTest, AnswersOnlyItsOwnHost) {
    const std::string port = std::to_string(port_);
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"attacker.example:" + port, 421},
        {"attacker.example", 421},  {"127.0.0.1:1", 421},       {"127.0.0.1", 421},
    };
    for (const Case& c : cases) {
        const Answer answer = fetch(port_, "GET " + path_ + encoded(clip_), "", c.host);
        EXPECT_EQ(answer.status, c.status) << c.host;
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.empty()) << c.host;
        }
    }
}

// A picture the program wrote whole and closed a moment before is served at once, however fresh
// its change time (the preview's page reads it right after it is made); written to since, it is
// refused as any admitted file is.
TEST_F(MediaServerTest, AFileTheProgramWroteIsServedAtOnceAndRefusedOnceChanged) {
    // Several in a row, each admitted right after its writing: most within the clock's tick.
    for (int turn = 0; turn < 20; ++turn) {
        const fs::path made = folder_ / ("picture-" + std::to_string(turn) + ".png");
        const std::string drawn = "drawn picture " + std::to_string(turn);
        std::ofstream(made, std::ios::binary) << drawn;
        ASSERT_TRUE(scope_->admit_written("peek", made).ok()) << turn;
        const auto admitted = scope_->find("peek", made);
        ASSERT_TRUE(admitted) << turn;
        EXPECT_TRUE(admitted->settled) << turn;
        const Answer answer = serve(port_, "GET " + path_ + encoded(made));
        EXPECT_EQ(answer.status, 200) << turn << ": " << answer.head;
        EXPECT_EQ(answer.body, drawn) << turn;
        EXPECT_NE(answer.head.find("Content-Type: image/png"), std::string::npos) << answer.head;
    }
    const fs::path made = folder_ / "picture-0.png";
    std::ofstream(made, std::ios::binary) << "another picture, longer than the first";
    EXPECT_EQ(serve(port_, "GET " + path_ + encoded(made)).status, 404) << "written to since its admission";
    EXPECT_FALSE(scope_->find("main", made)) << "admitted for another window";
}

TEST_F(MediaServerTest, AnswersCarryThePolicyAndTheNamesType) {
    const Answer answer = serve(port_, "HEAD " + path_ + encoded(clip_));
    EXPECT_NE(answer.head.find("Content-Type: video/webm"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("Content-Security-Policy: default-src 'none';"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("Cache-Control: no-store"), std::string::npos) << "a local file is not cached again";
}

TEST_F(MediaServerTest, WholeFileGoesOutInPiecesWithItsLength) {
    const Answer answer = serve(port_, "GET " + path_ + encoded(clip_));
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_NE(answer.head.find("Content-Length: 600000"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("Accept-Ranges: bytes"), std::string::npos);
    EXPECT_TRUE(answer.body == content_) << answer.body.size();
}

// A file of several read batches, read ahead of the socket: every byte once, in order; and the
// pages' origin may read it, as it reads files by the asset scheme.
TEST_F(MediaServerTest, ALargeFileArrivesWholeAndInOrderForThePagesOrigin) {
    const fs::path large = folder_ / "large.bin";
    std::string content(11 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251 + i / 65521) & 0xff);
    std::ofstream(large, std::ios::binary) << content;
    ASSERT_TRUE(admit("peek", large).ok());
    for (int round = 0; round < 2; ++round) {
        const Answer answer = serve(port_, "GET " + path_ + encoded(large));
        EXPECT_EQ(answer.status, 200) << answer.head;
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(content.size())), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Access-Control-Allow-Origin: brisklet://localhost\r\n"), std::string::npos)
            << answer.head;
        ASSERT_EQ(answer.body.size(), content.size());
        EXPECT_TRUE(answer.body == content) << "at " << std::mismatch(content.begin(), content.end(), answer.body.begin()).first - content.begin();
    }
}

// How many descriptors of this process have the file open.
std::size_t open_files(const fs::path& file) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += fs::read_symlink(entry.path(), ec) == file;
    return n;
}

TEST_F(MediaServerTest, AReaderThatLeavesEarlyLeavesNoFileOpen) {
    serve(port_, "HEAD " + path_ + encoded(clip_));
    for (int i = 0; i < 3; ++i) {
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string request =
                    "GET " + path_ + encoded(clip_) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
                (void)!::write(fd, request.data(), request.size());
                char buffer[1024];
                (void)!::read(fd, buffer, sizeof buffer);
            }
            ::close(fd);
        });
        client.join();
    }
    // The server notices the closed connections on its own thread; the wide limit only stops a failing test.
    const auto limit = std::chrono::steady_clock::now() + 6 * kAnswerDeadline;
    while (open_files(clip_) > 0 && std::chrono::steady_clock::now() < limit) g_usleep(10'000);
    EXPECT_EQ(open_files(clip_), 0u);
}

// A GET on a connection kept open, as a web view keeps it, read by the test at its own pace.
class OpenAnswer {
public:
    OpenAnswer(int port, const std::string& path) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
        std::string all;
        while (all.find("\r\n\r\n") == std::string::npos && read_some(all)) {
        }
        const auto end = all.find("\r\n\r\n");
        if (end == std::string::npos) return;
        head = all.substr(0, end);
        body = all.substr(end + 4);
    }
    ~OpenAnswer() { ::close(fd_); }
    OpenAnswer(const OpenAnswer&) = delete;
    OpenAnswer& operator=(const OpenAnswer&) = delete;

    // Reads until the connection ends or `length` bytes of body have come; true when it ended. A
    // connection left open never ends: the wide limit only stops a failing test.
    bool read_until_end(std::uint64_t length) {
        pollfd wait{fd_, POLLIN, 0};
        const auto limit = std::chrono::steady_clock::now() + 6 * kAnswerDeadline;
        while (body.size() < length && std::chrono::steady_clock::now() < limit && ::poll(&wait, 1, 1000) >= 0) {
            if (!(wait.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!read_some(body)) return true;
        }
        return false;
    }

    std::string head;
    std::string body;

private:
    bool read_some(std::string& into) {
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
};

// A file of `size` bytes that takes no room.
fs::path sparse_file(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    return path;
}

// A whole file that cannot be read to its end ends its connection: a client that keeps the
// connection open (as a web view does) sees the answer end short instead of waiting for ever.
TEST_F(MediaServerTest, AnAnswerEndedShortEndsItsConnection) {
    // Far more than the server reads ahead of the socket.
    const fs::path shrinking = sparse_file(folder_ / "shrinking.webm", 256ull << 20);
    ASSERT_TRUE(admit("peek", shrinking).ok());
    OpenAnswer answer(port_, path_ + encoded(shrinking));
    ASSERT_EQ(answer.head.rfind("HTTP/1.1 200", 0), 0u) << answer.head;
    fs::resize_file(shrinking, 0);
    EXPECT_TRUE(answer.read_until_end(256ull << 20)) << "the connection is still open after " << answer.body.size() << " bytes";
    EXPECT_LT(answer.body.size(), 256ull << 20);
}

TEST_F(MediaServerTest, RangesAreAnsweredAsTheAssetSchemeDoes) {
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        std::size_t start, length;
    } cases[] = {
        {"bytes=10-19", 206, "bytes 10-19/600000", 10, 10},
        {"bytes=599990-", 206, "bytes 599990-599999/600000", 599990, 10},
        {"bytes=-5", 206, "bytes 599995-599999/600000", 599995, 5},
        {"bytes=600000-", 416, "bytes */600000", 0, 0},
    };
    for (const Case& c : cases) {
        const Answer answer = serve(port_, "GET " + path_ + encoded(clip_), std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(answer.status, c.status) << c.range;
        EXPECT_NE(answer.head.find(std::string("Content-Range: ") + c.content_range), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body, content_.substr(c.start, c.length)) << c.range;
    }
}

// Several ranges in one request come back in one multipart body, each part with its bytes, as the
// asset scheme answers them; a preflight lets the pages' origin alone send the Range header.
TEST_F(MediaServerTest, SeveralRangesComeInOneMultipartAnswerForThePagesOrigin) {
    const std::string file = "GET " + path_ + encoded(clip_);
    const Answer answer = serve(port_, file, "Range: bytes=10-19,-5,599999-700000\r\n");
    EXPECT_EQ(answer.status, 206);
    const auto type = answer.head.find("Content-Type: multipart/byteranges; boundary=");
    ASSERT_NE(type, std::string::npos) << answer.head;
    const auto from = type + std::string("Content-Type: multipart/byteranges; boundary=").size();
    const std::string boundary = answer.head.substr(from, answer.head.find("\r\n", from) - from);
    EXPECT_NE(answer.head.find("Access-Control-Allow-Origin: brisklet://localhost"), std::string::npos);
    const std::string expected = "--" + boundary + "\r\nContent-Type: video/webm\r\nContent-Range: bytes 10-19/600000\r\n\r\n" +
                                 content_.substr(10, 10) + "\r\n--" + boundary +
                                 "\r\nContent-Type: video/webm\r\nContent-Range: bytes 599995-599999/600000\r\n\r\n" +
                                 content_.substr(599995, 5) + "\r\n--" + boundary +
                                 "\r\nContent-Type: video/webm\r\nContent-Range: bytes 599999-599999/600000\r\n\r\n" +
                                 content_.substr(599999, 1) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(answer.body, expected);
    const Answer past = serve(port_, file, "Range: bytes=700000-,800000-800001\r\n");
    EXPECT_EQ(past.status, 416);
    EXPECT_NE(past.head.find("Content-Range: bytes */600000"), std::string::npos) << past.head;

    const std::string asks = "Origin: brisklet://localhost\r\nAccess-Control-Request-Method: GET\r\n"
                             "Access-Control-Request-Headers: range\r\n";
    const Answer allowed = serve(port_, "OPTIONS " + path_ + encoded(clip_), asks);
    EXPECT_EQ(allowed.status, 204);
    for (const char* header : {"Access-Control-Allow-Origin: brisklet://localhost", "Access-Control-Allow-Headers: Range",
                               "Access-Control-Allow-Methods: GET, HEAD"})
        EXPECT_NE(allowed.head.find(header), std::string::npos) << allowed.head;
    struct Refused {
        std::string path, headers;
        int status;
    } refused[] = {
        {path_ + encoded(clip_), "Origin: http://example.org\r\nAccess-Control-Request-Method: GET\r\n", 403},
        {path_ + encoded(clip_), "Access-Control-Request-Method: GET\r\n", 403},
        {path_ + encoded(folder_ / "other.webm"), asks, 404},
        {"/" + std::string(32, '0') + "/" + encoded(clip_), asks, 404},
    };
    for (const Refused& r : refused) {
        const Answer answer = serve(port_, "OPTIONS " + r.path, r.headers);
        EXPECT_EQ(answer.status, r.status) << r.path << r.headers;
        EXPECT_EQ(answer.head.find("Access-Control-Allow"), std::string::npos) << answer.head;
    }
}

TEST_F(MediaServerTest, RefusesOtherTokensFilesAndMethods) {
    const std::string wrong_token = "/" + std::string(32, '0') + "/";
    EXPECT_EQ(serve(port_, "GET " + wrong_token + encoded(clip_)).status, 404);
    EXPECT_EQ(serve(port_, "GET /" + encoded(clip_)).status, 404) << "no token";
    EXPECT_EQ(serve(port_, "GET " + path_ + encoded(folder_ / "other.webm")).status, 404) << "not admitted";
    const int dotted = serve(port_, "GET " + path_ + encoded(folder_ / ".." / folder_.filename() / "other.webm")).status;
    EXPECT_TRUE(dotted == 400 || dotted == 404) << dotted;
    EXPECT_EQ(serve(port_, "GET " + path_ + encoded(folder_ / "missing.webm")).status, 404);
    EXPECT_EQ(serve(port_, "POST " + path_ + encoded(clip_), "Content-Length: 0\r\n").status, 405);
    const Answer head = serve(port_, "HEAD " + path_ + encoded(clip_));
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 600000"), std::string::npos) << head.head;
    EXPECT_TRUE(head.body.empty());
}

// Work on the pool that stays in until let go, as the read of a stopped drive does.
class HeldSlots {
public:
    HeldSlots(AnswerPool& pool, const std::vector<std::string>& keys) {
        // A slot let go by an earlier holder is free once its job has returned: a key refused
        // meanwhile is asked for again.
        const auto until = std::chrono::steady_clock::now() + 6 * kAnswerDeadline;
        for (const auto& key : keys)
            while (!pool.answer(nullptr, key, AnswerPool::Admit::kRefuseWhenFull, std::chrono::seconds(30),
                                [state = state_] {
                                    std::unique_lock guard(state->lock);
                                    ++state->held;
                                    state->changed.notify_all();
                                    state->changed.wait(guard, [&] { return state->open; });
                                    return AnswerPool::Delivery{};
                                },
                                [] {}) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::unique_lock guard(state_->lock);
        state_->changed.wait_for(guard, 6 * kAnswerDeadline, [&] { return state_->held == keys.size(); });
    }
    std::size_t held() {
        std::lock_guard guard(state_->lock);
        return state_->held;
    }
    ~HeldSlots() {
        std::lock_guard guard(state_->lock);
        state_->open = true;
        state_->changed.notify_all();
    }

private:
    // Shared with the held jobs, which wake after this object is gone.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t held = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A whole file going out to a window that no longer admits it ends when told: its connection
// closes short of the length and the pool is free again, while the window's other file, and
// another window's answer for the same file, go on to their end.
TEST_F(MediaServerTest, AnAnswerForAFileTheWindowDroppedEnds) {
    constexpr std::uint64_t kSize = 64ull << 20;  // far more than the server reads ahead of the socket
    const fs::path dropped = sparse_file(folder_ / "big picture.bmp", kSize);
    const fs::path kept = sparse_file(folder_ / "kept.webm", kSize);
    ASSERT_TRUE(admit("peek", dropped).ok());
    ASSERT_TRUE(admit("peek", kept).ok());
    ASSERT_TRUE(admit("main", dropped).ok());
    const std::string main_base = server_.base_for("main").value();
    const std::string main_path = main_base.substr(main_base.find('/', 8));

    OpenAnswer ends(port_, path_ + encoded(dropped));
    OpenAnswer goes_on(port_, path_ + encoded(kept));
    OpenAnswer elsewhere(port_, main_path + encoded(dropped));
    for (const OpenAnswer* answer : {&ends, &goes_on, &elsewhere})
        ASSERT_EQ(answer->head.rfind("HTTP/1.1 200", 0), 0u) << answer->head;

    scope_->end("peek");
    ASSERT_TRUE(admit("peek", kept).ok());
    server_.end_dropped("peek");
    EXPECT_TRUE(ends.read_until_end(kSize)) << "still open after " << ends.body.size() << " bytes";
    EXPECT_LT(ends.body.size(), kSize);

    EXPECT_FALSE(goes_on.read_until_end(kSize)) << "ended after " << goes_on.body.size() << " bytes";
    EXPECT_EQ(goes_on.body.size(), kSize);
    EXPECT_FALSE(elsewhere.read_until_end(kSize)) << "ended after " << elsewhere.body.size() << " bytes";
    EXPECT_EQ(elsewhere.body.size(), kSize);

    // Every thread of the pool takes new work, the dropped file's too.
    HeldSlots all(*pool_, {dropped.string(), "/y", "/z"});
    EXPECT_EQ(all.held(), 3u);
}

// A file that does not answer holds its own slot: another window's file still plays, and only when
// no thread is left are requests turned away, at once.
TEST_F(MediaServerTest, AStuckFileHoldsOneSlotAndAFullPoolAnswers503) {
    const fs::path other = folder_ / "other clip.webm";
    std::ofstream(other, std::ios::binary) << content_.substr(0, 1000);
    ASSERT_TRUE(admit("main", other).ok());
    const std::string main_base = server_.base_for("main").value();
    const std::string main_path = main_base.substr(main_base.find('/', 8));
    {
        HeldSlots stuck(*pool_, {clip_.string()});
        const Answer answer = serve(port_, "GET " + main_path + encoded(other));
        EXPECT_EQ(answer.status, 200) << answer.head;
        EXPECT_EQ(answer.body, content_.substr(0, 1000));
    }
    HeldSlots full(*pool_, {"/x", "/y", "/z"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serve(port_, "GET " + main_path + encoded(other)).status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerDeadline) << "turned away, not made to wait for a slot";
}

}  // namespace
