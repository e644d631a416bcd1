#pragma once

// The helper's end of an in-memory socket pair: reads the program's requests and answers what
// the test says.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/fastmode/client.h"
#include "core/fastmode/frame.h"

namespace brisklet::testing {

struct FakeHelper {
    std::shared_ptr<platform::ByteStream> program;
    std::shared_ptr<platform::ByteStream> helper;

    // One reader for every request: a buffer may hold the start of the next frame.
    std::unique_ptr<fastmode::BufferedReader> reader;

    FakeHelper() {
        auto pair = platform::connected_stream_pair();
        program = std::move(pair.first);
        helper = std::move(pair.second);
        reader = std::make_unique<fastmode::BufferedReader>(*helper, fastmode::kHelperReadBuffer);
    }
    std::pair<std::uint32_t, fastmode::Request> next() {
        auto got = fastmode::decode_request(*reader);
        EXPECT_TRUE(got.ok());
        return got.ok() ? got.take_value() : std::pair<std::uint32_t, fastmode::Request>{};
    }
    void answer(std::uint32_t id, const fastmode::Response& response) {
        ASSERT_TRUE(fastmode::send_response(*helper, id, response).ok());
    }
    // The program's connection to this helper, its reader running.
    std::shared_ptr<fastmode::HelperConnection> connect() {
        auto made = fastmode::HelperConnection::start_reader(program);
        EXPECT_TRUE(made.ok());
        return made.ok() ? made.take_value() : nullptr;
    }
};

}  // namespace brisklet::testing
