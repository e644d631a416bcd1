// The program's content reading into the search run's sink, over real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/search/content_phase.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;

namespace {

TEST(LinkedContentSearch, DropsShownPathsAndStopsAtTheLimit) {
    TempDir dir;
    for (const char* name : {"Shown.txt", "b.txt", "c.txt"}) write_file(dir / name, "a zanzibar quokka");
    write_file(dir / "other.txt", "nothing here");
    const std::string shown = (dir / "SHOWN.TXT").string();  // the name phase sent it, in another case
    auto reader = modules::search::linked_content_search()->plan({"zanzibar"});
    ASSERT_TRUE(reader);

    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto sink = std::make_shared<modules::search::ContentSink>(std::vector<std::string>{shown}, 10);
    modules::search::ContentSink& room = *sink;
    reader->read({dir.path().string()}, cancel, sink);
    auto taken = room.hits.take_pending();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{(dir / "b.txt").string(), (dir / "c.txt").string()}));
    EXPECT_FALSE(room.hits.more());
    EXPECT_EQ(room.files_read.load(), 4u);

    // Room for one: the second new hit sets `more` and ends the reading.
    const auto one_sink = std::make_shared<modules::search::ContentSink>(std::vector<std::string>{shown}, 1);
    modules::search::ContentSink& one = *one_sink;
    reader->read({dir.path().string()}, cancel, one_sink);
    EXPECT_EQ(one.hits.take_pending().size(), 1u);
    EXPECT_TRUE(one.hits.more());
    // What it found and did not read is counted against its root.
    EXPECT_EQ(one.unread(dir.path().string()) + one.files_read.load(), 4u);
    EXPECT_EQ(room.unread(dir.path().string()), 0u);
}

}  // namespace
