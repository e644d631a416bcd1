// Ling's Hall against a scripted network and clock, and once through curl to a local TLS server.
#include "modules/pet/ling_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <webp/encode.h>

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
// Offer packages must lie under this site's /downloads/lings/ and previews under its
// /assets/lings/, the two prefixes endpoints() hands over; OnlyAcceptableOffersAreKept shows
// offers pointing at another host or path being dropped.
constexpr std::string_view kSite = "https://site.test";

// A network of fixed answers by URL, counting requests; bodies over the cap fail as curl's do.
// Requests whose URL starts with a held prefix wait until it is released.
struct FakeNetwork {
    // Keyed by URL with a transparent comparator, so the handler's find can take the string_view
    // URL without building a string; error Results stored here are returned as they stand.
    std::map<std::string, Result<std::string>, std::less<>> answers;
    // Every call is counted, held or not; count() reads through operator[], so asking about a URL
    // never requested inserts a zero entry.
    std::map<std::string, int, std::less<>> requests;
    // The last time limit passed for each URL, which lets a test check which limit a preview fetch
    // used.
    std::map<std::string, std::uint64_t, std::less<>> limits;
    // Returned by the clock endpoint; tests move it by hand to step across the one-hour cache
    // boundary.
    std::chrono::steady_clock::time_point now{};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> held;
    // Requests blocked right now by a held prefix; most_waiting keeps the peak, which bounds how
    // many preview fetches ran at once.
    int waiting = 0;
    int most_waiting = 0;

    // Adds a prefix; no notify is needed, because nothing waits for the held list to grow.
    void hold(std::string prefix) {
        std::lock_guard guard(lock);
        held.push_back(std::move(prefix));
    }
    // Clearing every prefix and notifying wakes all blocked requests, whose wait predicate now
    // finds nothing held.
    void release() {
        std::lock_guard guard(lock);
        held.clear();
        changed.notify_all();
    }
    // Waits until `n` requests are held.
    void wait_held(int n) {
        std::unique_lock guard(lock);
        // Woken by the notify a request sends as it starts to block, so `n` counts requests stuck
        // together at the same moment.
        changed.wait(guard, [&] { return waiting >= n; });
    }
    int count(const std::string& url) {
        std::lock_guard guard(lock);
        return requests[url];
    }

    // Fields in order: the fetch function, the clock, the list URL, the package prefix and the
    // preview prefix. Both lambdas capture `this`, so the FakeNetwork must outlive every job that
    // uses them.
    StoreEndpoints endpoints() {
        return StoreEndpoints{
            [this](std::string_view url, std::uint64_t limit, std::uint64_t cap) -> Result<std::string> {
                std::unique_lock guard(lock);
                // Counted before the hold check, so a request still blocked already shows in the
                // counts.
                ++requests[std::string(url)];
                limits[std::string(url)] = limit;
                auto is_held = [&] {
                    return std::any_of(held.begin(), held.end(), [&](const std::string& p) { return url.starts_with(p); });
                };
                // While blocked, wait releases the lock, so other request threads can enter, count
                // themselves and block as well.
                if (is_held()) {
                    ++waiting;
                    most_waiting = std::max(most_waiting, waiting);
                    // Lets wait_held see the raised count before this request goes to sleep.
                    changed.notify_all();
                    changed.wait(guard, [&] { return !is_held(); });
                    --waiting;
                }
                auto found = answers.find(url);
                // An unknown URL fails like a curl HTTP 404, under the same key the list tests
                // expect from a failed fetch.
                if (found == answers.end())
                    return Message("error.network.failed").with("detail", "The requested URL returned error: 404");
                // Only successful bodies are held against the cap: a body exactly `cap` bytes long
                // passes, one byte more fails, as good_ + "x" does against a cap of good_.size().
                if (found->second.ok() && found->second->size() > cap)
                    return net::too_large_error("response too large");
                return found->second;
            },
            [this] { return now; },
            std::string(kList),
            std::string(kSite) + "/downloads/lings/",
            std::string(kSite) + "/assets/lings/",
        };
    }
};

// Defaults give an acceptable offer: a 64-character lower-case digest, 10 bytes, an English name
// equal to the id and URLs under both accepted prefixes.
Json offer(std::string id, std::string sha = std::string(64, 'a'), std::uint64_t bytes = 10) {
    return Json{{"id", id},
                {"name", {{"en", id}}},
                {"url", std::string(kSite) + "/downloads/lings/" + id + ".ling"},
                {"bytes", bytes},
                {"sha256", sha},
                {"preview", std::string(kSite) + "/assets/lings/" + id + ".webp"}};
}

// Events a job sends, from any thread.
struct Events {
    std::mutex lock;
    std::condition_variable arrived;
    // Every event in arrival order as name and payload; the sink drops its first string argument.
    std::vector<std::pair<std::string, Json>> all;

    // The sink captures `this`, so an Events must outlive any thread that can still send to it.
    EventSink sink() {
        return std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string, std::string name, Json payload) {
                std::lock_guard guard(lock);
                all.emplace_back(std::move(name), std::move(payload));
                arrived.notify_all();
            });
    }
    // Copies the matches under the lock, so the caller can iterate them while job threads keep
    // adding.
    std::vector<std::pair<std::string, Json>> named(std::string_view name) {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& event : all)
            if (event.first == name) out.push_back(event);
        return out;
    }
    // No timeout: if the awaited event never comes, the test hangs here instead of failing.
    void wait_for(std::string_view name, std::size_t n = 1) {
        std::unique_lock guard(lock);
        arrived.wait(guard, [&] {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == name; })) >= n;
        });
    }
};

// A 1x1 lossless WebP.
std::string small_webp() {
    // Fixed bytes, used as the one picture small enough to pass every bound.
    const unsigned char bytes[] = {'R', 'I', 'F', 'F', 0x1A, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0x0D, 0, 0,
                                   0, 0x2F, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xFE, 0x07, 0};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The header of a lossless WebP of the given size, its picture data cut short: 38 bytes.
std::string lossless_header(std::uint32_t width, std::uint32_t height) {
    // The explicit length keeps the embedded zero bytes, which a plain literal would stop at; the
    // prefix is 21 bytes.
    std::string b("RIFF\x1E\0\0\0WEBPVP8L\x12\0\0\0\x2F", 21);
    // Packs width-1 into the low 14 bits and height-1 into the next 14: 16383x16383 gives 16382 |
    // 16382 << 14, and 1x1025 gives 0 | 1024 << 14.
    const std::uint32_t bits = (width - 1) | ((height - 1) << 14);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    // 21 prefix bytes plus 4 size bytes make 25; 13 zero bytes pad it to 38, so the size is stated
    // but no real picture follows.
    return b + std::string(38 - b.size(), '\0');
}

// A whole lossless WebP of one colour, encoded here.
std::string encoded_webp(int width, int height, std::uint32_t rgba = 0xFF0000FF) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // Byte i takes the colour's byte at position i % 4 counting from the top: 0xFF0000FF gives FF,
    // 00, 00, FF for every pixel, in RGBA order.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(rgba >> (8 * (3 - i % 4)));
    std::uint8_t* out = nullptr;
    // Stride is width * 4 bytes, one RGBA row; libwebp allocates `out` and returns its length.
    const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    // Released through libwebp only after the bytes are copied into the string.
    WebPFree(out);
    return bytes;
}

// Appends the low `bytes` bytes of value, least significant first: put_le(b, 10, 4) appends 0x0A,
// 0, 0, 0.
void put_le(std::string& b, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An extended WebP whose VP8X header states a canvas of the given size around the picture
// chunk of `simple` (a simple WebP), whatever size that picture has.
std::string extended_around(std::uint32_t width, std::uint32_t height, const std::string& simple) {
    std::string body = "WEBPVP8X";
    // A chunk length of 10: four flag bytes, then three for the width and three for the height.
    put_le(body, 10, 4);
    body += std::string(4, '\0');  // no alpha, animation or metadata flags
    // Canvas sizes are stored less one, so a 64x64 canvas writes 63 and 63.
    put_le(body, width - 1, 3);
    put_le(body, height - 1, 3);
    // Drops the simple file's first 12 bytes, its RIFF tag, length and WEBP tag, keeping only its
    // picture chunk.
    body += simple.substr(12);
    std::string out = "RIFF";
    // The RIFF length counts everything after the length field, which is the whole of body.
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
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

    // `false` asks for the cached list when there is one; `true` always fetches.
    auto first = fetch_offers(cache, endpoints, false);
    ASSERT_TRUE(first.ok()) << first.error().display();
    // The list is returned before any preview is fetched, so each offer's preview_data is still
    // empty.
    EXPECT_EQ((*first)[0].preview_data, "") << "the list alone: previews come after it";
    EXPECT_EQ(net.count(std::string(kSite) + "/assets/lings/fox.webp"), 0);
    // Trace: fetched at 0s; at 3599s still cached (1 request); a refresh at 3599s fetches and
    // restarts the hour (2); at 7198s, 3599s after it, cached (2); at 7199s, a full hour after it,
    // fetched again (3).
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
    // With no answer for the list, the refresh fails with the network key instead of falling back.
    EXPECT_EQ(fetch_offers(cache, endpoints, true).error().key(), "error.network.failed");
    // A later plain fetch, still within the hour of the last good one, gets that cached list.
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
    // Left out: "Fox" for its upper-case id, owl for an empty name map, emu for another host, yak
    // for a preview path outside /assets/lings/, short for a 63-character digest and huge for one
    // byte over 64 << 20; zero bytes and exactly 64 << 20 (67108864) are kept, and the unknown
    // top-level "extra" key is ignored.
    const Json list = {{"lings",
                        Json::array({offer("tabby"), upper, nameless, elsewhere, other_path,
                                     offer("short", std::string(63, 'a')), offer("huge", std::string(64, 'a'), (64ull << 20) + 1),
                                     offer("zero", std::string(64, 'a'), 0), offer("cat"), offer("max", std::string(64, 'b'), 64ull << 20)})},
                       {"extra", true}};
    FakeNetwork net;
    auto offers = read_offers(list.dump(), net.endpoints());
    ASSERT_TRUE(offers.ok()) << offers.error().display();
    EXPECT_EQ(ids(*offers), (std::vector<std::string>{"zero", "cat", "max"}));

    // Unlike a bad offer, which is dropped, these fail the whole list: no "lings" key, an offer
    // missing its other fields, a top-level array and cut-short JSON.
    for (const std::string body : {R"({"other": []})", R"({"lings": [{"id": "fox"}]})", "[1]", "{"}) {
        auto unreadable = read_offers(body, net.endpoints());
        ASSERT_FALSE(unreadable.ok()) << body;
        EXPECT_EQ(unreadable.error().key(), "error.ling.store_unreadable") << body;
        EXPECT_NE(unreadable.error().param("detail"), nullptr) << body;
    }
}

// Two offers under one id would share one card's picture, download and state: the first is kept,
// the second is named as left out, and nothing of it is ever fetched.
TEST(LingStore, OneOfferPerId) {
    Json fox_one = offer("fox");
    fox_one["name"] = {{"en", "Fox one"}};
    Json fox_two = offer("fox");
    fox_two["name"] = {{"en", "Fox two"}};
    fox_two["url"] = std::string(kSite) + "/downloads/lings/fox_two.ling";
    fox_two["preview"] = std::string(kSite) + "/assets/lings/fox_two.webp";
    Json refused_owl = offer("owl");
    refused_owl["url"] = "https://other.test/downloads/lings/owl.ling";  // not acceptable: takes no id
    FakeNetwork net;
    // Order matters: the first fox wins, refused_owl is dropped before it can claim "owl", the
    // first acceptable owl is kept, and fox_two and the second owl are left out.
    net.answers.emplace(std::string(kList),
                        Json{{"lings", Json::array({fox_one, refused_owl, offer("owl"), fox_two, offer("owl")})}}.dump());
    const std::string red = encoded_webp(2, 2, 0xFF0000FF);
    net.answers.emplace(std::string(kSite) + "/assets/lings/fox.webp", red);
    net.answers.emplace(std::string(kSite) + "/assets/lings/fox_two.webp", encoded_webp(2, 2, 0x00FF00FF));
    Events events;
    testing::TempDir dir;
    // Fields in order: a target name, the event sink, the install directory, the shared offer
    // cache, the endpoints and the reload flag.
    const StoreJob job{"pet.desktop", events.sink(), dir.path() / "lings", std::make_shared<OfferCache>(),
                       std::make_shared<const StoreEndpoints>(net.endpoints()), std::make_shared<std::atomic<bool>>(false)};
    // Runs on this thread and returns only after the list and every preview fetch have ended, so
    // all events are in by the next line.
    store_thread(job, false);
    const auto lists = events.named("store");
    ASSERT_EQ(lists.size(), 1u);
    const Json& list = lists[0].second;
    // Two entries, fox and owl; refused_owl is neither listed nor named among the left-out offers.
    ASSERT_EQ(list["lings"].size(), 2u) << list;
    EXPECT_EQ(list["lings"][0]["id"], "fox");
    EXPECT_EQ(list["lings"][0]["name"], (Json{{"en", "Fox one"}}));
    EXPECT_EQ(list["lings"][1]["id"], "owl");
    EXPECT_EQ(list["left_out"], (Json::array({Json{{"id", "fox"}, {"name", {{"en", "Fox two"}}}},
                                              Json{{"id", "owl"}, {"name", {{"en", "owl"}}}}})));
    const auto previews = events.named("store_preview");
    // owl's preview URL has no answer, so it sends no event; fox_two's preview is never requested.
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].second, (Json{{"id", "fox"}, {"preview", webp_data_url(red)}}));
    EXPECT_EQ(net.count(std::string(kSite) + "/assets/lings/fox_two.webp"), 0);

    // A download of the id fetches the first offer's package, never the one left out.
    download_thread(job, "fox");
    EXPECT_EQ(net.count(std::string(kSite) + "/downloads/lings/fox.ling"), 1);
    EXPECT_EQ(net.count(std::string(kSite) + "/downloads/lings/fox_two.ling"), 0);

    // An open within the hour names the left-out offers again.
    store_thread(job, false);
    EXPECT_EQ(events.named("store").back().second["left_out"], list["left_out"]);
}

TEST(LingStore, EntryStates) {
    FakeNetwork net;
    net.answers.emplace(std::string(kList),
                        Json{{"lings", Json::array({offer("fox", std::string(64, 'a')), offer("owl", std::string(64, 'b')),
                                                    offer("cat", std::string(64, 'C')), offer("emu")})}}
                            .dump());
    OfferCache cache;
    auto offers = fetch_offers(cache, net.endpoints(), false);
    ASSERT_TRUE(offers.ok());
    (*offers)[0].preview_data = "data:image/webp;base64,cGlj";
    // Each installed entry gives an id and a recorded package digest or none.
    const std::vector<LingSummary> installed = {
        {"cat", "", std::string(64, 'c'), {}},  // the offer's digest is upper case: an update
        {"fox", "", std::string(64, 'a'), {}},
        {"owl", "", std::nullopt, {}},  // no package recorded: here
    };
    // Entries keep the offers' order and carry only bytes, id, name, preview and state, never the
    // package URL or digest.
    const Json entries = store_entries(*offers, installed);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (Json{{"bytes", 10}, {"id", "fox"}, {"name", {{"en", "fox"}}}, {"preview", "data:image/webp;base64,cGlj"}, {"state", "here"}}));
    EXPECT_EQ(entries[1]["state"], "here");
    // An offer whose preview has not arrived carries an empty string.
    EXPECT_EQ(entries[1]["preview"], "");
    // "CCC…" against "ccc…" counts as a different package: the comparison is case-sensitive.
    EXPECT_EQ(entries[2]["state"], "update");
    // An offer with no installed ling of its id is new.
    EXPECT_EQ(entries[3]["state"], "new");
}

// A picture from outside reaches a page only when its header states a WebP within the bounds.
TEST(LingStore, PicturesAreSizedFromTheirHeadersBeforeAnyPageGetsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        bool shown;
    };
    // Together the 1024 and 1025 cases put the bound at 1024 a side, inclusive; the cut-short
    // 1024x1024 header shows the picture data is read, not just its header.
    const Case cases[] = {
        {"1x1 lossless", small_webp(), true},
        {"16383x16383 lossless in 38 bytes", lossless_header(16383, 16383), false},
        {"1024x1024", encoded_webp(1024, 1024), true},
        {"1024x1024 header, its picture cut short", lossless_header(1024, 1024), false},
        {"1025 wide", encoded_webp(1025, 1), false},
        {"1025 high", lossless_header(1, 1025), false},
        {"not a WebP", "pic", false},
        {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29), false},
        {"cut short", small_webp().substr(0, 20), false},
        {"empty", "", false},
        // The header check passes on the canvas; the frame inside it is another size.
        {"a 16x16 canvas around its 16x16 picture", extended_around(16, 16, encoded_webp(16, 16)), true},
        {"a 64x64 canvas around a 128x128 picture", extended_around(64, 64, encoded_webp(128, 128)), false},
        {"a 64x64 canvas around a 16383x16383 frame", extended_around(64, 64, lossless_header(16383, 16383)), false},
        {"a 16x16 canvas around a 16x16 picture whose data is damaged",
         [] {
             // The last six bytes become 0xFF, leaving the headers intact while the picture data
             // can no longer be decoded.
             std::string b = extended_around(16, 16, encoded_webp(16, 16, 0x12345678));
             for (std::size_t i = b.size() - 6; i < b.size(); ++i) b[i] = '\xFF';
             return b;
         }(),
         false},
    };
    for (const Case& c : cases) {
        // An empty string means the picture is refused; an accepted one must equal the plain data
        // URL of the same bytes.
        const std::string url = bounded_webp_data_url(c.bytes);
        EXPECT_EQ(!url.empty(), c.shown) << c.what;
        if (c.shown) {
            EXPECT_EQ(url, webp_data_url(c.bytes)) << c.what;
        }
    }

    // Through the Hall: only the picture within bounds is sent; the refused one stays a placeholder.
    FakeNetwork net;
    net.answers.emplace(std::string(kList), Json{{"lings", Json::array({offer("fox"), offer("owl"), offer("emu")})}}.dump());
    net.answers.emplace(std::string(kSite) + "/assets/lings/fox.webp", small_webp());
    // A header stating 16383x16383, above the bound, so owl's preview is fetched but refused.
    net.answers.emplace(std::string(kSite) + "/assets/lings/owl.webp", lossless_header(16383, 16383));
    Events events;
    testing::TempDir dir;
    const StoreJob job{"pet.desktop", events.sink(), dir.path() / "lings", std::make_shared<OfferCache>(),
                       std::make_shared<const StoreEndpoints>(net.endpoints()), std::make_shared<std::atomic<bool>>(false)};
    store_thread(job, false);
    const auto previews = events.named("store_preview");
    // emu's preview URL has no answer and owl's is refused, so fox alone gets a preview event.
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].second, (Json{{"id", "fox"}, {"preview", webp_data_url(small_webp())}}));
    // Preview requests pass kPreviewTimeLimit as their time limit.
    EXPECT_EQ(net.limits[std::string(kSite) + "/assets/lings/owl.webp"], kPreviewTimeLimit);

    // An open within the hour sends the held previews with the list and fetches none again.
    const int owl_requests = net.count(std::string(kSite) + "/assets/lings/owl.webp");
    store_thread(job, false);
    const auto lists = events.named("store");
    ASSERT_EQ(lists.size(), 2u);
    // The first list was sent before any preview had arrived.
    EXPECT_EQ(lists[0].second["lings"][0]["preview"], "") << "the first list comes before its previews";
    EXPECT_EQ(lists[1].second["lings"][0]["preview"], webp_data_url(small_webp()));
    EXPECT_EQ(lists[1].second["lings"][1]["preview"], "");
    EXPECT_EQ(net.count(std::string(kSite) + "/assets/lings/owl.webp"), owl_requests);
    EXPECT_EQ(events.named("store_preview").size(), 1u);

    // A refresh keeps the shown preview of an unchanged offer and tries the others again.
    store_thread(job, true);
    EXPECT_EQ(events.named("store").back().second["lings"][0]["preview"], webp_data_url(small_webp()));
    EXPECT_EQ(net.count(std::string(kSite) + "/assets/lings/fox.webp"), 1);
    EXPECT_EQ(net.count(std::string(kSite) + "/assets/lings/owl.webp"), owl_requests + 1);
}

// A thread starter that runs bodies on real threads and joins them when asked.
struct JoinedThreads {
    std::mutex lock;
    std::vector<std::thread> threads;
    int started = 0;

    platform::ThreadStarter starter() {
        // Each body runs on a real std::thread kept here, and a default-constructed WorkerThread
        // is returned in its place; the count is kept under the lock.
        return [this](std::string, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            std::lock_guard guard(lock);
            ++started;
            threads.emplace_back(std::move(body));
            return platform::WorkerThread();
        };
    }
    // Not locked: call it only when no starter call can be running.
    void join() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
};

// The list shows while every preview is still out; previews go a few at a time; opening the Hall
// again joins the fetch and a refresh replaces it: one fetch per Hall.
TEST(LingStore, TheListComesFirstAndOneFetchRunsPerHall) {
    FakeNetwork net;
    Json offers = Json::array();
    // 1000 offers, so previews far outnumber kPreviewFetches and would pile up if they were not
    // limited.
    for (int i = 0; i < 1000; ++i) offers.push_back(offer("ling" + std::to_string(i)));
    net.answers.emplace(std::string(kList), Json{{"lings", offers}}.dump());
    const std::string previews = std::string(kSite) + "/assets/lings/";
    // Every preview request blocks here until release(), while the list request goes through.
    net.hold(previews);  // no preview answers
    Events events;
    testing::TempDir dir;
    auto cache = std::make_shared<OfferCache>();
    const StoreJob job{"pet.desktop", events.sink(), dir.path() / "lings", cache,
                       std::make_shared<const StoreEndpoints>(net.endpoints()), std::make_shared<std::atomic<bool>>(false)};
    JoinedThreads threads;

    ASSERT_TRUE(request_store(job, false, threads.starter()).ok());
    events.wait_for("store");
    EXPECT_EQ(events.named("store")[0].second["lings"].size(), 1000u);
    // Waits until a full batch of kPreviewFetches preview requests is blocked together.
    net.wait_held(static_cast<int>(kPreviewFetches));

    // A second open joins: no thread, no request; the list is sent again as soon as a preview ends.
    ASSERT_TRUE(request_store(job, false, threads.starter()).ok());
    EXPECT_EQ(threads.started, 1);
    EXPECT_EQ(net.count(std::string(kList)), 1);

    // A refresh replaces it: the running fetch leaves its previews and fetches the list again.
    ASSERT_TRUE(request_store(job, true, threads.starter()).ok());
    EXPECT_EQ(threads.started, 1);
    // Swapped before release, so the refetch the running thread makes sees a one-offer list.
    net.answers.insert_or_assign(std::string(kList), Result<std::string>(Json{{"lings", Json::array({offer("fox")})}}.dump()));
    net.release();
    threads.join();
    EXPECT_EQ(net.count(std::string(kList)), 2);
    // The peak of blocked preview requests never went past the limit on fetches at once.
    EXPECT_LE(net.most_waiting, static_cast<int>(kPreviewFetches));
    int preview_requests = 0;
    // Counts preview requests for the old list; fox.webp, the only preview of the new list, is
    // excluded.
    for (const auto& [url, n] : net.requests)
        if (url.starts_with(previews) && url != previews + "fox.webp") preview_requests += n;
    EXPECT_LE(preview_requests, 2 * static_cast<int>(kPreviewFetches)) << "the replaced fetch went on with its previews";
    const auto lists = events.named("store");
    // At least three lists: the first, one sent for the joined open, and one from the refetch.
    ASSERT_GE(lists.size(), 3u);
    EXPECT_EQ(lists[1].second["lings"].size(), 1000u) << "the joined open got the list";
    EXPECT_EQ(lists.back().second["lings"].size(), 1u);

    // Once it has ended, an open starts a fetch again (answered from the cache).
    ASSERT_TRUE(request_store(job, false, threads.starter()).ok());
    // Joined before the checks, so the thread's work is finished when they run.
    threads.join();
    EXPECT_EQ(threads.started, 2);
    EXPECT_EQ(net.count(std::string(kList)), 2);

    // A thread that cannot start is told, and leaves no fetch marked as running.
    const platform::ThreadStarter failing = [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return SysError::from_errno("pthread_create", "", EAGAIN);
    };
    Status refused = request_store(job, false, failing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.pet.thread");
    // A third thread starts, so the refused start left no fetch marked as running.
    ASSERT_TRUE(request_store(job, false, threads.starter()).ok());
    threads.join();
    EXPECT_EQ(threads.started, 3);
}

// Each test gets its own fixtures, network, offer cache and reload flag.
class LingDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures_ = dir_.path() / "fixtures";
        // BRISKLET_SOURCE_DIR is a string macro joined to the literals at compile time; the script
        // writes the fixture packages into fixtures_.
        const std::string command =
            "python3 '" BRISKLET_SOURCE_DIR "/tests/modules/pet/make_lings.py' '" + fixtures_.string() + "' --few";
        ASSERT_EQ(std::system(command.c_str()), 0);
        good_ = testing::file_text(fixtures_ / "good.ling");
        // The digest every good offer must state for good.ling.
        digest_ = imported::package_digest(good_);
    }

    // Json::update overwrites the listed keys of the good fox offer, so each case changes only
    // what it names.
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
        // cache_ is shared across calls, so a list read once stays in use until a test resets
        // cache_->held.
        const StoreJob job{"pet.desktop", sink, dir_.path() / "lings", cache_,
                           std::make_shared<const StoreEndpoints>(net_.endpoints()), reload_};
        download_thread(job, id);
        // Every download, whether it succeeds or fails, sends exactly one event.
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
    // The flag set by a successful install is what reload_ records.
    EXPECT_TRUE(reload_->load());
    EXPECT_TRUE(store::is_installed(dir_.path() / "lings", "fox"));
}

TEST_F(LingDownloads, BrokenAndVanishedPackagesFail) {
    const std::string url = std::string(kSite) + "/downloads/lings/fox.ling";
    std::string changed = good_;
    // One bit flipped in the middle: same size, different digest.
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
        {"one byte more", good_ + "x", Json::object(), "error.network.too_large", "response too large"},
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
        // Dropped so the next download reads the list just changed by offer_good.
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
    // No failed download sets the reload flag.
    EXPECT_FALSE(reload_->load());

    // An id gone from a refreshed list is no longer offered; a list cached earlier is still used.
    offer_good();
    net_.answers.insert_or_assign(url, Result<std::string>(good_));
    cache_->held.reset();
    // Caches a list that still offers fox.
    ASSERT_TRUE(fetch_offers(*cache_, net_.endpoints(), false).ok());
    net_.answers.insert_or_assign(std::string(kList), Result<std::string>(R"({"lings": []})"));
    // The list now offers nothing, but the cached one is used, so fox still downloads.
    EXPECT_EQ(download("fox").first, "downloaded");
    // A refresh replaces the cache with the empty list, after which fox is not offered.
    ASSERT_TRUE(fetch_offers(*cache_, net_.endpoints(), true).ok());
    EXPECT_EQ(download("fox").second["error"]["key"], "error.ling.not_offered");
}

// Through the system's curl to a server on 127.0.0.1 with a throw-away certificate.
class LingStoreOverTls : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped, not failed, when the test certificate cannot be made.
        if (!server_.ready()) GTEST_SKIP() << "openssl could not make a test certificate";
        // curl trusts the test server's CA through this variable; TearDown removes it so later
        // tests see the default.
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
    // Both package URLs contain "../../" yet still pass as offers: the list has two entries.
    server_.serve("/v1/lings.json",
                  Json{{"lings", Json::array({entry("big", 100, "/downloads/lings/../../endless"),
                                              entry("zero", 0, "/downloads/lings/../../endless")})}}
                      .dump());
    server_.serve("/assets/lings/big.webp", small_webp());
    server_.serve("/assets/lings/zero.webp", lossless_header(16383, 16383));
    Events events;
    auto cache = std::make_shared<OfferCache>();
    const StoreJob store{"pet.desktop", events.sink(), dir_.path() / "lings", cache,
                         std::make_shared<const StoreEndpoints>(endpoints()), std::make_shared<std::atomic<bool>>(false)};
    store_thread(store, false);
    ASSERT_EQ(events.named("store").size(), 1u) << (events.all.empty() ? Json() : events.all[0].second);
    EXPECT_EQ(events.named("store")[0].second["lings"].size(), 2u);
    const auto previews = events.named("store_preview");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].second["id"], "big");
    // Index 1 is zero, whose 16383x16383 preview header is refused.
    EXPECT_EQ(cache->held->second[1].preview_data, "") << "the 16383 x 16383 preview is refused";

    // A fresh cache for each id, so each download fetches the list from the server itself.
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
        // Both fail on size: the cap is 100 bytes for big and 0 for zero.
        EXPECT_EQ(events[0].second["error"]["key"], "error.network.too_large") << id;
        EXPECT_EQ(events[0].second["error"]["params"]["detail"], "response too large") << id;
    }
}

// What the person reads when the network is not what it should be: a certificate not trusted, a
// redirect (never followed) and a download that stops making progress.
TEST_F(LingStoreOverTls, FailuresGetTheirOwnSentences) {
    const std::string sha(64, 'a');
    auto list_with = [&](std::string path, std::uint64_t bytes) {
        return Json{{"lings", Json::array({Json{{"id", "fox"}, {"name", {{"en", "fox"}}}, {"url", server_.url(path)},
                                                {"bytes", bytes}, {"sha256", sha},
                                                {"preview", server_.url("/assets/lings/fox.webp")}}})}}
            .dump();
    };
    auto run_store = [&](const StoreEndpoints& given) {
        Events events;
        const StoreJob job{"pet.desktop", events.sink(), dir_.path() / "lings", std::make_shared<OfferCache>(),
                           std::make_shared<const StoreEndpoints>(given), std::make_shared<std::atomic<bool>>(false)};
        store_thread(job, false);
        const auto failed = events.named("store_failed");
        return failed.empty() ? Json() : failed[0].second["error"];
    };

    // The tests' own CA is not given: the server's certificate is not trusted.
    unsetenv("CURL_CA_BUNDLE");
    server_.serve("/v1/lings.json", list_with("/downloads/lings/fox.ling", 10));
    const Json untrusted = run_store(endpoints());
    EXPECT_EQ(untrusted["key"], "error.network.untrusted") << untrusted;
    // Only curl's first line of error text is kept as the detail.
    EXPECT_EQ(untrusted["params"]["detail"].get<std::string>().find('\n'), std::string::npos) << "curl's first line only";
    setenv("CURL_CA_BUNDLE", server_.ca_file().c_str(), 1);

    StoreEndpoints moved = endpoints();
    // Points the list at a path expected to answer with a redirect.
    moved.list_url = server_.url("/moved");
    EXPECT_EQ(run_store(moved)["key"], "error.network.redirected");

    // One byte a second is no progress: the download ends long before its own time limit.
    server_.serve("/v1/lings.json", list_with("/downloads/lings/../../trickle", 2'000'000));
    Events events;
    const StoreJob job{"pet.desktop", events.sink(), dir_.path() / "lings", std::make_shared<OfferCache>(),
                       std::make_shared<const StoreEndpoints>(endpoints()), std::make_shared<std::atomic<bool>>(false)};
    const auto begun = std::chrono::steady_clock::now();
    download_thread(job, "fox");
    const auto took = std::chrono::steady_clock::now() - begun;
    const auto failed = events.named("download_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second["error"]["key"], "error.network.timed_out") << failed[0].second;
    // At least kNoProgressSeconds passed before the stall was given up on.
    EXPECT_GE(took, std::chrono::seconds(net::kNoProgressSeconds));
    EXPECT_LT(took, std::chrono::seconds(300)) << "ended by the package's own time limit, not for lack of progress";
}

}  // namespace
}  // namespace brisklet::modules::pet::store
