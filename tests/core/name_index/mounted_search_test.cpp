// Searches over fixture volumes mounted through ntfs-3g, with find as the judge of which
// paths match, and the table that builds the indexes.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/name_index/index_search.h"
#include "mounted_volume.h"

namespace brisklet::names {
namespace {

using namespace testing;

class MountedSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty reason means the mounted volumes can be used. Any other text skips the test
        // before anything is mounted.
        if (const std::string reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
        a = std::make_unique<MountedVolume>("names-a.img.gz", "a", scratch.path);
        b = std::make_unique<MountedVolume>("names-b.img.gz", "b", scratch.path);
        ASSERT_TRUE(a->mounted() && b->mounted()) << "ntfs-3g could not mount the fixtures";
    }
    void TearDown() override {
        // The volumes are released in the reverse of the order SetUp made them.
        b.reset();
        a.reset();
    }

    // A table that does not start threads: its followers wait here for a test to tick them.
    IndexOptions options() {
        IndexOptions o = options_for({a->mount_point, b->mount_point});
        // Each follower run is stored in runs and reported as launched, so no thread starts and a
        // test can count the runs. The lock matters because two searches can build at once, as in
        // TwoFirstSearchesBuildEachVolumeOnce.
        o.launch = [this](std::shared_ptr<FollowerRun> run, const std::string&) {
            const std::lock_guard hold(runs_lock);
            runs.push_back(std::move(run));
            return true;
        };
        return o;
    }

    ScratchFolder scratch;
    std::unique_ptr<MountedVolume> a, b;
    std::mutex runs_lock;
    std::vector<std::shared_ptr<FollowerRun>> runs;
};

TEST_F(MountedSearch, MatchesWhatFindMatchesAndRanksAsAsked) {
    VolumeIndexes table(options());
    struct Case {
        std::string_view query;
        std::vector<std::string> terms;  // one -iname each
    };
    const Case cases[] = {
        {"report", {"report"}},
        {"REPORT", {"report"}},
        {"2024 tax", {"2024", "tax"}},
        {"tax", {"tax"}},
        {"\xC3\xA9", {"\xC3\xA9"}},  // é finds é only
        {"\xC3\x89", {"\xC3\x89"}},
        {"notes .txt", {"notes", ".txt"}},
        {"xrep", {"xrep"}},
        {"ortx rep", {"ortx", "rep"}},  // never across two names
        {"users", {"users"}},
        {"report report", {"report"}},
    };
    for (const Case& c : cases) {
        // Each query, scoped to a's mount point, must give the same set of paths that find matches
        // with one -iname per term.
        const std::vector<std::string> found = search_volume_indexes(table, c.query, a->mount_point, 10000);
        const std::set<std::string> as_set(found.begin(), found.end());
        EXPECT_EQ(as_set.size(), found.size()) << c.query << ": a path twice";
        EXPECT_EQ(as_set, find_names(a->mount_point, c.terms)) << c.query;
    }
    // Every search here is scoped to a, yet both volumes end up built, once each, rather than once
    // per query.
    EXPECT_EQ(table.builds(), 2u);

    const std::vector<std::string> report = search_volume_indexes(table, "report", a->mount_point, 10000);
    // Gives a path's place in the ranked result. A name that is absent gets report.size(), so it
    // compares as last.
    const auto at = [&](const std::string& name) {
        return std::find(report.begin(), report.end(), a->mount_point + "/" + name) - report.begin();
    };
    // An exact name ranks first, and a name starting with the term ranks before one holding it
    // later.
    EXPECT_EQ(at("report"), 0);
    EXPECT_LT(at("report"), at("report.txt"));
    EXPECT_LT(at("report.txt"), at("my report.txt"));
    EXPECT_LT(at("my report.txt"), at("old report.txt"));
    // With no scope, the limit is applied after results from both volumes are ordered together, so
    // a's matches come before b's here.
    EXPECT_EQ(search_volume_indexes(table, "2024 tax", std::nullopt, 10),
              (std::vector<std::string>{a->mount_point + "/2024 taxes.xlsx", a->mount_point + "/tax-2024.pdf",
                                        b->mount_point + "/taxes/2024 tax.txt"}));
}

TEST_F(MountedSearch, LimitAndScopesAcrossTwoVolumes) {
    VolumeIndexes table(options());
    const std::vector<std::string> ten = search_volume_indexes(table, "notes-", std::nullopt, 10);
    ASSERT_EQ(ten.size(), 10u);
    // With a limit of 10, seven results come from a's memo folder and three from b. The cut comes
    // after ordering across both volumes.
    EXPECT_TRUE(std::all_of(ten.begin(), ten.begin() + 7, [&](const auto& p) { return p.starts_with(a->mount_point + "/memo/"); }));
    EXPECT_TRUE(std::all_of(ten.begin() + 7, ten.end(), [&](const auto& p) { return p.starts_with(b->mount_point + "/notes-"); }));

    struct Case {
        std::string scope;
        std::size_t count;
    };
    const Case cases[] = {
        {b->mount_point, 5},
        {b->mount_point + "/", 5},
        {a->mount_point + "/memo", 7},
        {a->mount_point + "/mem", 0},
        {scratch.path, 0},  // the folder holding both mounts is no volume's
        {"/", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search_volume_indexes(table, "notes-", c.scope, 100).size(), c.count) << c.scope;
    const std::vector<std::string> users = search_volume_indexes(table, "report", a->mount_point + "/Users", 100);
    EXPECT_EQ(users, (std::vector<std::string>{a->mount_point + "/Users/report", a->mount_point + "/Users/Ann/report.pdf"}));
    // An empty query returns no paths.
    EXPECT_TRUE(search_volume_indexes(table, "", std::nullopt, 100).empty());
}

TEST_F(MountedSearch, TwoFirstSearchesBuildEachVolumeOnce) {
    VolumeIndexes table(options());
    std::vector<std::string> first, second;
    // Two threads search a fresh table at once. Two builds and two follower runs show that each
    // volume was built and followed once, not once per caller.
    std::thread one([&] { first = search_volume_indexes(table, "report", std::nullopt, 100); });
    std::thread two([&] { second = search_volume_indexes(table, "report", std::nullopt, 100); });
    one.join();
    two.join();
    EXPECT_EQ(table.builds(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(MountedSearch, AVanishedVolumeIsKeptButNotReturnedAndAFailedBuildIsRetried) {
    std::set<std::string> shown{a->mount_point};
    bool broken = true;
    IndexOptions o = options();
    o.drives = [&] {
        std::vector<platform::NtfsDrive> drives = present_ntfs_drives();
        std::erase_if(drives, [&](const auto& d) { return !shown.contains(d.mount_point); });
        for (auto& d : drives)
            if (broken && d.mount_point == a->mount_point) d.device_number.clear();  // its volume cannot be told
        return drives;
    };
    VolumeIndexes table(o);
    EXPECT_TRUE(table.ensure().empty());
    broken = false;
    EXPECT_EQ(table.ensure().size(), 1u);
    shown.clear();
    EXPECT_TRUE(table.ensure().empty());
    shown.insert(a->mount_point);
    EXPECT_EQ(table.ensure().size(), 1u);
    EXPECT_EQ(table.builds(), 1u);
}

TEST_F(MountedSearch, AMountShowingOneFolderSearchesOnlyBelowIt) {
    const std::string users = scratch.path + "/users";
    fs::create_directories(users);
    // The bind mount's root is a folder inside a's volume. Results must use the bind path and name
    // only what lies below that folder. The table's block ends before the unmount.
    ASSERT_EQ(::mount((a->mount_point + "/Users").c_str(), users.c_str(), nullptr, MS_BIND, nullptr), 0);
    {
        VolumeIndexes table(options_for({users}));
        const std::vector<std::string> found = search_volume_indexes(table, "report", std::nullopt, 100);
        EXPECT_EQ(found, (std::vector<std::string>{users + "/report", users + "/Ann/report.pdf"}));
    }
    ::umount2(users.c_str(), 0);
}

TEST_F(MountedSearch, AVolumeTooLargeForTheBoundHasNoIndex) {
    IndexOptions o = options();
    // A bound of 64 is too small for the fixture, so no index is kept and builds stays at 0.
    o.bound = 64;
    VolumeIndexes table(o);
    EXPECT_TRUE(table.ensure().empty());
    EXPECT_EQ(table.builds(), 0u);
}

TEST(ServeSearchRequest, AnswersFoundUnderTheRequestIdAndSurvivesAGonePeer) {
    // With no drives the search finds nothing. The answer is still a Found frame carrying request
    // id 7.
    VolumeIndexes table(IndexOptions{.drives = [] { return std::vector<platform::NtfsDrive>{}; }});
    platform::StreamPair pair = platform::connected_stream_pair();
    ASSERT_TRUE(pair.first && pair.second);
    std::mutex writer;
    serve_search_request(7, {"report", std::nullopt, 50000}, *pair.first, writer, table);
    fastmode::BufferedReader reader(*pair.second, 1 << 16);
    Result<fastmode::Frame> frame = fastmode::read_frame(reader);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->id, 7u);
    EXPECT_EQ(frame->kind, fastmode::kResponseFound);
    // Once the reading end is dropped, the second call only has to return.
    pair.second.reset();
    serve_search_request(8, {"report", std::nullopt, 10}, *pair.first, writer, table);  // nothing raised
}

}  // namespace
}  // namespace brisklet::names
