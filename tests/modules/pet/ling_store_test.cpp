// Ling's Hall against a scripted network and clock, and once through curl to a local TLS server.
#include "modules/pet/ling_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/external/https.h"
#include "modules/pet/form.h"
#include "tests/core/external/tls_test_server.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

namespace brisklet::modules::pet::store {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kList = "https://updates.test/v1/lings.json";
constexpr std::string_view kSite = "https://site.test";

// A network of fixed answers by URL, counting requests; bodies over the cap fail as curl's do.
struct FakeNetwork {
    std::map<std::string, Result<std::string>, std::less<>> answers;
    std::map<std::string, int, std::less<>> requests;
    std::chrono::steady_clock::time_point now{};

    StoreEndpoints endpoints() {
        return StoreEndpoints{
            [this](std::string_view url, std::uint64_t, std::uint64_t cap) -> Result<std::string> {
                ++requests[std::string(url)];
                auto found = answers.find(url);
                if (found == answers.end())
                    return Message("error.network.failed").with("detail", "The requested URL returned error: 404");
                if (found->second.ok() && found->second->size() > cap)
                    return Message("error.network.failed").with("detail", "response too large");
                return found->second;
            },
            [this] { return now; },
            std::string(kList),
            std::string(kSite) + "/downloads/lings/",
            std::string(kSite) + "/assets/lings/",
        };
    }
};

Json offer(std::string id, std::string sha = std::string(64, 'a'), std::uint64_t bytes = 10) {
    return Json{{"id", id},
                {"name", {{"en", id}}},
                {"url", std::string(kSite) + "/downloads/lings/" + id + ".ling"},
                {"bytes", bytes},
                {"sha256", sha},
                {"preview", std::string(kSite) + "/assets/lings/" + id + ".webp"}};
}

std::vector<std::string> ids(const std::vector<StoreOffer>& offers) {
    std::vector<std::string> out;
    for (const auto& o : offers) out.push_back(o.id);
    return out;
}

TEST(LingStore, TheListIsCachedForAnHourAndARefreshAlwaysFetches) {
    FakeNetwork net;
    net.answers.emplace(std::string(kList), Json{{"lings", Json::array({offer("fox")})}}.dump());
    net.answers.emplace(std::string(kSite) + "/assets/lings/fox.webp", std::string("RIFFpic"));
    const StoreEndpoints endpoints = net.endpoints();
    OfferCache cache;

    auto first = fetch_offers(cache, endpoints, false);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ((*first)[0].preview_data, "data:image/webp;base64,UklGRnBpYw==");
    net.now += 3599s;
    ASSERT_TRUE(fetch_offers(cache, endpoints, false).ok());
    EXPECT_EQ(net.requests[std::string(kList)], 1);
    ASSERT_TRUE(fetch_offers(cache, endpoints, true).ok());
    EXPECT_EQ(net.requests[std::string(kList)], 2);
    net.now += 3599s;
    ASSERT_TRUE(fetch_offers(cache, endpoints, false).ok());
    EXPECT_EQ(net.requests[std::string(kList)], 2);
    net.now += 1s;
    ASSERT_TRUE(fetch_offers(cache, endpoints, false).ok());
    EXPECT_EQ(net.requests[std::string(kList)], 3);

    // A failed fetch leaves the cached list in place.
    net.answers.erase(std::string(kList));
    EXPECT_EQ(fetch_offers(cache, endpoints, true).error().key(), "error.network.failed");
    EXPECT_EQ(ids(*fetch_offers(cache, endpoints, false)), std::vector<std::string>{"fox"});
}

TEST(LingStore, OnlyAcceptableOffersAreKept) {
    Json upper = offer("Fox");
    Json nameless = offer("owl");
    nameless["name"] = Json::object();
    Json elsewhere = offer("emu");
    elsewhere["url"] = "https://other.test/downloads/lings/emu.ling";
    Json other_path = offer("yak");
    other_path["preview"] = std::string(kSite) + "/img/yak.webp";
    const Json list = {{"lings",
                        Json::array({offer("tabby"), upper, nameless, elsewhere, other_path,
                                     offer("short", std::string(63, 'a')), offer("huge", std::string(64, 'a'), (64ull << 20) + 1),
                                     offer("zero", std::string(64, 'a'), 0), offer("cat"), offer("max", std::string(64, 'b'), 64ull << 20)})},
                       {"extra", true}};
    FakeNetwork net;
    auto offers = read_offers(list.dump(), net.endpoints());
    ASSERT_TRUE(offers.ok()) << offers.error().display();
    EXPECT_EQ(ids(*offers), (std::vector<std::string>{"zero", "cat", "max"}));

    for (const std::string body : {R"({"other": []})", R"({"lings": [{"id": "fox"}]})", "[1]", "{"}) {
        auto unreadable = read_offers(body, net.endpoints());
        ASSERT_FALSE(unreadable.ok()) << body;
        EXPECT_EQ(unreadable.error().key(), "error.ling.store_unreadable") << body;
        EXPECT_NE(unreadable.error().param("detail"), nullptr) << body;
    }
}

TEST(LingStore, EntryStatesAndPreviews) {
    FakeNetwork net;
    net.answers.emplace(std::string(kList),
                        Json{{"lings", Json::array({offer("fox", std::string(64, 'a')), offer("owl", std::string(64, 'b')),
                                                    offer("cat", std::string(64, 'C')), offer("emu")})}}
                            .dump());
    net.answers.emplace(std::string(kSite) + "/assets/lings/fox.webp", std::string("pic"));
    OfferCache cache;
    auto offers = fetch_offers(cache, net.endpoints(), false);
    ASSERT_TRUE(offers.ok());
    const std::vector<LingSummary> installed = {
        {"cat", "", std::string(64, 'c'), {}},  // the offer's digest is upper case: an update
        {"fox", "", std::string(64, 'a'), {}},
        {"owl", "", std::nullopt, {}},  // no package recorded: here
    };
    const Json entries = store_entries(*offers, installed);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (Json{{"bytes", 10}, {"id", "fox"}, {"name", {{"en", "fox"}}}, {"preview", "data:image/webp;base64,cGlj"}, {"state", "here"}}));
    EXPECT_EQ(entries[1]["state"], "here");
    EXPECT_EQ(entries[1]["preview"], "");
    EXPECT_EQ(entries[2]["state"], "update");
    EXPECT_EQ(entries[3]["state"], "new");
}

class LingDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures_ = dir_.path() / "fixtures";
        const std::string command =
            "python3 '" BRISKLET_SOURCE_DIR "/tests/modules/pet/make_lings.py' '" + fixtures_.string() + "' --few";
        ASSERT_EQ(std::system(command.c_str()), 0);
        good_ = testing::file_text(fixtures_ / "good.ling");
        digest_ = imported::package_digest(good_);
    }

    void offer_good(Json changes = Json::object()) {
        Json fox = offer("fox", digest_, good_.size());
        fox.update(changes);
        net_.answers.insert_or_assign(std::string(kList), Result<std::string>(Json{{"lings", Json::array({fox})}}.dump()));
    }

    // Runs the download thread's body and answers the event it sent.
    std::pair<std::string, Json> download(const std::string& id) {
        std::vector<std::pair<std::string, Json>> events;
        auto sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [&events](std::string, std::string name, Json payload) { events.emplace_back(name, std::move(payload)); });
        const StoreJob job{"pet.desktop", sink, dir_.path() / "lings", cache_,
                           std::make_shared<const StoreEndpoints>(net_.endpoints()), reload_};
        download_thread(job, id);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? std::pair<std::string, Json>{} : events.front();
    }

    testing::TempDir dir_;
    fs::path fixtures_;
    std::string good_;
    std::string digest_;
    FakeNetwork net_;
    std::shared_ptr<OfferCache> cache_ = std::make_shared<OfferCache>();
    std::shared_ptr<std::atomic<bool>> reload_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LingDownloads, AGoodPackageIsInstalledAndTheReloadFlagSet) {
    offer_good();
    net_.answers.emplace(std::string(kSite) + "/downloads/lings/fox.ling", good_);
    auto [name, payload] = download("fox");
    EXPECT_EQ(name, "downloaded");
    EXPECT_EQ(payload["ling"]["id"], "fox");
    EXPECT_TRUE(reload_->load());
    EXPECT_TRUE(store::is_installed(dir_.path() / "lings", "fox"));
}

TEST_F(LingDownloads, BrokenAndVanishedPackagesFail) {
    const std::string url = std::string(kSite) + "/downloads/lings/fox.ling";
    std::string changed = good_;
    changed[changed.size() / 2] ^= 1;
    const std::string damaged = testing::file_text(fixtures_ / "missing_frame.ling");
    const std::string opaque = testing::file_text(fixtures_ / "frame_opaque.ling");
    struct Case {
        const char* what;
        std::string body;
        Json changes;
        std::string key;
        std::string detail;
    };
    const Case cases[] = {
        {"one byte short", good_.substr(0, good_.size() - 1), Json::object(), "error.ling.download_broken", ""},
        {"one byte changed", changed, Json::object(), "error.ling.download_broken", ""},
        {"one byte more", good_ + "x", Json::object(), "error.network.failed", "response too large"},
        {"upper-case digest", good_, Json{{"sha256", [&] { std::string d = digest_; for (auto& c : d) c = std::toupper(c); return d; }()}},
         "error.ling.download_broken", ""},
        {"not a package", std::string(good_.size(), 'x'), Json{{"sha256", imported::package_digest(std::string(good_.size(), 'x'))}},
         "error.ling.not_a_package", ""},
        {"a damaged ling, whole", damaged,
         Json{{"sha256", imported::package_digest(damaged)}, {"bytes", damaged.size()}}, "error.ling.hall_package_damaged", ""},
        {"a ling with an opaque frame, whole", opaque,
         Json{{"sha256", imported::package_digest(opaque)}, {"bytes", opaque.size()}}, "error.ling.hall_package_damaged", ""},
    };
    for (const Case& c : cases) {
        offer_good(c.changes);
        cache_->held.reset();
        net_.answers.insert_or_assign(url, Result<std::string>(c.body));
        auto [name, payload] = download("fox");
        EXPECT_EQ(name, "download_failed") << c.what;
        EXPECT_EQ(payload["id"], "fox") << c.what;
        EXPECT_EQ(payload["error"]["key"], c.key) << c.what;
        if (!c.detail.empty()) {
            EXPECT_EQ(payload["error"]["params"]["detail"], c.detail) << c.what;
        }
    }
    EXPECT_FALSE(reload_->load());

    // An id gone from a refreshed list is no longer offered; a list cached earlier is still used.
    offer_good();
    net_.answers.insert_or_assign(url, Result<std::string>(good_));
    cache_->held.reset();
    ASSERT_TRUE(fetch_offers(*cache_, net_.endpoints(), false).ok());
    net_.answers.insert_or_assign(std::string(kList), Result<std::string>(R"({"lings": []})"));
    EXPECT_EQ(download("fox").first, "downloaded");
    ASSERT_TRUE(fetch_offers(*cache_, net_.endpoints(), true).ok());
    EXPECT_EQ(download("fox").second["error"]["key"], "error.ling.not_offered");
}

// Through the system's curl to a server on 127.0.0.1 with a throw-away certificate.
class LingStoreOverTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.ready()) GTEST_SKIP() << "openssl could not make a test certificate";
        setenv("CURL_CA_BUNDLE", server_.ca_file().c_str(), 1);
    }
    void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

    StoreEndpoints endpoints() {
        return StoreEndpoints{
            [](std::string_view url, std::uint64_t limit, std::uint64_t cap) { return net::https_get(url, limit, cap); },
            [] { return std::chrono::steady_clock::now(); },
            server_.url("/v1/lings.json"),
            server_.url("/downloads/lings/"),
            server_.url("/assets/lings/"),
        };
    }

    testing::TempDir dir_;
    testing::TlsTestServer server_{dir_.path()};
};

TEST_F(LingStoreOverTls, ListPreviewAndADownloadCappedByTheOffer) {
    const std::string sha(64, 'a');
    auto entry = [&](std::string id, std::uint64_t bytes, std::string path) {
        return Json{{"id", id},          {"name", {{"en", id}}}, {"url", server_.url(path)},
                    {"bytes", bytes},    {"sha256", sha},        {"preview", server_.url("/assets/lings/" + id + ".webp")}};
    };
    server_.serve("/v1/lings.json",
                  Json{{"lings", Json::array({entry("big", 100, "/downloads/lings/../../endless"),
                                              entry("zero", 0, "/downloads/lings/../../endless")})}}
                      .dump());
    server_.serve("/assets/lings/big.webp", "pic");
    OfferCache cache;
    auto offers = fetch_offers(cache, endpoints(), false);
    ASSERT_TRUE(offers.ok()) << offers.error().display();
    ASSERT_EQ(offers->size(), 2u);
    EXPECT_EQ((*offers)[0].preview_data, "data:image/webp;base64,cGlj");
    EXPECT_EQ((*offers)[1].preview_data, "");

    for (const char* id : {"big", "zero"}) {
        std::vector<std::pair<std::string, Json>> events;
        auto sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [&events](std::string, std::string name, Json payload) { events.emplace_back(name, std::move(payload)); });
        auto shared = std::make_shared<OfferCache>();
        const StoreJob job{"pet.desktop", sink, dir_.path() / "lings", shared,
                           std::make_shared<const StoreEndpoints>(endpoints()), std::make_shared<std::atomic<bool>>(false)};
        download_thread(job, id);
        ASSERT_EQ(events.size(), 1u) << id;
        EXPECT_EQ(events[0].first, "download_failed") << id;
        EXPECT_EQ(events[0].second["error"]["params"]["detail"], "response too large") << id;
    }
}

}  // namespace
}  // namespace brisklet::modules::pet::store
