// Name search through the module, the index helper and the desktop's file index, on the folder
// with_tracker.sh made the index's only one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "modules/search/search.h"

using namespace brisklet;

namespace {

namespace fs = std::filesystem;

// Six times the product's deadline for one reply of the index helper.
constexpr std::chrono::milliseconds kSlowIndexDeadline = 6 * search::kReplyDeadline;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Tracker's miner and extractor set themselves to idle priority, which a loaded machine never gives
// a turn: they get an ordinary share before each look, so a wait for the index hangs on what it
// has to index, not on the machine's load.
void ordinary_indexer() {
    run("/usr/bin/python3 '" BRISKLET_SOURCE_DIR "/tests/support/indexer_priority.py'");
}

// The index's URLs below the fixture, as the command-line client lists them.
std::string indexed_urls() {
    ordinary_indexer();
    return run("tracker3 sparql -b org.freedesktop.Tracker3.Miner.Files -q "
               "'SELECT ?u WHERE { ?f a nfo:FileDataObject ; nie:url ?u }' 2>/dev/null");
}

struct Events {
    std::mutex lock;
    std::condition_variable added;
    std::vector<std::pair<std::string, Json>> seen;
};

class TrackerSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* fixture = std::getenv("TRACKER_FIXTURE");
        if (fixture == nullptr) GTEST_SKIP() << "run through with_tracker.sh";
        root_ = fixture;
        fs::create_directories(root_ / "Reports" / "2024");
        fs::create_directories(root_ / "Other");
        std::ofstream(root_ / "Reports" / "Ümlaut Übersicht.txt") << "plain words\n";
        std::ofstream(root_ / "Reports" / "2024" / "sale_50%_off.txt") << "discount\n";
        std::ofstream(root_ / "Reports" / "2024" / "sale 50 off.txt") << "not the one\n";
        std::ofstream(root_ / "Other" / "o'brien.md") << "the quarterly zymurgy figures\n";
        std::ofstream(root_ / "Other" / "Übersicht copy.txt") << "copy\n";
        std::ofstream(root_ / "Other" / "star*name.txt") << "a star\n";
        std::ofstream(root_ / "Other" / "starXname.txt") << "no star\n";
        std::ofstream(root_ / "Other" / "copy [1].txt") << "brackets\n";
        std::ofstream(root_ / "Other" / "copy 1.txt") << "no brackets\n";
        fs::create_directories(root_ / "Reports2");
        std::ofstream(root_ / "Reports2" / "Übersicht 2.txt") << "beside\n";
    }

    void SetUp() override {
        if (root_.empty()) GTEST_SKIP() << "run through with_tracker.sh";
        // Wait for the index to list the fixture (the bus starts the indexer on the first ask).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        auto listed = [] {
            const std::string urls = indexed_urls();
            for (const char* name : {"o'brien.md", "%C3%9Cbersicht%202.txt", "sale_50%25_off.txt", "sale%2050%20off.txt",
                                     "%C3%9Cmlaut%20%C3%9Cbersicht.txt", "%C3%9Cbersicht%20copy.txt", "star*name.txt",
                                     "starXname.txt", "copy%20%5B1%5D.txt", "copy%201.txt"})
                if (urls.find(name) == std::string::npos) return false;
            return true;
        };
        while (!listed()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the index never listed the fixture";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        auto deps = modules::search::system_search_deps();
        brisklet::search::HelperSlotDeps slot = brisklet::search::system_helper_slot_deps();
        slot.start = [] { return platform::start_index_helper(INDEX_HELPER, {}); };
        // The index's answers are checked here, not its speed: a loaded machine may keep the real
        // index past the product's deadline, which would end the search with "not answering".
        slot.reply_deadline = kSlowIndexDeadline;
        deps.run.slot = std::make_shared<brisklet::search::HelperSlot>(std::move(slot));
        deps.picker = picker_;
        deps.start_thread = [](std::string, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            body();
            return platform::WorkerThread();
        };
        module_ = std::make_unique<modules::SearchModule>(std::move(deps));
        ModuleContext context;
        context.module_id = "search.files";
        context.sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string, std::string name, Json payload) {
                std::lock_guard guard(events_.lock);
                events_.seen.emplace_back(std::move(name), std::move(payload));
                events_.added.notify_all();
            });
        context.runner = std::make_shared<const std::function<void(MainThreadJob)>>([](MainThreadJob job) { job(); });
        ASSERT_TRUE(module_->start(context).ok());
    }

    // No event arrives once the module is stopped: a run still reading then ends on its own.
    void TearDown() override {
        if (module_) module_->stop();
    }

    // The paths of the one "results" event of a search, once its run on the module's worker has
    // sent it.
    std::set<std::string> search(const Json& args) {
        auto answer = module_->call("search", args);
        EXPECT_TRUE(answer.ok()) << args.dump();
        if (!answer.ok()) return {};
        std::unique_lock guard(events_.lock);
        const Json* results = nullptr;
        const auto sent = [&] {
            for (const auto& [name, payload] : events_.seen)
                if (name == "results" && payload["id"] == (*answer)["id"]) results = &payload;
            return results != nullptr;
        };
        // Far beyond the helper's reply deadline: the run always sends it before.
        if (!events_.added.wait_for(guard, 4 * kSlowIndexDeadline, sent)) {
            ADD_FAILURE() << "no results for " << args.dump();
            return {};
        }
        EXPECT_FALSE(results->contains("error")) << results->dump();
        std::set<std::string> paths;
        for (const auto& hit : (*results)["hits"]) paths.insert(hit["path"].get<std::string>());
        return paths;
    }

    struct Picker final : disk::FolderPicker {
        void pick(disk::FolderPickOptions, disk::FolderPicked done) override { done(answer); }
        std::optional<std::string> answer;
    };

    static fs::path root_;
    std::shared_ptr<Picker> picker_ = std::make_shared<Picker>();
    std::unique_ptr<modules::SearchModule> module_;
    Events events_;
};

fs::path TrackerSearch::root_;

}  // namespace

TEST_F(TrackerSearch, FindsNamesThroughTheDesktopIndex) {
    const std::string r = root_.string();
    EXPECT_EQ(search({{"query", "übersicht"}}),
              (std::set<std::string>{r + "/Reports/Ümlaut Übersicht.txt", r + "/Other/Übersicht copy.txt",
                                     r + "/Reports2/Übersicht 2.txt"}))
        << "case-insensitive beyond ASCII";
    EXPECT_EQ(search({{"query", "50%_off"}}), (std::set<std::string>{r + "/Reports/2024/sale_50%_off.txt"}))
        << "% and _ are letters, not wildcards";
    EXPECT_EQ(search({{"query", "O'BRIEN"}}), (std::set<std::string>{r + "/Other/o'brien.md"}));
    EXPECT_EQ(search({{"query", "r*n"}}), (std::set<std::string>{r + "/Other/star*name.txt"})) << "* is a letter too";
    EXPECT_EQ(search({{"query", "y [1]"}}), (std::set<std::string>{r + "/Other/copy [1].txt"})) << "so are [ and ]";
    EXPECT_TRUE(search({{"query", "r?n"}}).empty());
    EXPECT_EQ(search({{"query", "sale off"}}),
              (std::set<std::string>{r + "/Reports/2024/sale_50%_off.txt", r + "/Reports/2024/sale 50 off.txt"}))
        << "every term must match";
    EXPECT_TRUE(search({{"query", "nothing-like-this"}}).empty());
}

TEST_F(TrackerSearch, ScopeKeepsWholeFoldersBelowTheRoot) {
    const std::string r = root_.string();
    EXPECT_EQ(search({{"query", "Übersicht"}, {"scope", "home"}}).size(), 3u) << "the fixture is in the home folder";
    picker_->answer = r + "/Reports";
    ASSERT_TRUE(module_->call("choose_folder", Json::object()).ok());
    EXPECT_EQ(search({{"query", "Übersicht"}, {"scope", "folder"}}),
              (std::set<std::string>{r + "/Reports/Ümlaut Übersicht.txt"}))
        << "Reports2 begins with the same letters but is not below Reports";
}

TEST_F(TrackerSearch, FindsAWordInsideAFileWithContentsOn) {
    const std::string r = root_.string();
    // The text of a file is indexed later than its name, by the indexer's extractor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto text_indexed = [] {
        ordinary_indexer();
        return run("tracker3 sparql -b org.freedesktop.Tracker3.Miner.Files -q "
                   "'SELECT ?t WHERE { ?ie nie:plainTextContent ?t }' 2>/dev/null")
                   .find("zymurgy") != std::string::npos;
    };
    while (!text_indexed()) {
        if (std::chrono::steady_clock::now() > until)
            GTEST_SKIP() << "the indexer's extractor gave no file text within 90 s here";
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(search({{"query", "zymurg"}, {"contents", true}}), (std::set<std::string>{r + "/Other/o'brien.md"}));
    EXPECT_TRUE(search({{"query", "ymurgy"}, {"contents", true}}).empty()) << "a word prefix, not any substring";
}
