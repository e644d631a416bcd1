// The piece stream as WebKit reads it (8 KiB at a time, the next read started from the callback of
// the last): a buffered piece goes out within a turn or two of the loop, not one turn per read.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/answer_pool.h"
#include "app/shell/piece_stream.h"

using namespace brisklet::shell;
using namespace std::chrono_literals;

namespace {

std::string bytes_of(std::uint64_t offset, std::uint64_t length) {
    std::string out(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i) out[i] = static_cast<char>(((offset + i) * 13 + (offset + i) / 509) & 0xff);
    return out;
}

// Reads the stream to its end as WebKit does; `turns` counts the loop's turns it took.
struct Chain {
    GInputStream* stream;
    char buffer[8192];
    std::string got;
    bool done = false;
    GError* error = nullptr;

    void next() {
        g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, on_read, this);
    }
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* chain = static_cast<Chain*>(data);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &chain->error);
        if (n <= 0) {
            chain->done = true;
            return;
        }
        chain->got.append(chain->buffer, static_cast<std::size_t>(n));
        chain->next();
    }
    // Turns the loop until `until` holds, at most `limit` times; answers the turns taken.
    int turn(const std::function<bool()>& until, int limit = 100000) {
        int turns = 0;
        while (!until() && turns < limit) {
            g_main_context_iteration(nullptr, TRUE);
            ++turns;
        }
        return turns;
    }
};

PieceReader reader_of() {
    return [](std::uint64_t at, std::uint64_t n) -> std::optional<std::string> { return bytes_of(at, n); };
}

TEST(PieceStream, ABufferedPieceGoesOutWithinATurnOrTwo) {
    auto pool = std::make_shared<AnswerPool>(2);
    // 256 KiB read already: 32 of WebKit's reads.
    GInputStream* stream = piece_stream_new(pool, "/f", reader_of(), 0, kStreamPiece, bytes_of(0, kStreamPiece), 5000ms);
    Chain chain{stream, {}, {}};
    chain.next();
    const int turns = chain.turn([&] { return chain.done; });
    EXPECT_TRUE(chain.done);
    EXPECT_EQ(chain.error, nullptr);
    EXPECT_TRUE(chain.got == bytes_of(0, kStreamPiece)) << chain.got.size();
    EXPECT_LE(turns, 4) << "one turn of the loop for each read";
    g_object_unref(stream);
}

}  // namespace
